#include "certificates/update/certificates_updater_factory.hpp"

#include <algorithm>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_object.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"

namespace mervane::certificates::update::certificates_updater_factory {

namespace {

std::optional<std::string> caIdentifierOf(const entity::Certificate& certificate) {
    const auto parent = certificate.getParent();
    if (!parent) return std::nullopt;
    const auto ski = parent->getSubjectKeyIdentifier();
    if (!ski) return std::nullopt;
    return common::control::hex::lowerCaseWithoutDashes(*ski);
}

std::optional<std::string> typeNameOf(const entity::Certificate& certificate) {
    const auto type = certificate.getType();
    if (!type) return std::nullopt;
    return std::string(entity::name(*type));
}

}  // namespace

std::shared_ptr<integration::PKICertificateRequest> getSimplePKIRequest(const entity::Certificate& csr) {
    auto request = std::make_shared<integration::PKICertificateRequest>(csr.store.pkcs10, caIdentifierOf(csr),
                                                                        typeNameOf(csr));
    request->internalCSRId = csr.getEntityId();
    request->notBasedOnPermission = true;
    return request;
}

std::shared_ptr<integration::PKIEnhancedCertificateRequest> getEhhRightSimpleRequest(
    const entity::Certificate& csr, const entity::Certificate& holder, common::control::Logger& logger) {
    std::string holderText;
    try {
        const entity::RawData* raw = holder.getRawData();
        const auto certificate = raw ? raw->getCert() : nullptr;
        if (!certificate)
            throw common::control::KAVROException(std::string("the holder holds no X.509 certificate"));
        holderText = common::control::base64::encode(entity::certificate_object::encoded(*certificate));
    } catch (const std::exception& error) {
        logger.logExceptionOnFinest(error, "CertificatesUpdaterFactory");
        logger.log(common::control::Level::WARNING, "000269",
                   std::string("Could not extract certificate bytes. Reason: ") + error.what(),
                   "CertificatesUpdaterFactory");
        throw entity::SecOCISException(std::string("Invalid diagnostic holder certificate."));
    }
    auto request = std::make_shared<integration::PKIEnhancedCertificateRequest>(
        csr.store.pkcs10, caIdentifierOf(holder), typeNameOf(csr), std::move(holderText));
    request->internalCSRId = csr.getEntityId();
    request->notBasedOnPermission = true;
    return request;
}

}  // namespace mervane::certificates::update::certificates_updater_factory
