#include "certificates/control/chain/certificate_private_key_holder.hpp"

#include <stdexcept>

namespace mervane::certificates::control::chain {

ChainIdentifier ChainIdentifier::of(const entity::Certificate& c) {
    return ChainIdentifier{c.getAuthorityKeyIdentifier(), c.getSubjectKeyIdentifier(), c.x509.serialNo,
                           c.x509.subjectPublicKey};
}

CertificatePrivateKeyHolder::CertificatePrivateKeyHolder(std::optional<std::string> fileName,
                                                         entity::MervaneCertificatePtr certificate,
                                                         PrivateKeyPtr privateKey,
                                                         const std::optional<std::string>& zkNo)
    : fileName_(std::move(fileName)),
      certificate_(std::move(certificate)),
      privateKey_(std::move(privateKey)) {
    if (!certificate_) throw std::invalid_argument("import holder without certificate");
    if (certificate_->getType() == entity::CertificateType::BACKEND_CA_CERTIFICATE)
        certificate_->extensions.storedZkNo = zkNo;
}

CertificatePrivateKeyHolder::CertificatePrivateKeyHolder(std::optional<std::string> fileName,
                                                         entity::MervaneCertificatePtr certificate)
    : fileName_(std::move(fileName)), certificate_(std::move(certificate)) {
    if (!certificate_) throw std::invalid_argument("import holder without certificate");
}

CertificatePrivateKeyHolder::CertificatePrivateKeyHolder(entity::MervaneCertificatePtr certificate,
                                                         PrivateKeyPtr privateKey)
    : certificate_(std::move(certificate)), privateKey_(std::move(privateKey)) {
    if (!certificate_) throw std::invalid_argument("import holder without certificate");
}

CertificatePrivateKeyHolder CertificatePrivateKeyHolder::from(
    const entity::CertificatePrivateKeyHolder& holder) {
    PrivateKeyPtr key;
    if (holder.getPrivateKey()) key = holder.getPrivateKey()->toKey();
    CertificatePrivateKeyHolder out(holder.getFileName(), holder.getCertificate());
    out.privateKey_ = std::move(key);
    return out;
}

int CertificatePrivateKeyHolder::getLevel() const {
    return entity::getLevel(certificate_->getType().value_or(entity::CertificateType::NO_TYPE));
}

void CertificatePrivateKeyHolder::addPossibleReplaceableCertificate(
    const std::vector<entity::CertificatePtr>& certificates) {
    if (!possibleReplaceableCertificates_) possibleReplaceableCertificates_.emplace();
    for (const auto& c : certificates) possibleReplaceableCertificates_->push_back(ChainIdentifier::of(*c));
}

}  // namespace mervane::certificates::control::chain
