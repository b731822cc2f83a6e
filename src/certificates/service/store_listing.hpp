#pragma once

// The listing of the current user's store: the summary rows, the counts, the rows of the
// browser's certificate table with its filters, column options and the rows of the dynamic
// permissions, the details panel and the single certificate by identifier.
//
//   StoreListingService listing({frame, store, logger, certificates, permissions, ...});
//   auto rows = listing.getFilteredCertificates(parameters, validFrom, validTo);

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/certificate_store_queries.hpp"
#include "certificates/repository/filter.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/service/certificate_table.hpp"
#include "db/abstract_repository.hpp"
#include "db/parallel_rows.hpp"

namespace mervane::common::control {
class Logger;
}
namespace mervane::certificates::control::search {
class SearchEngine;
}

namespace mervane::certificates::service {

class StoreFrame;
class UserStore;

// Two values give "first/second", one or more than two the first alone, none nothing.
void filterValidFrom(repository::FilterParameters& parameters,
                     const std::optional<std::vector<std::string>>& values);
void filterValidTo(repository::FilterParameters& parameters,
                   const std::optional<std::vector<std::string>>& values);

class StoreListingService {
public:
    struct Collaborators {
        StoreFrame& frame;
        UserStore& store;
        common::control::Logger& logger;
        control::search::SearchEngine& searchEngine;
        repository::CertificateRepository& certificates;
        repository::CertificateStoreQueries& storeQueries;
        repository::PermissionRepository& permissions;
        // The product's store policy (summary rows of the certificate list).
        control::chain::MervaneCertificatesConfiguration& policy;
        // The status labels of this installation.
        const entity::StatusNameMapper& statusNames;
    };

    explicit StoreListingService(Collaborators collaborators) : c_(collaborators) {}

    // The installation's status labels, which every certificate's JSON shows.
    const entity::StatusNameMapper& statusLabels() const noexcept { return c_.statusNames; }

    // The summary rows of the current user's certificates: every state (CSRs too) with
    // includeAll, else the issued ones; record "000448".
    std::vector<entity::MervaneCertificateSummary> listCertificateSummary(bool includeAll);
    // The same rows (MervaneCertificate) made into text a batch at a time on several threads at
    // once, each with a maker of its own (db::ParallelRows), for the answer over the whole store.
    std::unique_ptr<db::ParallelRows> writeCertificateSummaries(
        bool includeAll, const std::function<db::ParallelRows::Maker()>& makers);
    std::vector<entity::MervaneCertificateSummary> listPaginatedCertificateSummary(
        bool includeAll, const db::PageRequest& page);
    // The caller's map gets the user entry.
    std::int64_t countCertificatesCurrentUser(repository::FilterMap& filters);
    std::int64_t countRootCertificatesCurrentUser();
    // Every certificate of the current user, prepared for display (children marked when asked).
    std::vector<entity::MervaneCertificatePtr> getCertificatesCurrentUser(bool prepareChildren = true);
    // The same rows, prepared the same way (children marked), a batch at a time from one
    // snapshot of the database: each call gives the next rows, none once all were given.
    std::function<std::vector<entity::MervaneCertificatePtr>()> readCertificatesCurrentUser();
    // The whole certificate table without filters, written a batch at a time (certificate_table.hpp).
    std::function<TablePiece()> writeCertificateTable(const std::string& folderSubject,
                                                      std::function<TableRowWriter()> writers);
    // The parent of the current user's certificate with this identifier, or nothing (also for
    // another user's identifier).
    std::vector<entity::CertificatePtr> getCertificates(const std::string& id);
    // The current user's certificates of these types (all of them for none or an empty list),
    // as ROOT or BACKEND with their Base64 bytes; records "000619" and, per row, "000620".
    std::vector<entity::RootOrBackendResult> getCertificatesByTypeCurrentUser(
        const std::optional<std::vector<entity::CertificateType>>& types);

    // The rows of the browser's certificate table. A "validityStrengthColor" parameter replaces
    // every other filter: the whole store, kept where the row's colour occurs in its text.
    std::vector<entity::MervaneCertificatePtr> getFilteredCertificates(
        repository::FilterParameters parameters, const std::optional<std::vector<std::string>>& validFrom,
        const std::optional<std::vector<std::string>>& validTo);
    // The values offered for a column of the table (a FieldName, exact case; otherwise
    // KAVROCertificateException "Invalid column"). Absent values are not offered. A column whose
    // attribute the store does not map is refused by the store as an invalid argument.
    std::set<std::string> getColumnFilterOptions(const std::optional<std::string>& column);
    // The attribute the options of a column are read from: the certificate type for "pkirole",
    // the bits and the constraints for their texts, the column itself for every other.
    static std::string_view optionsAttribute(std::string_view column);
    // Whether a "match" or "in" filter of the table's column, or the options of the column,
    // reach an attribute the store does not map (and are refused as an invalid argument, 400).
    // The colour never reaches the store: it narrows the whole store itself.
    static bool filterReachesNoAttribute(std::string_view column);
    static bool optionsReachNoAttribute(std::string_view column);
    // The listing's certificates with one unsaved row per dynamic permission and backend CA of
    // the list appended (n permissions, m backends: n times m rows, grouped by permission).
    std::vector<entity::MervaneCertificatePtr>& addDynamicPermissionsAsCertificates(
        std::vector<entity::MervaneCertificatePtr>& certificates);
    entity::MervaneCertificatePtr createCertificateFromDynamicPermission(
        const entity::PermissionEntity& permission, const entity::Certificate& backend);

    // The current user's certificate with its validity colour, nothing else prepared.
    entity::CertificatePtr getCertificateForDetailPanel(const std::optional<std::string>& id);
    // The current user's certificate with this identifier, checked, validated and recorded.
    entity::CertificatePtr getCertificate(const std::optional<std::string>& id);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
