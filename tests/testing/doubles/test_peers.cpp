#include "testing/doubles/test_peers.hpp"

#include <unistd.h>

#include <random>

#include "common/control/tls_trust.hpp"

namespace mervane::testing::doubles {

TestPeers::TestPeers() : TestPeers(Options{}) {}

TestPeers::TestPeers(Options options) : options_(std::move(options)) {
    directory_ = options_.directory;
    if (directory_.empty()) {
        std::random_device random;
        directory_ = std::filesystem::temp_directory_path() /
                     ("mervane-peers-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        ownDirectory_ = true;
    }
    std::filesystem::create_directories(directory_);
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    tls_ = std::make_unique<TestTls>();
    caFile_ = tls_->writeCaFile(directory_ / "mervane-test-ca.pem");
    PkiBackendDouble::Options backendOptions;
    backendOptions.port = options_.pkiPort;
    backend_ = std::make_unique<PkiBackendDouble>(*tls_, backendOptions);
    OidcProviderDouble::Options providerOptions;
    providerOptions.port = options_.identityProviderPort;
    providerOptions.clientId = options_.clientId;
    identityProvider_ = std::make_unique<OidcProviderDouble>(*tls_, providerOptions);
    contentServer_ =
        std::make_unique<ContentServerDouble>(options_.contentServerOverTls ? tls_.get() : nullptr,
                                              ContentServerDouble::Options{options_.contentServerPort});
    dravik_ = std::make_unique<DravikSocketDouble>(backend_.get(),
                                                   DravikSocketDouble::Options{options_.dravikPort});
    backend_->setTokenCheck([provider = identityProvider_.get(), user = options_.dravikUser](
                                const std::string& token) -> std::optional<std::string> {
        if (token == DravikSocketDouble::relayToken()) return user;
        return provider->subjectOf(token);
    });
}

TestPeers::~TestPeers() {
    stop();
    if (ownDirectory_) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

void TestPeers::stop() {
    dravik_->stop();
    contentServer_->http().stop();
    identityProvider_->http().stop();
    backend_->http().stop();
}

NameValues TestPeers::serverSettings() const {
    const std::string pki = backend_->baseUrl();
    const std::string oauthProvider = "security.oauth2.client.provider.TEST.";
    return {{"pki.base.url", pki},
            {"pki.etm.base.url", pki},
            {"cdn.base.url", contentServer_->baseUrl()},
            {"dravik.address", "127.0.0.1"},
            {"dravik.port", std::to_string(dravik_->port())},
            {"token-uri", identityProvider_->tokenUri()},
            {"REVOKE_TOKEN_URI", identityProvider_->revocationUri()},
            {"security.oauth2.client.registration.mervane.client-id", options_.clientId},
            {oauthProvider + "authorization-uri", identityProvider_->authorizationUri()},
            {oauthProvider + "token-uri", identityProvider_->tokenUri()},
            {oauthProvider + "user-info-uri", identityProvider_->userInfoUri()},
            {oauthProvider + "jwk-set-uri", identityProvider_->jwksUri()},
            {std::string(common::control::SSLValidation::TEST_TRUSTED_CA_FILE_KEY), caFile_.string()}};
}

std::vector<std::string> TestPeers::serverArguments() const {
    std::vector<std::string> arguments;
    for (const auto& [key, value] : serverSettings()) arguments.push_back("-D" + key + "=" + value);
    return arguments;
}

}  // namespace mervane::testing::doubles
