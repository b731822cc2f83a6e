#include "provider/pkcs12/pkcs12_manager.hpp"

#include <set>

#include "crypto/diagnostic_log.hpp"

namespace mervane::provider::pkcs12 {

bool ZkNoValidator::isZkNo(std::optional<std::string_view> text) {
    if (!text) return false;
    std::string_view t = *text;
    if (!t.empty() && t.front() == 'A') t.remove_prefix(1);
    if (t.size() != 10) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::string> PKCS12Manager::getZkNoFromFriendlyNames(const Pkcs12Object& object,
                                                                   common::control::Logger* log) {
    std::set<std::string> zkNumbers;
    for (const auto& name : object.getFriendlyNames())
        if (name && ZkNoValidator::isZkNo(*name)) zkNumbers.insert(*name);
    if (zkNumbers.size() == 1) return *zkNumbers.begin();
    if (zkNumbers.empty())
        crypto::warning(log, "PKCS12Manager", "The friendly name does not pass regular expression check.");
    else
        crypto::warning(log, "PKCS12Manager", "The friendly name does not contain consistent ZK numbers.");
    return std::nullopt;
}

PKCS12DTO PKCS12Manager::getPkcs12DTO(ByteView pkcs12, const std::optional<std::string>& password,
                                      common::control::Logger* log) {
    Pkcs12Object object(pkcs12, password);
    PKCS12DTO dto;
    dto.zkNo = getZkNoFromFriendlyNames(object, log);
    const auto ids = object.getLocalKeyIds(Pkcs12Object::BagType::KeyBag);
    for (const auto& id : *ids) {
        CertificateRef certificate = object.getCertificate(id);
        if (!certificate->isX509())
            throw crypto::ArgumentError("the certificate of a private key must be an X.509 certificate");
        PrivateKeyRef key = object.getPrivateKey(id);
        dto.privateKeysWithCertificates.emplace_back(std::move(key), std::move(certificate));
        object.remove(id);
    }
    dto.remainingCertificates = object.getCertificates();
    return dto;
}

}  // namespace mervane::provider::pkcs12
