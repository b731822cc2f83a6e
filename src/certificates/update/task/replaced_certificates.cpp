#include "certificates/update/task/replaced_certificates.hpp"

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::update::task {

void deleteReplacedCertificates(const TaskWiring& wiring, UpdateType type,
                                integration::PKICertificateRequest& request) {
    if (request.replacedCertificateIds.empty()) return;
    // Emptied first: a failing deletion is not tried again by a later call for the same request.
    const std::vector<std::string> ids = std::move(request.replacedCertificateIds);
    request.replacedCertificateIds.clear();
    const common::control::MessageArgs args(std::vector<std::string>{std::string(toString(type))});
    wiring.logger.log(common::control::Level::INFO, "000259",
                      wiring.messages.getEnglishMessage("updateStartDeletingCertsWhichAreNotReplaced", args),
                      "CreateCSRsTask");
    try {
        wiring.certificates.deleteEngine.deleteCertificatesWithNewTransaction(
            ids, wiring.certificates.chainSession);
    } catch (const entity::CertificateNotFoundException&) {
        // Every one of them was deleted meanwhile (by the user, or with a deleted parent).
    }
    wiring.logger.log(common::control::Level::INFO, "000260",
                      wiring.messages.getEnglishMessage("updateEndDeletingCertsWhichAreNotReplaced", args),
                      "CreateCSRsTask");
}

}  // namespace mervane::certificates::update::task
