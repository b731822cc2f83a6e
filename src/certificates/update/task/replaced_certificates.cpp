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
    integration::ReplacedCertificates list = request.replacedCertificateIds;
    request.replacedCertificateIds.clear();
    // What an earlier request of the same list deleted is known to be gone and not asked for
    // again; with nothing left, the engine answers "not found" as it would for those rows.
    const std::vector<std::string> ids = list.pending();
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
    list.deleted(ids);
    wiring.logger.log(common::control::Level::INFO, "000260",
                      wiring.messages.getEnglishMessage("updateEndDeletingCertsWhichAreNotReplaced", args),
                      "CreateCSRsTask");
}

}  // namespace mervane::certificates::update::task
