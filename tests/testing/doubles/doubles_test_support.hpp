#pragma once

// What the tests of the doubles share: a libcurl call through the server's outbound TLS trust
// (built as the server builds it, with the test CA file setting) and a temporary directory.

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/control/tls_trust.hpp"
#include "testing/doubles/test_tls.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::testing::doubles::test {

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    std::string refusal;  // the trust manager's refusal, when it refused
};

inline std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request; `trust` null uses the platform's trust only.
inline Reply call(const std::string& method, const std::string& url, const std::string& body,
                  const std::vector<std::string>& headers, const common::control::OutboundTlsContext* trust,
                  long timeoutMs = 10000) {
    Reply reply;
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty() || method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    common::control::OutboundTls::configure(handle, trust);
    try {
        reply.code = common::control::OutboundTls::perform(handle);
    } catch (const common::control::CertificateTrustException& e) {
        reply.code = CURLE_PEER_FAILED_VERIFICATION;
        reply.refusal = e.what();
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(handle);
    return reply;
}

// A directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("mervane-doubles-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The outbound trust the server builds with the test CA file setting (and no built-in trust,
// and a platform store that knows none of the test CAs).
inline std::shared_ptr<common::control::OutboundTlsContext> trustOf(const std::filesystem::path& caFile,
                                                                    common::control::Logger& logger) {
    return common::control::SSLValidation(
               "false", logger, std::string("local-test"), nullptr,
               [] { return common::control::StoreTrustManager::platformDefault(std::string()); },
               caFile.string())
        .buildContext();
}

inline std::shared_ptr<common::control::OutboundTlsContext> serverTrust(const TestTls& tls,
                                                                        const TempDir& dir,
                                                                        common::control::Logger& logger) {
    return trustOf(tls.writeCaFile(dir.path() / "test-ca.pem"), logger);
}

}  // namespace mervane::testing::doubles::test
