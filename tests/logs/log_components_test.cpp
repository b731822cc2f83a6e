#include "logs/log_components.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/https_server.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/openssl_handles.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "db/transaction.hpp"
#include "testing/db_fixtures.hpp"
#include "testing/https_client.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::logs {
namespace {

// The audit log wired over a real, migrated database, as the composition root wires it.
struct WiredLogs : ::testing::Test {
    testing::TemporaryDirectory directory;
    std::shared_ptr<db::Database> database;
    std::unique_ptr<db::TransactionManager> transactions;
    LogBackend backend;
    common::control::MetadataManager messages;
    std::shared_ptr<MervaneLogger> logger;
    std::map<std::string, std::string> settings;

    void SetUp() override {
        database = db::Database::open(directory.path() / "mervaneE.db", testing::randomDatabaseKey());
        {
            auto lease = database->acquire();
            db::MigrationRunner().migrate(*lease);
        }
        transactions = std::make_unique<db::TransactionManager>(database);
        backend.setRootLevel(Level::INFO);
        logger = std::make_shared<MervaneLogger>("INFO", "MERVANE", LoggerHooks{},
                                                 std::make_shared<PendingAuditSink>(), backend);
        settings = {{"program.data.path", directory.path().string() + "/"},
                    {"datasource.name", "mervaneE"},
                    {"logs.integrity.check", "3"},
                    {"log.path.prefix", (directory.path() / "logs").string()},
                    {"SERVER_LOG_FILENAME", "mervane"},
                    {"LOGGING_LEVEL", "INFO"}};
    }

    std::unique_ptr<LogComponents> wire() {
        LogComponentsOptions options;
        options.readProperty = [this](std::string_view key) {
            auto it = settings.find(std::string(key));
            return it == settings.end() ? std::string() : it->second;
        };
        options.secret = [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); };
        options.defaultUserName = [] { return std::optional<std::string>("mervane"); };
        options.schedule.cleanUpFirstDelay = std::chrono::milliseconds(10);
        options.schedule.cleanUpPeriod = std::chrono::milliseconds(50);
        return std::make_unique<LogComponents>(*transactions, *logger, messages, options);
    }

    std::optional<std::string> row(const std::string& key) {
        return transactions->run(
            [&] { return DatabaseLogConfigurationRows(*transactions).findConfigurationByConfigKey(key); });
    }
};

TEST_F(WiredLogs, StartKeepsItsRowsInTheDatabaseAndARestartIsAccepted) {
    logger->log(Level::INFO, "000001", "before the store", "Test");
    {
        auto logs = wire();
        logs->startLogStore();
        EXPECT_TRUE(row("LOGS_KEY"));
        EXPECT_EQ(row("LOGS_VERSION"), std::optional<std::string>("2"));
        const auto records = logs->repository().getLogs();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[1].getMessage()->find("before the store"), std::string::npos);
        // The facade now writes straight into the store.
        logger->log(Level::WARNING, "000002X", "after", "Test");
        EXPECT_EQ(logs->repository().getLogs().size(), 3u);
        logs->close();
    }
    auto logs = wire();
    logs->startLogStore();
    EXPECT_TRUE(logs->repository().isConsistent());
    EXPECT_TRUE(logs->repository().logsIntegrity());
    EXPECT_EQ(logs->repository().getLogs().size(), 4u);
}

TEST_F(WiredLogs, RoutesAndTheStoreJobRunOverTheDatabase) {
    auto logs = wire();
    logs->startLogStore();
    transactions->run([&] {
        DatabaseLogConfigurationRows rows(*transactions);
        rows.addConfiguration("MAX_AGE_LOGENTRY", "0");
        rows.addConfiguration("MAX_SIZE_LOGENTRY", "50000");
    });
    common::control::IntervalScheduler scheduler(5);
    logs->scheduleJobs(scheduler);
    scheduler.start();
    for (int i = 0; i < 200 && !logs->repository().getLogs().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    scheduler.stop();
    EXPECT_TRUE(logs->repository().getLogs().empty());

    common::boundary::RequestDispatcher dispatcher;
    logs->registerRoutes(dispatcher.router());
    common::boundary::HttpRequest request;
    request.setTarget("GET", "/logs/getLogFile");
    const auto first = dispatcher.dispatch(request);
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(row("LOG_ENTRIES_FETCH_DATE"));
    request.setTarget("GET", "/logs/logsIntegrity?cached=false");
    EXPECT_EQ(dispatcher.dispatch(request).body, "true");
}

// ---- over HTTPS on loopback, as a client (curl) sees the log operations ----

common::boundary::TlsIdentity selfSigned() {
    mervane::common::control::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    mervane::common::control::X509Ptr certificate(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return {std::move(key), std::move(certificate), {}};
}

using Reply = mervane::testing::HttpsReply;

Reply request(std::uint16_t port, const std::string& method, const std::string& path,
              const std::vector<std::string>& headers = {}) {
    return mervane::testing::httpsCall(port, method, path, headers);
}

TEST_F(WiredLogs, OperationsOverHttps) {
    auto logs = wire();
    logs->startLogStore();
    for (int i = 0; i < 24; ++i) logger->log(Level::INFO, "000001", "record", "Test");
    auto dispatcher = std::make_shared<common::boundary::RequestDispatcher>();
    logs->registerRoutes(dispatcher->router());
    testing::RecordingLogger mapperLog;
    common::boundary::installErrorHandling(
        *dispatcher, std::make_shared<common::boundary::MervaneExceptionMapper>(mapperLog, messages,
                                                                                "https://localhost:61000/"));
    common::boundary::HttpsServerOptions options;
    options.port = 0;
    common::boundary::HttpsServer server(options, selfSigned(), dispatcher);
    server.start();
    const auto port = server.port();

    const auto page = request(port, "GET", "/logs/filter", {"Range: items=10-19"});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Content-Range: items 10-20/25"), std::string::npos) << page.headers;
    EXPECT_NE(page.headers.find("Cache-Control: no-cache, no-store"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(page.body).size(), 10u);

    const auto german = request(port, "POST", "/logs/logLevel?LogLevel=WARNING", {"Locale: de"});
    EXPECT_EQ(german.status, 400);
    EXPECT_NE(german.body.find("Der konfigurierte Log-Level ist ung"), std::string::npos) << german.body;

    const auto zip = request(port, "GET", "/logs/archive");
    EXPECT_EQ(zip.status, 200);
    EXPECT_NE(zip.headers.find("Content-Disposition: attachment; filename=\"mervane-logs.zip\""),
              std::string::npos);
    EXPECT_EQ(zip.body.rfind("PK", 0), 0u);

    const auto xml = request(port, "GET", "/v3/logs/getLogFile");
    EXPECT_NE(xml.headers.find("Content-Disposition: attachment; filename=\"mervane-database-logs.xml\""),
              std::string::npos);
    EXPECT_NE(xml.body.find("<consistent>true</consistent>"), std::string::npos);
    server.stop();
}

}  // namespace
}  // namespace mervane::logs
