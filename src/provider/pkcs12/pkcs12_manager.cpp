#include "provider/pkcs12/pkcs12_manager.hpp"

#include <mutex>
#include <set>

#include "crypto/diagnostic_log.hpp"

namespace mervane::provider::pkcs12 {

namespace {

std::mutex sinkMutex;
PKCS12Manager::DiagnosticSink& sink() {
    static PKCS12Manager::DiagnosticSink s;
    return s;
}

void warn(std::string_view message) {
    std::lock_guard lock(sinkMutex);
    if (sink())
        sink()("PKCS12Manager", message);
    else
        crypto::DiagnosticLog::trace("PKCS12Manager", message);
}

}  // namespace

bool ZkNoValidator::isZkNo(std::optional<std::string_view> text) {
    if (!text) return false;
    std::string_view t = *text;
    if (!t.empty() && t.front() == 'A') t.remove_prefix(1);
    if (t.size() != 10) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

void PKCS12Manager::setDiagnosticSink(DiagnosticSink s) {
    std::lock_guard lock(sinkMutex);
    sink() = std::move(s);
}

std::optional<std::string> PKCS12Manager::getZkNoFromFriendlyNames(const Pkcs12Object& object) {
    std::set<std::string> zkNumbers;
    for (const auto& name : object.getFriendlyNames())
        if (name && ZkNoValidator::isZkNo(*name)) zkNumbers.insert(*name);
    if (zkNumbers.size() == 1) return *zkNumbers.begin();
    if (zkNumbers.empty())
        warn("The friendly name does not pass regular expression check.");
    else
        warn("The friendly name does not contain consistent ZK numbers.");
    return std::nullopt;
}

PKCS12DTO PKCS12Manager::getPkcs12DTO(ByteView pkcs12, const std::optional<std::string>& password) {
    Pkcs12Object object(pkcs12, password);
    PKCS12DTO dto;
    dto.zkNo = getZkNoFromFriendlyNames(object);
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
