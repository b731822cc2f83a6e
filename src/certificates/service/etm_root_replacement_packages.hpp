#pragma once

// ETM root replacement packages of the current user: the two lookups, which search the user's
// packages first and then the PKI catalogue (downloaded afresh each time), storing what they
// find there; the version-3 import; the package nodes of the certificate table.
//
//   EtmRootReplacementPackagesService packages({frame, errors, store, logger, ...});
//   auto details = packages.getEtmRootReplacementPackage(searchDetails);

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/etm_root_replacement_package.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/service/service_ports.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::repository {
class ETMRootReplacementPackageRepository;
}
namespace mervane::certificates::control::search {
class SearchEngine;
}

namespace mervane::certificates::service {

class StoreErrors;
class StoreFrame;
class UserStore;

class EtmRootReplacementPackagesService {
public:
    struct Collaborators {
        StoreFrame& frame;
        StoreErrors& errors;
        // The validity colour of the table's nodes.
        UserStore& store;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        users::Session& session;
        control::search::SearchEngine& searchEngine;
        control::importing::AbstractCertificateFactory& factory;
        repository::CertificateLookups& lookups;
        repository::ETMRootReplacementPackageRepository& packages;
        // The package details of the PKI backend.
        PkiBackend& pki;
        // The catalogue and the package check.
        UpdateTasksOnDemand& updateTasks;
        const provider::pkcs12::ZkNoValidator& zkNumbers;
        // Marks the database for the next scheduled backup.
        std::function<void()> scheduleBackup;
    };

    explicit EtmRootReplacementPackagesService(Collaborators collaborators) : c_(std::move(collaborators)) {}

    // A stored package valid now (EHR and target root), else, for a registered user, the first
    // matching catalogue entry whose details download and check succeed (stored). Bad Base64:
    // InvalidInputException "000195X" before anything is read; the default user gets
    // CertificateNotFoundException (000709X) instead of the catalogue.
    entity::RootReplacementPackageDetailsResult getEtmRootReplacementPackage(
        entity::RRPSearchDetails details);
    // The stored package of that catalogue id under the diagnostic certificate, whatever its
    // validity; else the catalogue's, or one not listed there (fetched by its id, not stored).
    entity::RootReplacementPackageDetailsResult getEtmRootReplacementPackage(
        const entity::RRPSearchDetailsByIdInput& input);
    // The failures first (inputs without their diagnostic certificate, refused checks), then one
    // success per stored or already present package, each group in input order.
    std::vector<entity::ImportRRPV3Result> importRRPsV3(const std::vector<entity::ImportRRPV3Input>& inputs);
    // Appends three nodes per active package of the current user (EHR certificate, the package,
    // target root), only those whose colour occurs in "validityStrengthColor" when it is given.
    void addEtmRrpTo(std::vector<entity::CertificatePtr>& certificates,
                     const std::map<std::string, std::string>& queryParameters);

    // The user's diagnostic certificate with the serial (000021X when there is none).
    entity::CertificatePtr getDiagnosticCertificateBySerialNo(const users::UserPtr& user,
                                                              const std::optional<std::string>& serialNumber);

private:
    // The PKI backend's package catalogue, or the entries of it that a lookup keeps.
    using Catalogue = std::vector<integration::CertificateETMRootReplacementPackageResult>;

    Catalogue searchRrpMetaDataInPKI(const entity::RRPSearchDetails& details,
                                     const std::optional<std::string>& sentThirdField);
    Catalogue searchRrpMetaDataInPKI(const std::string& packageId);
    entity::ETMRootReplacementPackagePtr searchRrpInPKI(const Catalogue& entries,
                                                        const entity::CertificatePtr& holder, bool store);
    entity::ETMRootReplacementPackagePtr handleInvisibleRrp(const std::string& packageId,
                                                            const entity::CertificatePtr& holder);

    Collaborators c_;
};

}  // namespace mervane::certificates::service
