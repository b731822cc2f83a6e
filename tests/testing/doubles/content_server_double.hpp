#pragma once

// Test double of the content server of SecOC-IS manifest files: GET
// "<base>/<manifest id>/manifest.cer" answers the manifest certificate (Base64 of its DER
// bytes) and ".../manifest.sig" the manifest signature (hex), as text; anything unknown is 404.
// Plain HTTP like the built-in cdn.base.url, or HTTPS with the test TLS certificate.
//
//   ContentServerDouble cdn;                                  // http://localhost:<free port>/manifest-certs
//   auto manifest = cdn.publishSignedManifest(pki, pki.backend(), "ECU_INSTANCE_1");
//   ... the server under test asks for manifest.hash ...
//   cdn.http().script({"GET", "*"}, script::status(500));      // a broken content server

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "testing/doubles/http_double.hpp"
#include "testing/doubles/test_pki.hpp"

namespace mervane::testing::doubles {

class ContentServerDouble {
public:
    struct Options {
        std::uint16_t port = 0;
        std::string basePath = "/manifest-certs";
    };

    // A manifest with the files that prove it, as published.
    struct SignedManifest {
        Bytes manifest;           // 2-byte big-endian length, the ECU instance, further bytes
        std::string hash;         // SHA-512 of the manifest, lower-case hex: the manifest id
        std::string signature;    // Ed25519ph over the 64 digest bytes, lower-case hex
        std::string certificate;  // the manifest certificate, Base64 of DER
        Bytes certificateSecret;  // its key's 32-byte seed
    };

    // `tls` null serves plain HTTP.
    explicit ContentServerDouble(const TestTls* tls = nullptr);
    ContentServerDouble(const TestTls* tls, Options options);
    ~ContentServerDouble();

    HttpDouble& http() { return *http_; }
    // The value of cdn.base.url.
    std::string baseUrl() const { return http_->baseUrl() + options_.basePath; }

    // Publishes the two files under the id; an empty text leaves that file out (404).
    void addManifest(const std::string& id, std::string certificate, std::string signature);
    void removeManifest(const std::string& id);
    // Makes a manifest naming `ecuInstance`, a manifest certificate under `issuer` and the
    // signature, and publishes them under the manifest's hash.
    SignedManifest publishSignedManifest(const TestPki& pki, const CaCertificate& issuer,
                                         const std::string& ecuInstance);

private:
    HttpResponse handle(const HttpRequest& request);

    struct Files {
        std::string certificate;
        std::string signature;
    };
    Options options_;
    std::mutex mutex_;
    std::map<std::string, Files> manifests_;
    std::unique_ptr<HttpDouble> http_;
};

}  // namespace mervane::testing::doubles
