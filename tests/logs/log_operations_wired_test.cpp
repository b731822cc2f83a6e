// The log operations over HTTPS on loopback, as a client (curl) sees them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/loopback_https_server.hpp"
#include "wired_logs_fixture.hpp"

namespace mervane::logs {

using common::control::Level;
namespace {

// The requests run in order against one store and one server, so the records logged before the
// server starts are what each answer draws on.
TEST_F(WiredLogs, OperationsOverHttps) {
    auto logs = wire();
    logs->startLogStore();
    // These 24 messages and one record from the start of the store make the total of 25 in
    // Content-Range below.
    for (int i = 0; i < 24; ++i) logger->log(Level::INFO, "000001", "record", "Test");
    auto dispatcher = std::make_shared<common::boundary::RequestDispatcher>();
    logs->registerRoutes(dispatcher->router());
    testing::RecordingLogger mapperLog;
    common::boundary::installErrorHandling(*dispatcher,
                                           std::make_shared<common::boundary::MervaneExceptionMapper>(
                                               mapperLog, messages, systemClock, "https://localhost:61000/"));
    // Declared last and so destroyed first: the server is gone before the dispatcher and the
    // mapper's logger are.
    const mervane::testing::LoopbackHttpsServer server(dispatcher);

    // The request names its last item inclusively while the answer gives an exclusive end, so
    // 10-19 comes back as 10-20 and holds ten records.
    const auto page = server.call("GET", "/logs/filter", {"Range: items=10-19"});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Content-Range: items 10-20/25"), std::string::npos) << page.headers;
    EXPECT_NE(page.headers.find("Cache-Control: no-cache, no-store"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(page.body).size(), 10u);

    const auto german = server.call("POST", "/logs/logLevel?LogLevel=WARNING", {"Locale: de"});
    EXPECT_EQ(german.status, 400);
    // The searched text stops just before the umlaut, so the check does not depend on how that
    // letter is encoded in the body.
    EXPECT_NE(german.body.find("Der konfigurierte Log-Level ist ung"), std::string::npos) << german.body;

    const auto zip = server.call("GET", "/logs/archive");
    EXPECT_EQ(zip.status, 200);
    EXPECT_NE(zip.headers.find("Content-Disposition: attachment; filename=\"mervane-logs.zip\""),
              std::string::npos);
    // With position 0, rfind compares at the start of the body alone; zip data begins with the
    // letters PK.
    EXPECT_EQ(zip.body.rfind("PK", 0), 0u);

    const auto xml = server.call("GET", "/v3/logs/getLogFile");
    EXPECT_NE(xml.headers.find("Content-Disposition: attachment; filename=\"mervane-database-logs.xml\""),
              std::string::npos);
    EXPECT_NE(xml.body.find("<consistent>true</consistent>"), std::string::npos);
}

}  // namespace
}  // namespace mervane::logs
