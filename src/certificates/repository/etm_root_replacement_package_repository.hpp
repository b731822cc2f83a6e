#pragma once

// Stored ETM root replacement packages. `create` and `update` join the caller's transaction or
// start one (required); every other operation needs a running transaction (mandatory,
// TransactionRequiredException before the table is touched) and marks it for rollback when it
// fails. Lists come oldest first. The batch deletes are bulk statements: packages already
// loaded into a holder's list stay there until the caller takes them out.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/request_records.hpp"
#include "certificates/repository/etm_root_replacement_package_mapping.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::certificates::repository {

class ETMRootReplacementPackageRepository : public db::AbstractRepository<ETMRootReplacementPackage> {
public:
    // Named queries (parameter "inclList", every match, packages of any owner).
    static constexpr const char* findByListIdsQuery = "findByListIds";
    static constexpr const char* findByListCatalogueIdsQuery = "findByListCatalogueIds";

    explicit ETMRootReplacementPackageRepository(db::TransactionManager& transactions);

    // The user's packages of that catalogue id under that holder.
    std::vector<Ptr> getRRPs(const std::string& catalogueId, const std::string& userId,
                             const std::string& holderId);
    // The oldest such package.
    std::optional<Ptr> findByCatalogueIdAndParent(const std::string& catalogueId,
                                                  const entity::CertificatePtr& holder,
                                                  const entity::UserPtr& user);
    std::vector<Ptr> getAllRRPS(const std::string& userId);
    // By the search details in their stored forms (RRPSearchDetails::convertFromBase64ToHex): the
    // target matches by key identifier or by A-SNR; the holder by its serial number.
    std::vector<Ptr> getRrpBasedOnFields(const entity::RRPSearchDetails& details,
                                         const entity::UserPtr& user);
    // The user's packages whose EHR certificate, or else target root certificate, is not valid
    // at `now` (not yet valid counts too, once valid-from lies beyond `now` plus `tolerance`). A
    // package whose certificate does not parse is not listed: the clean-up must not delete what
    // it cannot judge.
    std::vector<Ptr> getListExpired(const std::string& userId, std::chrono::system_clock::time_point now,
                                    std::chrono::milliseconds tolerance = std::chrono::milliseconds(0));

    std::vector<Ptr> findByListIds(const std::vector<std::string>& entityIds);
    std::vector<Ptr> findByListCatalogueIds(const std::vector<std::string>& catalogueIds);

    // Each by its id.
    void deleteBatchETMRRPByEntityId(const std::vector<Ptr>& packages);
    // For each package: every package of the user with its catalogue id.
    void deleteBatchInactiveETMRRP(const std::vector<Ptr>& packages, const std::string& userId);
    // For each holder id: the user's packages under it.
    void deleteBatchUpdatedHolderETMRRP(const std::vector<std::string>& holderIds, const std::string& userId);

private:
    std::vector<Ptr> select(db::EntityManager& em, const std::string& where, std::vector<db::Value> params,
                            std::optional<std::int64_t> limit = std::nullopt);
    std::vector<Ptr> inList(db::EntityManager& em, const char* attribute,
                            const std::vector<std::string>& values);
};

}  // namespace mervane::certificates::repository
