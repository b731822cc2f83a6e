#include "certificates/update/update_task.hpp"

#include "certificates/control/search/certificate_util.hpp"
#include "common/control/clock.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::update {

bool UpdateTask::isCertificateValidityExceeded(UpdateType type, const entity::Certificate& certificate,
                                               std::string_view renewal, std::string_view className) const {
    if (control::search::certificate_util::isCertificateValidityExceedingMinimumRenewal(
            certificate, renewal, std::chrono::floor<std::chrono::milliseconds>(clock_.wallNow())))
        return true;
    logger_.log(common::control::Level::INFO, "000278",
                messages_.getEnglishMessage(
                    "updateDidNotCreateCSRCertStillValid",
                    {std::string(toString(type)), certificate.getAuthorityKeyIdentifier().value_or("null"),
                     certificate.x509.serialNo.value_or("null")}),
                className);
    return false;
}

}  // namespace mervane::certificates::update
