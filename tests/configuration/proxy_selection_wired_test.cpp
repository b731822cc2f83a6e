/*
 * Proxy input goes through the manager, which checks it, stores it and switches the selector, and
 * the tests look at all three results. Where the real route matters, a request is sent through the
 * selector and a recording proxy on this machine shows whether it passed there. Type and address
 * are set by separate calls, and the address is used only in manual mode. The fixture's logger and
 * its list of OIDC proxies show what was reported on each change.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/control/kavro_exception.hpp"
#include "configuration/proxy_manager.hpp"
#include "settings_fixture.hpp"
#include "testing/recording_proxy.hpp"

namespace mervane::configuration {
namespace {

using common::control::MervaneConfigurationException;

using mervane::testing::closedPort;
using mervane::testing::RecordingProxy;

class ProxySelectionTest : public testing::SettingsFixture {
protected:
    void SetUp() override {
        // Without this flag start-up leaves the selector alone. The proxy variables are removed as
        // well, since system mode reads them and the machine's own proxy would otherwise change
        // the results.
        properties["ENABLE_PROXY_SETTINGS"] = "true";
        ::unsetenv("http_proxy");
        ::unsetenv("HTTP_PROXY");
        ::unsetenv("https_proxy");
        ::unsetenv("all_proxy");
        ::unsetenv("ALL_PROXY");
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        SettingsFixture::SetUp();
    }
    // The environment belongs to the whole process and outlives the fixture, so a variable set by
    // one test has to be removed here.
    void TearDown() override {
        ::unsetenv("http_proxy");
        SettingsFixture::TearDown();
    }
    // Goes through the settings on each call, so after reopen() a test gets the manager of the
    // reopened settings.
    ProxyManager& manager() { return settings->proxyManager; }
    // Gives the body of the answer, "proxied" when it came from the recording proxy, or nothing
    // when no answer was received.
    std::optional<std::string> fetch(const std::string& url) {
        return mervane::testing::fetchThroughProxySelection(manager().selector(), url);
    }
    // Compares the whole message. An exception of another type is not caught here and fails the
    // test by itself.
    void failsWith(const std::function<void()>& action, const std::string& text) {
        try {
            action();
            FAIL() << "expected " << text;
        } catch (const MervaneConfigurationException& e) {
            EXPECT_EQ(e.getMessage(), text);
        }
    }
};

TEST_F(ProxySelectionTest, ManualProxyReachesTheLocalTestProxy) {
    RecordingProxy proxy;
    manager().setProxyTypeFromInput({"manual"});
    manager().setProxyFromInput({"127.0.0.1", std::to_string(proxy.port())});
    EXPECT_FALSE(manager().selector().systemProxiesEnabled());
    // Names under ".invalid" never resolve, so an answer can only have come through the proxy.
    EXPECT_EQ(fetch("http://backend.invalid:8443/api/gateway/v2/ops/permissions"), "proxied");
    ASSERT_EQ(proxy.requestLines().size(), 1u);
    // A plain HTTP request to a proxy carries the full URL in its request line, not just the path.
    EXPECT_EQ(proxy.requestLines()[0],
              "GET http://backend.invalid:8443/api/gateway/v2/ops/permissions HTTP/1.1");
    // HTTPS goes through the same proxy as a tunnel.
    fetch("https://backend.invalid/x");
    ASSERT_EQ(proxy.requestLines().size(), 2u);
    // For HTTPS the proxy sees only the host and port of the tunnel, here the default port 443,
    // and not the path "/x".
    EXPECT_EQ(proxy.requestLines()[1].rfind("CONNECT backend.invalid:443 HTTP/1.1", 0), 0u);
    // The type is kept as it was typed, in lower case.
    EXPECT_EQ(manager().getProxyType(), "manual");
    EXPECT_EQ(logger.withCode("000213").back().message,
              "proxySet[Manual; 127.0.0.1:" + std::to_string(proxy.port()) + "]");
}

TEST_F(ProxySelectionTest, SystemModeFollowsTheEnvironmentAndDirectModeIgnoresIt) {
    RecordingProxy proxy;
    const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::setenv("http_proxy", proxyAddress.c_str(), 1);
    // Nothing listens on this port, so a direct request gets no answer and only the proxy can
    // supply one.
    const std::string target = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";

    manager().setStartupProxy();  // empty type: system mode
    EXPECT_TRUE(manager().selector().systemProxiesEnabled());
    EXPECT_EQ(fetch(target), "proxied");
    EXPECT_EQ(proxy.requestLines().size(), 1u);

    manager().setProxyTypeFromInput({"DIRECT"});
    EXPECT_FALSE(manager().selector().systemProxiesEnabled());
    EXPECT_EQ(fetch(target), std::nullopt);
    // The count is still 1: the direct request did not touch the proxy, although the variable is
    // still set.
    EXPECT_EQ(proxy.requestLines().size(), 1u);

    manager().setProxyTypeFromInput({"SYSTEM"});
    EXPECT_EQ(fetch(target), "proxied");
    EXPECT_EQ(proxy.requestLines().size(), 2u);
}

TEST_F(ProxySelectionTest, SelectorAnswers) {
    auto& selector = manager().selector();
    EXPECT_THROW(selector.select(""), std::invalid_argument);

    manager().setProxyTypeFromInput({"MANUAL"});
    manager().setProxyFromInput({"proxy.corp", "8080"});
    auto https = selector.select("https://backend.example/x");
    ASSERT_EQ(https.size(), 1u);
    EXPECT_EQ(https[0].kind, Proxy::Kind::HTTP);
    EXPECT_EQ(https[0].address->host, "proxy.corp");
    EXPECT_EQ(https[0].address->port, 8080);
    // Drops the entries of the set-up above, so the checks below count only what the following
    // calls log.
    logger.clear();
    // Manual mode covers http and https; another scheme is left to the system, with one log entry.
    EXPECT_EQ(selector.select("ftp://files.example/").front().kind, Proxy::Kind::SYSTEM);
    EXPECT_EQ(logger.withCode("000214").size(), 1u);

    // The same host and port again: no switch, nothing told.
    const auto told = oidcProxies.size();
    manager().setProxyFromInput({"proxy.corp", "8080"});
    EXPECT_TRUE(logger.withCode("000213").empty());
    EXPECT_EQ(oidcProxies.size(), told);

    // A failure of the current proxy stays here; another address goes to the previous selector.
    selector.connectFailed("https://backend.example/x", https[0].address, "refused");
    EXPECT_TRUE(logger.withCode("000455").empty());
    // Host and port are equal to the current proxy's, but this is another object. The selector
    // compares the pointer, not the content, so the failure is passed on. The first call used the
    // pointer that select() returned.
    selector.connectFailed("https://backend.example/x",
                           std::make_shared<ProxyAddress>(ProxyAddress{"proxy.corp", 8080}), "refused");
    EXPECT_EQ(logger.withCode("000455").size(), 1u);
    EXPECT_THROW(selector.connectFailed("", https[0].address, "x"), std::invalid_argument);

    manager().setProxyTypeFromInput({"DIRECT"});
    EXPECT_EQ(selector.select("http://backend.example/").front().kind, Proxy::Kind::NO_PROXY);
    manager().setProxyTypeFromInput({"SYSTEM"});
    EXPECT_EQ(selector.select("https://backend.example/").front().kind, Proxy::Kind::SYSTEM);
    // Guards the index below, which would wrap around if fewer than three entries were there.
    ASSERT_GE(oidcProxies.size(), 3u);
    // The changes to DIRECT and SYSTEM each come after the manual address, which puts that address
    // third from the end. Without a manual proxy the entry has no host and port 80.
    EXPECT_EQ(oidcProxies[oidcProxies.size() - 3],
              (std::pair<std::optional<std::string>, int>{"proxy.corp", 8080}));
    EXPECT_EQ(oidcProxies.back(), (std::pair<std::optional<std::string>, int>{std::nullopt, 80}));
}

TEST_F(ProxySelectionTest, HostAndPortValidation) {
    struct Case {
        std::string host;
        std::string port;
        std::optional<std::string> code;  // none: accepted
    };
    // Numbers outside 0 to 65535 get 000296X, text that is no number gets 000295X. "99999999999"
    // falls in the second group because it does not fit the integer type. A port without a host
    // gets 000520X, and a host with a scheme, a port, a final dot or a leading dash gets 000255X.
    // A host without a port is accepted.
    for (const auto& c : std::vector<Case>{{"", "", std::nullopt},
                                           {"proxy.corp", "", std::nullopt},
                                           {"proxy.corp", "017", std::nullopt},
                                           {"proxy.corp", "+8080", std::nullopt},
                                           {"proxy.corp", "65535", std::nullopt},
                                           {"proxy-1.corp.example", "0", std::nullopt},
                                           {"", "80", "000520X"},
                                           {"proxy.corp", "65536", "000296X"},
                                           {"proxy.corp", "-1", "000296X"},
                                           {"proxy.corp", "80a", "000295X"},
                                           {"proxy.corp", "08", std::nullopt},
                                           {"proxy.corp", "0x1F90", "000295X"},
                                           {"proxy.corp", "#1F90", "000295X"},
                                           {"proxy.corp", "99999999999", "000295X"},
                                           {"proxy.corp", "", std::nullopt},
                                           {"proxy.corp", " 80", "000295X"},
                                           {"https://proxy.corp", "80", "000255X"},
                                           {"proxy.corp:80", "80", "000255X"},
                                           {"proxy.corp.", "80", "000255X"},
                                           {"-proxy.corp", "80", "000255X"}}) {
        SCOPED_TRACE(c.host + " / " + c.port);
        // Each case must log its code exactly once, so entries of the case before have to go.
        logger.clear();
        if (!c.code) {
            EXPECT_NO_THROW(manager().validateProxyHostAndPort(c.host, c.port));
            continue;
        }
        EXPECT_THROW(manager().validateProxyHostAndPort(c.host, c.port), MervaneConfigurationException);
        EXPECT_EQ(logger.withCode(*c.code).size(), 1u);
    }
}

TEST_F(ProxySelectionTest, RefusedInputStoresNothing) {
    failsWith(
        [&] {
            manager().setProxyFromInput({"proxy.corp", "99999"});
        },
        "The proxy port number is invalid.");
    // The host was valid, but the port is checked before anything is stored, so not even the host
    // is kept.
    EXPECT_EQ(manager().getProxy().hostname, "");
    failsWith([&] { manager().setProxyTypeFromInput({"socks"}); },
              "Invalid proxy type. Valid values: DIRECT,MANUAL,SYSTEM.");
    EXPECT_EQ(manager().getProxyType(), "SYSTEM");
    // Combined: a refused type leaves the address alone.
    EXPECT_THROW(settings->service.setWithProxyType({"proxy.corp", "8080"}, {"socks"}),
                 MervaneConfigurationException);
    // Both inputs are checked before the first is stored; otherwise the valid address would stay
    // behind without its type.
    EXPECT_EQ(manager().getProxy().hostname, "");
    // Blank and empty text pass as valid too, and the case of the letters does not matter.
    for (const char* type : {"   ", "manual", "Direct", "SYSTEM", ""})
        EXPECT_TRUE(ProxyManager::isProxyTypeValid(type));
    EXPECT_FALSE(ProxyManager::isProxyTypeValid("manuel"));
}

// The port is applied as a decimal number, so only a decimal port is accepted: a hexadecimal
// form would otherwise pass and silently become port 0.
TEST_F(ProxySelectionTest, NonDecimalPortIsRefusedAndALeadingZeroIsDecimal) {
    // A working proxy is set first, so that each refusal below has something it could wrongly
    // overwrite.
    manager().setProxyTypeFromInput({"MANUAL"});
    manager().setProxyFromInput({"proxy.corp", "3128"});
    for (const char* port : {"0x1F90", "#1F90", "1F90", "80.0", "8080 "}) {
        SCOPED_TRACE(port);
        failsWith(
            [&] {
                manager().setProxyFromInput({"other.corp", port});
            },
            "The proxy port number is invalid.");
        // Stored values and the selector are checked separately, because a partial change could
        // leave them telling different things.
        EXPECT_EQ(manager().getProxy().hostname, "proxy.corp");
        EXPECT_EQ(manager().getProxy().port, "3128");
        EXPECT_EQ(manager().selector().currentProxy()->address->port, 3128);
    }
    EXPECT_TRUE(logger.withCode("000454").empty());
    // Read as octal, "08080" would be no number at all because of the digit 8; as decimal it is
    // 8080.
    manager().setProxyFromInput({"proxy.corp", "08080"});
    EXPECT_EQ(manager().selector().currentProxy()->address->port, 8080);
    EXPECT_TRUE(logger.withCode("000454").empty());
}

TEST_F(ProxySelectionTest, StartUpFillsEmptyRowsFromTheSettingsAndSurvivesARestart) {
    properties["HTTPS_PROXY_TYPE"] = "manual";
    properties["HTTPS_PROXY_HOST"] = "proxy.corp";
    properties["HTTPS_PROXY_PORT"] = "3128";
    reopen();
    manager().setStartupProxy();
    // The property says "manual"; start-up stores it in upper case, unlike typed input.
    EXPECT_EQ(manager().getProxyType(), "MANUAL");
    EXPECT_EQ(manager().getProxy().hostname, "proxy.corp");
    EXPECT_EQ(manager().selector().currentProxy()->address->port, 3128);

    // With the properties gone, the DIRECT found after the second reopen() can only come from what
    // was stored.
    properties.erase("HTTPS_PROXY_TYPE");
    properties.erase("HTTPS_PROXY_HOST");
    properties.erase("HTTPS_PROXY_PORT");
    manager().setProxyTypeFromInput({"DIRECT"});
    reopen();
    manager().setStartupProxy();
    EXPECT_EQ(manager().getProxyType(), "DIRECT");
    EXPECT_EQ(manager().selector().currentProxy()->kind, Proxy::Kind::NO_PROXY);
}

TEST_F(ProxySelectionTest, SwitchedOffFeatureLeavesRowsAndSelectorAlone) {
    properties["ENABLE_PROXY_SETTINGS"] = "false";
    properties["HTTPS_PROXY_TYPE"] = "DIRECT";
    reopen();
    manager().setStartupProxy();
    EXPECT_FALSE(manager().getProxy().enabled);
    // The property asks for DIRECT but is not copied, so the default type is still reported.
    EXPECT_EQ(manager().getProxyType(), "SYSTEM");
    // The selector holds no proxy at all, which differs from DIRECT, where it holds one of kind
    // NO_PROXY.
    EXPECT_FALSE(manager().selector().currentProxy());
}

}  // namespace
}  // namespace mervane::configuration
