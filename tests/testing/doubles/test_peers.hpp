#pragma once

// All four outside peers at once, wired to each other: the PKI backend accepts the access
// tokens the identity provider issued (and the Dravik socket's relay token), the Dravik socket
// relays to the backend, and the test TLS CA is written to a file for the server's test setting.
// A test starts them in its fixture; the tools/ program starts them for a person.
//
//   TestPeers peers;                                        // free ports, a temporary directory
//   peers.backend().addPermission("TESTUSER", seed::permission(role::DIAGNOSTIC, peers.pki().backend()));
//   auto tokens = peers.identityProvider().issueTokens();  // a completed login
//   for (auto& argument : peers.serverArguments()) ...     // "-Dpki.base.url=https://localhost:..."
//
// serverSettings() names every setting that points the server at the doubles: the PKI and ETM
// base URLs, the content server, the Dravik socket, the identity provider's endpoints and client
// id, and the test CA file (security.test.trusted.ca.file).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/doubles/content_server_double.hpp"
#include "testing/doubles/dravik_socket_double.hpp"
#include "testing/doubles/http_double.hpp"
#include "testing/doubles/oidc_provider_double.hpp"
#include "testing/doubles/pki_backend_double.hpp"
#include "testing/doubles/test_tls.hpp"

namespace mervane::testing::doubles {

class TestPeers {
public:
    struct Options {
        std::uint16_t pkiPort = 0;  // 0: free ports
        std::uint16_t identityProviderPort = 0;
        std::uint16_t contentServerPort = 0;
        std::uint16_t dravikPort = 0;
        // Where the CA file goes; empty: a temporary directory removed with the peers.
        std::filesystem::path directory;
        std::string clientId = "mervane-test-client";
        // The user whose requests the Dravik socket relays.
        std::string dravikUser = "TESTUSER";
        bool contentServerOverTls = false;
    };

    TestPeers();
    explicit TestPeers(Options options);
    ~TestPeers();
    TestPeers(const TestPeers&) = delete;
    TestPeers& operator=(const TestPeers&) = delete;

    const TestTls& tls() const { return *tls_; }
    PkiBackendDouble& backend() { return *backend_; }
    const TestPki& pki() const { return backend_->pki(); }
    OidcProviderDouble& identityProvider() { return *identityProvider_; }
    ContentServerDouble& contentServer() { return *contentServer_; }
    DravikSocketDouble& dravik() { return *dravik_; }
    const std::filesystem::path& caFile() const { return caFile_; }

    NameValues serverSettings() const;
    // serverSettings() as "-Dkey=value" arguments.
    std::vector<std::string> serverArguments() const;

    // Stops all four; idempotent.
    void stop();

private:
    Options options_;
    bool ownDirectory_ = false;
    std::filesystem::path directory_;
    std::filesystem::path caFile_;
    std::unique_ptr<TestTls> tls_;
    std::unique_ptr<PkiBackendDouble> backend_;
    std::unique_ptr<OidcProviderDouble> identityProvider_;
    std::unique_ptr<ContentServerDouble> contentServer_;
    std::unique_ptr<DravikSocketDouble> dravik_;
};

}  // namespace mervane::testing::doubles
