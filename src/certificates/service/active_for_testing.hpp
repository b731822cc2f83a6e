#pragma once

// The "active for testing" mark of manual selection on the current user's certificates: set,
// cleared and switched per certificate type or, for ECU certificates, per use case, and the
// listings of the browser's selection dialogs.
//
//   ActiveForTestingService marks({frame, logger, messages, certificates, searchEngine});
//   marks.setActiveForTesting(id);   // the others of its group lose the mark
//
// Within a type at most one of the user's issued certificates carries it, except plain enhanced
// rights (any number); SecOC-IS certificates are a group of their own; an ECU certificate
// carries it for a use case, G serving both VSM and RP. Every operation with an identifier
// answers CertificateNotFoundException for another user's certificate as for none.

#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/repository/certificate_repository.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::control::search {
class SearchEngine;
}

namespace mervane::certificates::service {

class StoreFrame;

class ActiveForTestingService {
public:
    struct Collaborators {
        StoreFrame& frame;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        repository::CertificateRepository& certificates;
        control::search::SearchEngine& searchEngine;
    };

    explicit ActiveForTestingService(Collaborators collaborators) : c_(collaborators) {}

    // These three refuse while the user selects automatically (before the lookup).
    void setActiveForTesting(const std::string& id);
    void unsetActiveForTesting(const std::string& id);
    // Inverts the mark and resets the use case to G.
    void updateActiveForTesting(const std::string& id);
    // ECU certificates only; no mode check.
    void setActiveForTesting(const std::string& id, entity::TestingUseCaseType useCase);
    void unsetActiveForTesting(const std::string& id, entity::TestingUseCaseType useCase);
    // The ten keys, each with the identifiers of its marked certificates.
    entity::ActiveForTestingCertificates getActiveForTestingCertificates();
    // G, VSM and RP, each with the marked certificates of the type for that use case.
    entity::CertificatesUseCaseHolder getActiveForTestingBasedOnUseCase(entity::CertificateType type);
    // The marked plain enhanced-rights certificates.
    std::vector<entity::MervaneCertificatePtr> getActiveForTestingEnhanced();
    // The certificates a user may mark for the type, the marked ones first.
    std::vector<entity::MervaneCertificatePtr> getActiveForTestingOptions(entity::CertificateType type);

private:
    // KAVROCertificateException "cannotChangeActiveForTestingAutomaticMode" (000590) in
    // automatic mode.
    void checkSelectionType();
    // The current user's certificate with the identifier, else CertificateNotFoundException
    // recorded under the code.
    entity::MervaneCertificatePtr findOwnForTesting(const std::string& id, const std::string& messageCode);
    // One bulk reset of the marks of the listed certificates other than `marked`.
    void clearOthers(const entity::MervaneCertificate& marked,
                     const std::vector<entity::MervaneCertificatePtr>& certificates);

    Collaborators c_;
};

}  // namespace mervane::certificates::service
