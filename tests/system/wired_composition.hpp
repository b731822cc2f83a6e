#pragma once

// The whole composition of the server over a temporary data directory, started as the entry
// point starts it and serving on a free loopback port; and a client for its HTTPS answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "configuration/mervane_configurator.hpp"
#include "configuration/system_properties.hpp"
#include "logs/log_backend.hpp"
#include "system/application.hpp"
#include "system/mervane_components.hpp"
#include "system/runtime_secret.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/https_client.hpp"
#include "users/session.hpp"
#include "users/users_components.hpp"

namespace mervane::system::wired {

struct Answer {
    int status = 0;
    std::string body;
    std::string contentType;
    std::optional<std::string> cacheControl;
    nlohmann::json parsed() const { return nlohmann::json::parse(body); }
};

// One request to the server on 127.0.0.1 (its certificate is generated on the spot, so it is
// not verified); anything but a GET is sent as JSON.
inline Answer httpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                        const std::string& body = {},
                        const std::optional<std::string>& locale = std::nullopt) {
    std::vector<std::string> headers;
    if (locale) headers.push_back("Locale: " + *locale);
    std::optional<std::string> sent;
    if (method != "GET") {
        headers.push_back("Content-Type: application/json");
        sent = body;
    }
    const auto reply = mervane::testing::httpsCall(port, method, path, headers, sent);
    return Answer{static_cast<int>(reply.status), reply.body, reply.header("Content-Type").value_or(""),
                  reply.header("Cache-Control")};
}

class WiredComposition : public ::testing::Test {
protected:
    mervane::testing::TemporaryDirectory directory;
    // The composition's clock: a wired server runs on the system's.
    common::control::SystemClock clock;
    logs::LogBackend backend{clock};
    SecretHolder secrets;
    std::unique_ptr<Application> application;
    std::unique_ptr<MervaneComponents> components;
    // The delay between two checks of the idle logout.
    std::chrono::milliseconds idleCheckPeriod{10000};
    // Started as through the entry point: the audit-log store opens.
    bool launched = false;

    void SetUp() override {
        using configuration::SystemProperties;
        SystemProperties::clear();
        const auto folder = directory.path();
        SystemProperties::set("program.data.path", (folder / "data").string() + "/");
        SystemProperties::set("log.path.prefix", (folder / "logs").string());
        SystemProperties::set("server.https.port", "0");
        SystemProperties::set("server.ssl.key-store-password", "test-password");
        SystemProperties::set("datasource.password", "0123456789abcdefFEDCBA9876543210");
        SystemProperties::set("runtime.secret.file.key", "Qwertzuiop1234567890asdfghjklyxc");
        setProperties();
        secrets.setSecret(mervane::common::control::Secret("Abcdefghijklmnopqrstuvwxyz012345"));
        start();
    }
    void TearDown() override {
        stop();
        configuration::SystemProperties::clear();
    }

    // Settings of a test beyond the common ones, before the start.
    virtual void setProperties() {}

    void start() {
        auto configurator = configuration::MervaneConfigurator::fromProcess();
        configurator->setSecretSource(secrets.source());
        application = std::make_unique<Application>(std::move(configurator), backend, clock);
        ComponentsOptions options;
        options.generalPropertiesFile = directory.path() / "mervane-general.properties";
        options.exitProcess = [](int) {};
        options.idleCheckPeriod = idleCheckPeriod;
        options.launched = launched;
        components = std::make_unique<MervaneComponents>(*application, secrets, options);
        components->users().session.setApplicationStarted(true);
        application->setStartupHook([this] { components->start(); });
        application->start();
    }
    void stop() {
        if (!application) return;
        application->requestShutdown();
        application->waitForShutdown();
        components.reset();
        application.reset();
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = {},
                std::optional<std::string> locale = std::nullopt) {
        return httpsCall(application->port(), method, path, body, locale);
    }
};

}  // namespace mervane::system::wired
