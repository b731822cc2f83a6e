#pragma once

// The system's own REST face and its helpers: server and interface version, the coupling
// keys, tester nonces, installation details (secrets left out), the alert list; plus the
// settings-derived facts other parts ask for (home page address, PKI HTTP time-outs).
//
//   MervaneSystemResources system(SystemResourceWiring{...});
//   system.registerRoutes(router);   // /system/..., /v1/system/..., /v2/..., /v3/...

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/boundary/http.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::configuration {
class AbstractConfigurator;
class KavroGeneralPropertiesManager;
class MervaneGeneralPropertiesManager;
}  // namespace mervane::configuration
namespace mervane::common::control {
class Logger;
}
namespace mervane::users {
class Session;
}

namespace mervane::system {

class SystemCouplingManager;
class MervaneSystemRecovery;

// The effective settings of the installation, key to value.
class InstallationDetailsController {
public:
    struct Sources {
        // Highest priority first: process properties, environment, profile file, base file.
        std::vector<std::map<std::string, std::string>> ordered;
        std::map<std::string, std::string> processProperties;
        std::optional<std::map<std::string, std::string>> overrideFile;
    };
    static constexpr std::string_view CHAIN_EXCHANGE_FLAG = "feature.certificate.chain.exchange";

    explicit InstallationDetailsController(std::function<Sources()> sources);
    // The process's own sources (the frame's layers and the override file).
    static InstallationDetailsController forProcess(
        std::string profile, const configuration::KavroGeneralPropertiesManager& overrides);

    std::map<std::string, std::optional<std::string>> extractInstallationDetails() const;

    // Whether a setting's key names a secret (common/control/secret_settings.hpp).
    static bool isSecretKey(std::string_view key);

private:
    std::function<Sources()> sources_;
};

// The browser interface's home page, where a single-sign-on login returns to.
namespace node_server {

inline constexpr std::string_view HOME_PAGE_PATH = "/#/mervane/ui/certificates";
inline constexpr std::string_view SIGN_ON_HOST_PROPERTY = "sso.host";

bool isDevServer(const std::optional<std::string>& referer);
// Throws std::invalid_argument for a sign-on host "host:port" whose port is no number.
std::string getClientHomepage(const common::boundary::HttpRequest& request, std::uint16_t serverPort);

}  // namespace node_server

// The PKI backend client's time-outs.
struct PkiHttpTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds read{15000};
};

class RestTemplateConfig {
public:
    RestTemplateConfig(configuration::MervaneGeneralPropertiesManager& properties,
                       common::control::Logger& logger);
    // WARNING 000379X and the defaults when either setting is no whole number of milliseconds.
    PkiHttpTimeouts createRestTemplate();

private:
    configuration::MervaneGeneralPropertiesManager& properties_;
    common::control::Logger& logger_;
};

// The alert ids pending for the browser interface, one list per composition. An id the user has
// dismissed is not raised again while the composition lives.
class AlertMessage {
public:
    static constexpr std::string_view SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI =
        "SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI";

    void addMessageId(const std::string& id);
    void removeFirstMessageId();
    std::vector<std::string> messageIds() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> pending_;
    std::set<std::string> removed_;
};

struct InstallationDetails {
    std::string property;
    std::optional<std::string> value;
};

class MervaneSystemService {
public:
    static constexpr std::string_view CLASS_NAME = "MervaneSystemService";

    MervaneSystemService(common::control::Logger& logger, common::control::MetadataManager& metadata,
                         users::Session& session, InstallationDetailsController details,
                         SystemCouplingManager& coupling, MervaneSystemRecovery* recovery);

    std::string generateKeyPair();
    std::string getPublicKeyForCommunication();
    std::string getX25519PublicKeyForCommunication();
    std::string generateTesterNonce();
    std::vector<InstallationDetails> getInstallationDetails() const;

private:
    void requireDefaultUser(std::string_view messageKey);

    common::control::Logger& logger_;
    common::control::MetadataManager& metadata_;
    users::Session& session_;
    InstallationDetailsController details_;
    SystemCouplingManager& coupling_;
    MervaneSystemRecovery* recovery_;
};

struct SystemResourceWiring {
    const configuration::AbstractConfigurator& configurator;
    common::control::Logger& logger;
    common::control::MetadataManager& metadata;
    users::Session& session;
    SystemCouplingManager& coupling;
    MervaneSystemRecovery& recovery;
    const configuration::KavroGeneralPropertiesManager& overrides;
    std::function<void()> requestShutdown;
    AlertMessage& alerts;
};

class MervaneSystemResources {
public:
    explicit MervaneSystemResources(SystemResourceWiring wiring);

    void registerRoutes(common::boundary::Router& router);

    // {serverVersion, apiVersion, build, system} as JSON text.
    std::string versionJson(std::string_view className) const;
    MervaneSystemService& service() { return service_; }

private:
    void registerVersioned(common::boundary::Router& router, std::string_view prefix,
                           std::string_view className, bool publicKey, bool x25519, bool nonce);

    SystemResourceWiring wiring_;
    MervaneSystemService service_;
    std::string serverVersion_;
    std::string apiVersion_;
    std::string propertyPKIEnv_;
    std::string propertyBusinessEnv_;
    std::string pkiBaseUrl_;
};

}  // namespace mervane::system
