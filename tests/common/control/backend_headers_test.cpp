/*
 * Checks the headers built for backend requests and the entities that carry them. The factory
 * reads the build version, the user name and the host platform through injected sources, so the
 * tests control the values and can make a lookup fail. A failed lookup does not reach the caller:
 * the factory returns a smaller set of headers and logs the failure. The entity factory adds a
 * body and a default content type on top.
 */
#include "common/control/backend_headers.hpp"

#include <gtest/gtest.h>

#include "testing/logs_fixtures.hpp"

using namespace mervane::common::control;
using mervane::common::control::Level;
using mervane::testing::RecordingLogger;

namespace {

// Fixed answers in place of the real machine. With fail set, the host name lookup throws while the
// operating system name still works.
struct FixedPlatform : HostPlatform {
    bool fail = false;
    std::string localHostName() const override {
        if (fail) throw std::runtime_error("unknown host");
        return "ws-1";
    }
    std::string operatingSystemName() const override { return "Linux"; }
};

class BackendHeadersTest : public ::testing::Test {
protected:
    RecordingLogger logger;
    FixedPlatform platform;
    // The factory gets the address of platform, so setting fail later in a test takes effect. It
    // comes last because platform and logger must exist first.
    HttpHeaderFactory factory{BackendHeaderSources{[] { return std::optional<std::string>("SPRINT-25.44"); },
                                                   [] { return std::string("rd"); }, &platform},
                              logger};
};

}  // namespace

TEST_F(BackendHeadersTest, FullSetInOrder) {
    const auto headers =
        factory.buildDefaultPKIRequestHeader(std::string("T"), "application/json; charset=UTF-8");
    std::vector<std::string> names;
    for (const auto& [name, values] : headers.entries()) {
        names.push_back(name);
        EXPECT_EQ(values.size(), 1u);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Authorization", "Content-Type", "User-Agent", "x-machine-id"}));
    EXPECT_EQ(headers.getFirst("Authorization"), "Bearer T");
    // The charset passed in is gone: only the media type is sent. The lookups here also use other
    // spellings of the names, as header names ignore case.
    EXPECT_EQ(headers.getFirst("content-type"), "application/json");
    EXPECT_EQ(headers.getFirst("USER-AGENT"), "Mervane/SPRINT-25.44 (Linux; rd)");
    // SHA-256("ws-1")
    EXPECT_EQ(headers.getFirst("x-machine-id"), HttpHeaderFactory::machineId("ws-1"));
    // A published SHA-256 test vector ties machineId to lower-case hexadecimal, which the
    // comparison above could not do by itself.
    EXPECT_EQ(HttpHeaderFactory::machineId("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(logger.records().empty());
}

// A missing token does not drop the header; the word null takes the token's place.
TEST_F(BackendHeadersTest, AbsentTokenIsWrittenAsNull) {
    EXPECT_EQ(factory.buildDefaultPKIRequestHeader(std::nullopt, "text/plain").getFirst("Authorization"),
              "Bearer null");
}

TEST_F(BackendHeadersTest, FailedLookupSendsTheReducedSetAndLogsOneSevereLine) {
    platform.fail = true;
    const auto headers = factory.buildDefaultPKIRequestHeader(std::string("T"), "application/json");
    // Two of the four headers remain, as the two that describe the machine are left out together.
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_FALSE(headers.contains("User-Agent"));
    EXPECT_FALSE(headers.contains("x-machine-id"));
    const auto file = logger.fileOnly();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].level, Level::SEVERE);
    EXPECT_EQ(file[0].className, "HttpHeaderFactory");
    EXPECT_TRUE(logger.audit().empty());
}

TEST_F(BackendHeadersTest, MissingBuildVersionAlsoGivesTheReducedSet) {
    // An absent version has the same effect as a host lookup that throws, though the platform
    // works here.
    HttpHeaderFactory noVersion(
        BackendHeaderSources{[] { return std::optional<std::string>(); }, {}, &platform}, logger);
    EXPECT_EQ(noVersion.buildDefaultPKIRequestHeader(std::string("T"), "text/plain").size(), 2u);
}

TEST_F(BackendHeadersTest, EntitiesAndTheTokenFreeSet) {
    HttpEntityFactory entities(factory);
    const auto plain = entities.buildDefaultPKIRequestEntity(std::string("T"));
    EXPECT_FALSE(plain.body.has_value());
    EXPECT_EQ(plain.headers.getFirst("Content-Type"), "text/plain");
    EXPECT_EQ(plain.headers.size(), 4u);

    const auto withBody =
        entities.buildDefaultPKIRequestEntity(std::string("T"), "application/json", R"({"b":1,"a":2})");
    // The body is the caller's JSON text, member order included.
    EXPECT_EQ(withBody.body, R"({"b":1,"a":2})");

    // Called on the class itself, without a factory, so there are no sources to read and one
    // header is the whole set.
    const auto noToken =
        HttpEntityFactory::buildDefaultPKIRequestEntityWithNoToken("application/json", R"({"a":1})");
    EXPECT_EQ(noToken.headers.size(), 1u);
    for (const char* hidden : {"Authorization", "User-Agent", "x-machine-id"})
        EXPECT_FALSE(noToken.headers.contains(hidden));
}
