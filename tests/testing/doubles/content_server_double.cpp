#include "testing/doubles/content_server_double.hpp"

#include <openssl/sha.h>

#include <chrono>

#include "common/control/base64.hpp"
#include "crypto/ed25519.hpp"

namespace mervane::testing::doubles {

namespace base64 = common::control::base64;

ContentServerDouble::ContentServerDouble(const TestTls* tls) : ContentServerDouble(tls, Options{}) {}

ContentServerDouble::ContentServerDouble(const TestTls* tls, Options options) : options_(std::move(options)) {
    http_ = std::make_unique<HttpDouble>(HttpDouble::Options{"content-server", tls, options_.port, 2},
                                         [this](const HttpRequest& request) { return handle(request); });
}

ContentServerDouble::~ContentServerDouble() { http_->stop(); }

void ContentServerDouble::addManifest(const std::string& id, std::string certificate, std::string signature) {
    std::lock_guard lock(mutex_);
    manifests_[id] = {std::move(certificate), std::move(signature)};
}

void ContentServerDouble::removeManifest(const std::string& id) {
    std::lock_guard lock(mutex_);
    manifests_.erase(id);
}

ContentServerDouble::SignedManifest ContentServerDouble::publishSignedManifest(
    const TestPki& pki, const CaCertificate& issuer, const std::string& ecuInstance) {
    SignedManifest out;
    out.manifest = {static_cast<std::uint8_t>(ecuInstance.size() >> 8),
                    static_cast<std::uint8_t>(ecuInstance.size() & 0xFF)};
    out.manifest.insert(out.manifest.end(), ecuInstance.begin(), ecuInstance.end());
    const std::string rest = "manifest content of the test content server";
    out.manifest.insert(out.manifest.end(), rest.begin(), rest.end());
    Bytes digest(SHA512_DIGEST_LENGTH);
    SHA512(out.manifest.data(), out.manifest.size(), digest.data());
    out.hash = lowerHex(digest);

    const KeyPair32 key = newKeyPair();
    out.certificateSecret = key.secret;
    der::CertificateFields fields;
    fields.issuerName = der::nameDer(issuer.subject);
    fields.subjectName = der::nameDer("CN=Manifest " + ecuInstance.substr(0, 16));
    fields.subjectPublicKeyInfo = der::subjectPublicKeyInfo(key.publicKey, false);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fields.notBefore = now - std::chrono::hours(24);
    fields.notAfter = now + std::chrono::hours(24 * pki.issuedValidityDays());
    fields.extensions = {der::subjectKeyIdentifier(keyIdentifierOf(key.publicKey)),
                         der::authorityKeyIdentifier(issuer.keyIdentifier), der::keyUsage(false),
                         der::octetExtension(privateOid(101), Bytes{role::ECU}),
                         der::octetExtension(privateOid(107), Bytes{1})};
    out.certificate = base64::encode(der::signCertificate(fields, issuer.secret));

    mervane::crypto::ed25519::PrehashState prehash;
    prehash.update(digest);
    out.signature = lowerHex(prehash.sign(std::span<const std::uint8_t, 32>(key.secret.data(), 32)));
    addManifest(out.hash, out.certificate, out.signature);
    return out;
}

HttpResponse ContentServerDouble::handle(const HttpRequest& request) {
    const std::string prefix = options_.basePath + "/";
    const std::string& path = request.path;
    if (request.method != "GET" || path.rfind(prefix, 0) != 0) return HttpResponse::text(404, "Not Found");
    const std::string rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return HttpResponse::text(404, "Not Found");
    const std::string id = rest.substr(0, slash);
    const std::string file = rest.substr(slash + 1);
    std::lock_guard lock(mutex_);
    const auto it = manifests_.find(id);
    if (it == manifests_.end()) return HttpResponse::text(404, "Not Found");
    const std::string* text = file == "manifest.cer"   ? &it->second.certificate
                              : file == "manifest.sig" ? &it->second.signature
                                                       : nullptr;
    if (!text || text->empty()) return HttpResponse::text(404, "Not Found");
    return HttpResponse::text(200, *text);
}

}  // namespace mervane::testing::doubles
