// Two complete compositions in one process, each on a data directory of its own, serve side by
// side and do not see each other: settings, users, the login session, the audit columns, the
// proxy choice, the outbound trust, the pending alerts, the file records of the certificate model
// and of the cryptographic layer, the package IV and the clock all stay with the composition that
// made them, and one composition ending leaves the other serving.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/entity/certificate_object.hpp"
#include "common/control/base64.hpp"
#include "common/control/tls_trust.hpp"
#include "configuration/layered_settings.hpp"
#include "configuration/mervane_configurator.hpp"
#include "configuration/proxy_manager.hpp"
#include "configuration/settings_components.hpp"
#include "configuration/system_properties.hpp"
#include "crypto/ec_key.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "logs/log_backend.hpp"
#include "system/application.hpp"
#include "system/mervane_components.hpp"
#include "system/runtime_secret.hpp"
#include "testing/certificate_forge.hpp"
#include "testing/crypto_fixtures.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/https_client.hpp"
#include "testing/manual_clock.hpp"
#include "users/session.hpp"
#include "users/users_components.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using wired::Answer;
using wired::httpsCall;

// The file records a log back end accepted, as "logger name: message".
class CapturedRecords : public logs::LogAppender {
public:
    void append(const logs::LogEvent& event) override {
        std::lock_guard lock(mutex_);
        records_.push_back(event.loggerName + ": " + event.message);
    }
    std::vector<std::string> starting(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& record : records_)
            if (record.starts_with(prefix)) found.push_back(record);
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
};

// One server with everything it owns. Its data and log folders and its package IV are settings
// of its own configurator, over the process's common settings. Its log back end also hands the
// finest records of the certificate model and the crypto engine to `records`. It goes by a clock
// of its own that stands at `wallTime`.
struct Server {
    mervane::testing::TemporaryDirectory directory;
    mervane::testing::ManualClock clock;
    logs::LogBackend backend{clock};
    std::shared_ptr<CapturedRecords> records = std::make_shared<CapturedRecords>();
    SecretHolder secrets;
    std::unique_ptr<Application> application;
    std::unique_ptr<MervaneComponents> components;

    Server(const std::string& packageIv, common::control::Clock::WallTime wallTime) : clock(wallTime) {
        const std::map<std::string, std::string, std::less<>> own{
            {"program.data.path", (directory.path() / "data").string() + "/"},
            {"log.path.prefix", (directory.path() / "logs").string()},
            {"ECIES_PACKAGE_IV", packageIv},
        };
        auto sources = configuration::SettingsSources::fromProcess();
        sources.systemProperty = [own, process = sources.systemProperty](std::string_view key) {
            if (auto it = own.find(key); it != own.end()) return std::optional<std::string>(it->second);
            return process(key);
        };
        auto configurator = std::make_shared<configuration::MervaneConfigurator>(
            std::make_shared<configuration::LayeredSettings>(std::move(sources)));
        secrets.setSecret(common::control::Secret("Abcdefghijklmnopqrstuvwxyz012345"));
        configurator->setSecretSource(secrets.source());
        application = std::make_unique<Application>(std::move(configurator), backend, clock);
        ComponentsOptions options;
        options.generalPropertiesFile = directory.path() / "mervane-general.properties";
        options.exitProcess = [](int) {};
        components = std::make_unique<MervaneComponents>(*application, secrets, options);
        components->users().session.setApplicationStarted(true);
        application->setStartupHook([this] { components->start(); });
        application->start();
        backend.addAppender(records);
        for (const char* name : {"MervaneCertificate", "CertificateCryptoEngine"})
            backend.setLevel(name, common::control::Level::FINEST);
    }
    ~Server() {
        application->requestShutdown();
        application->waitForShutdown();
        components.reset();
        application.reset();
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = {}) {
        return httpsCall(application->port(), method, path, body);
    }
    users::UsersComponents& users() { return components->users(); }
    configuration::MervaneProxySelector& proxy() { return components->settings().proxyManager.selector(); }
};

class TwoCompositions : public ::testing::Test {
protected:
    static constexpr const char* kFirstIv = "000102030405060708090a0b0c0d0e0f";
    static constexpr const char* kSecondIv = "f0e0d0c0b0a090807060504030201000";
    // 2031-01-02 03:04:05 and 2032-03-05 06:07:08 UTC.
    static constexpr common::control::Clock::WallTime kFirstTime{std::chrono::seconds(1925089445)};
    static constexpr common::control::Clock::WallTime kSecondTime{std::chrono::seconds(1962079628)};

    void SetUp() override {
        using configuration::SystemProperties;
        SystemProperties::clear();
        SystemProperties::set("server.https.port", "0");
        SystemProperties::set("server.ssl.key-store-password", "test-password");
        SystemProperties::set("datasource.password", "0123456789abcdefFEDCBA9876543210");
        SystemProperties::set("runtime.secret.file.key", "Qwertzuiop1234567890asdfghjklyxc");
        first = std::make_unique<Server>(kFirstIv, kFirstTime);
        second = std::make_unique<Server>(kSecondIv, kSecondTime);
    }
    void TearDown() override {
        first.reset();
        second.reset();
        configuration::SystemProperties::clear();
    }

    std::unique_ptr<Server> first;
    std::unique_ptr<Server> second;
};

TEST_F(TwoCompositions, ServeSideBySideWithoutSeeingEachOther) {
    ASSERT_NE(first->application->port(), second->application->port());

    // A setting changed on one server only.
    const std::string rowsBefore = second->call("GET", "/configurations/maxRowsPerPage").body;
    ASSERT_EQ(first->call("POST", "/configurations/maxRowsPerPage", "42").status, 204);
    EXPECT_EQ(first->call("GET", "/configurations/maxRowsPerPage").body, "42");
    EXPECT_EQ(second->call("GET", "/configurations/maxRowsPerPage").body, rowsBefore);

    // A user registered and logged in on the first server: the second has no such user and its
    // session stays with its default user.
    const std::string password = common::control::base64::encode(std::string_view("Secret#Pass1"));
    auto user = std::make_shared<users::MervaneUser>();
    user->setUserName(std::string("alice"));
    user->setOrganisation(std::string("Workshop"));
    user->setUserPassword(password);
    first->users().service.registerUser(user);
    ASSERT_TRUE(
        first->users().service.login(users::UserLoginRequest{"alice", password}).state.isAuthenticated());
    EXPECT_EQ(first->users().session.getUserId(), "alice");
    EXPECT_FALSE(first->users().session.isDefaultUser());
    EXPECT_TRUE(second->users().session.isDefaultUser());
    EXPECT_NE(second->users().session.getUserId(), "alice");
    EXPECT_FALSE(second->users().session.userExists("alice"));

    // What the second server writes meanwhile names its own current user, not the first's.
    auto bob = std::make_shared<users::MervaneUser>();
    bob->setUserName(std::string("bob"));
    bob->setOrganisation(std::string("Workshop"));
    bob->setUserPassword(password);
    second->users().service.registerUser(bob);
    const auto stored = second->users().repository.findUserByName("bob");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->getCreateUser(), second->users().session.getUserId());
    EXPECT_NE((*stored)->getCreateUser(), "alice");
    EXPECT_FALSE(first->users().session.userExists("bob"));

    // Each goes by its own clock: the rows it stores, its error bodies and its answers' "Date".
    const auto alice = first->users().repository.findUserByName("alice");
    ASSERT_TRUE(alice && *alice);
    EXPECT_EQ((*alice)->getCreateTimestamp(), first->clock.wallMillis());
    EXPECT_EQ((*stored)->getCreateTimestamp(), second->clock.wallMillis());
    for (const auto& [server, date] : {std::pair{first.get(), "Thu, 02 Jan 2031 03:04:05 GMT"},
                                       std::pair{second.get(), "Fri, 05 Mar 2032 06:07:08 GMT"}}) {
        const auto refused = mervane::testing::httpsCall(server->application->port(), "PUT", "/health");
        EXPECT_EQ(refused.status, 405);
        EXPECT_EQ(nlohmann::json::parse(refused.body).value("timeStamp", std::int64_t{0}),
                  server->clock.epochMillis());
        EXPECT_EQ(refused.header("Date"), date);
    }

    // The proxy chosen on one server is not the other's.
    first->components->settings().proxyManager.setProxyTypeFromInput({"DIRECT"});
    EXPECT_FALSE(first->proxy().systemProxiesEnabled());
    EXPECT_TRUE(second->proxy().systemProxiesEnabled());
    EXPECT_FALSE(second->proxy().currentProxy());

    // Each has its own outbound trust.
    EXPECT_NE(&first->components->outboundTls(), &second->components->outboundTls());

    // An alert of one server's certificate model is listed by that server alone, and dismissed
    // there alone.
    const std::string clockAlert(AlertMessage::SYSTEM_CLOCK_IS_NOT_SYNCRONOUS_WITH_PKI);
    first->components->modelEnvironment().raiseAlert(clockAlert);
    second->components->modelEnvironment().raiseAlert("SECOND_ONLY");
    EXPECT_EQ(first->call("GET", "/system/alertMessages").body, "[\"" + clockAlert + "\"]");
    EXPECT_EQ(second->call("GET", "/system/alertMessages").body, "[\"SECOND_ONLY\"]");
    EXPECT_EQ(second->call("DELETE", "/system/alertMessages").body, "[]");
    EXPECT_EQ(first->call("GET", "/system/alertMessages").body, "[\"" + clockAlert + "\"]");
    // The certificate checks of each read their own server's settings.
    EXPECT_EQ(&first->components->certificates().environment, &first->components->modelEnvironment());
    EXPECT_EQ(&second->components->certificates().environment, &second->components->modelEnvironment());

    // The certificate model's records go to the log of the server that made the record: one its
    // import factory reads, and one its own transaction loads (made here without a log, so only
    // the load can have given it one).
    namespace forge = mervane::testing::forge;
    auto options = forge::forRole(forge::Role::ROOT_CA);
    options.serial = {0x4D, 0x2A, 0x17};
    const auto issued = forge::forgeX509(options);
    const std::string persisting =
        "MervaneCertificate: Persisting certificate with serial no: " +
        certificates::entity::certificate_object::serialNumberDecimal(*issued.x509());
    first->components->certificates().factory.getCertificateFromBytes(issued.der);
    EXPECT_EQ(first->records->starting(persisting).size(), 1u);
    EXPECT_TRUE(second->records->starting(persisting).empty());
    auto& secondTransactions = second->components->transactions();
    auto& secondRows = second->components->certificates().repository;
    const auto row = forge::toRecord(issued, second->users().session.getCurrentUser());
    secondTransactions.run([&] { secondRows.create(row); });
    secondTransactions.run([&] {
        const auto loaded = secondRows.findCertificate(row->getEntityId().value());
        ASSERT_TRUE(loaded && *loaded);
        (*loaded)->updateCSR(issued.x509(), issued.der);
    });
    EXPECT_EQ(second->records->starting(persisting).size(), 1u);
    EXPECT_EQ(first->records->starting(persisting).size(), 1u);

    // The crypto layer's trace of a key it cannot read goes to the log of the server whose
    // engine read it.
    const std::string containerKey = "0123456789abcdef";
    common::control::Bytes notAKey{0x01, 0x02, 0x03};
    const std::string sealed =
        second->users().crypto.encodePrivateKeyUsingContainerKey(containerKey, notAKey);
    EXPECT_THROW(second->users().crypto.matchPublicKeys(containerKey, "00", sealed),
                 mervane::crypto::UserCryptoException);
    EXPECT_FALSE(second->records->starting("CertificateCryptoEngine: ").empty());
    EXPECT_TRUE(first->records->starting("CertificateCryptoEngine: ").empty());

    // Each server opens an encrypted package with its own IV: what the first's IV sealed, only
    // the first reads back.
    const auto recipient = mervane::crypto::ec::generate();
    const common::control::Bytes content{'p', 'k', 'c', 's', '-', '1', '2', ' ', 'c',
                                         'o', 'n', 't', 'e', 'n', 't', 's', '.'};
    const certificates::entity::EncryptedPKCSPackageInput package{
        common::control::base64::encode(common::control::Bytes(20, 0x5A)),
        common::control::base64::encode(mervane::testing::crypto::encryptPackage(
            *recipient.publicKey, content, mervane::testing::crypto::hex(kFirstIv)))};
    auto opened = [&](Server& server) -> std::optional<common::control::Bytes> {
        std::vector<certificates::entity::ImportInput> inputs;
        try {
            server.components->certificates().engine.extractImportInput(*recipient.privateKey, inputs,
                                                                        package);
        } catch (const common::control::KAVROException&) {
            return std::nullopt;
        }
        return inputs.at(0).bytes;
    };
    EXPECT_EQ(opened(*first), content);
    EXPECT_NE(opened(*second), content);

    // Each server has its own deletion lock: while the first's is held, the second deletes (and
    // finds nothing in its empty store).
    first->components->deletionLock().synchronizeWithList([&] {
        const Answer deleted = second->call("DELETE", "/v3/certificates?all=true");
        EXPECT_EQ(deleted.status, 404) << deleted.body;
        EXPECT_NE(deleted.body.find("no certificate matching the deletion criteria was found"),
                  std::string::npos)
            << deleted.body;
        EXPECT_TRUE(second->components->deletionLock().available());
        return std::vector<int>{};
    });

    // The first ends; the second keeps serving what it holds.
    first.reset();
    EXPECT_EQ(second->call("GET", "/configurations/maxRowsPerPage").body, rowsBefore);
    EXPECT_TRUE(second->users().session.userExists("bob"));
    EXPECT_TRUE(second->users().session.isDefaultUser());
    second->components->modelEnvironment().raiseAlert("AFTER_THE_FIRST");
    EXPECT_EQ(second->call("GET", "/system/alertMessages").body, "[\"AFTER_THE_FIRST\"]");
}

}  // namespace
}  // namespace mervane::system
