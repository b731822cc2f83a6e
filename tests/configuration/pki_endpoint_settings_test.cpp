/*
 * Settings for the PKI addresses are followed from the properties into the holder, through changes
 * made at run time, and back to their start-up values at a login. Most addresses are built from a
 * base URL and a fixed path unless a property gives the full address. The remaining tests need no
 * settings: they check the table of property keys and the short codes derived from the
 * environment, the PKI name and the URL's host. Those codes depend on whether the host is this
 * machine, so a resolver is passed in.
 */
#include "configuration/pki_endpoint_settings.hpp"

#include <gtest/gtest.h>

#include <map>

#include "settings_fixture.hpp"

namespace mervane::configuration {
namespace {

class PkiEndpointSettingsTest : public testing::SettingsFixture {
protected:
    // The properties are filled before the base SetUp runs. A test that changes them afterwards
    // calls reopen() so that the holder is filled again.
    void SetUp() override {
        properties["pki.base.url"] = "https://pki.example";
        properties["pki.etm.base.url"] = "https://etm.example";
        properties["REVOKE_TOKEN_URI"] = "https://idp.example/revoke";
        SettingsFixture::SetUp();
    }
};

TEST_F(PkiEndpointSettingsTest, HolderIsFilledFromTheLayeredSettings) {
    properties["pki.permissions.url"] = "https://pki.example/other/permissions";
    reopen();
    auto& holder = settings->pkiProperties;
    EXPECT_EQ(holder.getPkiBaseUrl(), "https://pki.example");
    EXPECT_EQ(holder.getPkiEnvironment(), "PROD");
    // No property sets this address; it is the base URL followed by the path. The ETM address
    // below is built in the same way from its own base.
    EXPECT_EQ(holder.getPkiRevokeUrl(), "https://pki.example/api/auth/v1/revoke");
    EXPECT_EQ(holder.getPkiCertificatesChainUrl(), "https://pki.example/api/gateway/v1/ops/cas");
    EXPECT_EQ(holder.getPkiETMEcuCertificatesUrl(), "https://etm.example/api/etm/ra/v1/users/ext/cert");
    // A full address in the settings replaces the derived one and is not joined to the base URL.
    EXPECT_EQ(holder.getPkiPermissionsUrl(), "https://pki.example/other/permissions");
    EXPECT_EQ(holder.getOidcRevokeTokenUri(), "https://idp.example/revoke");
}

// After a login every address is the one captured at start-up, changed ones included.
TEST_F(PkiEndpointSettingsTest, LoginRestoresTheStartUpValues) {
    int tlsSetUps = 0;
    // Has to run before the addresses are changed, because it captures the values that a login
    // brings back. The counter shows that the given TLS step is run exactly once.
    settings->applyStartUp([&] { ++tlsSetUps; });
    EXPECT_EQ(tlsSetUps, 1);
    auto& holder = settings->pkiProperties;
    const std::string permissions = holder.getPkiPermissionsUrl();
    const std::string logout = holder.getLogoutUrl();
    const std::string etm = holder.getPkiETMEcuCertificatesUrl();
    EXPECT_EQ(settings->pkiEnvironment.environmentValue("backup.mervane.pki.permissions.url"), permissions);
    // The base URL and the revoke URI get no backup entry. The revoke URI is still restored at the
    // end of this test, so its value does not depend on such an entry.
    EXPECT_FALSE(settings->pkiEnvironment.environmentValue("backup.mervane.pki.base.url"));
    EXPECT_FALSE(settings->pkiEnvironment.environmentValue("backup.mervane.REVOKE_TOKEN_URI"));

    holder.setPkiPermissionsUrl("https://elsewhere.example/p");
    holder.setLogoutUrl("https://elsewhere.example/logout");
    holder.setPkiETMEcuCertificatesUrl("https://elsewhere.example/etm");
    holder.setOidcRevokeTokenUri("https://elsewhere.example/revoke");
    // This is the step of a login that writes the captured values over the changed ones.
    settings->pkiManager.setPkiEnvironmentProperties();
    EXPECT_EQ(holder.getPkiPermissionsUrl(), permissions);
    EXPECT_EQ(holder.getLogoutUrl(), logout);
    EXPECT_EQ(holder.getPkiETMEcuCertificatesUrl(), etm);
    EXPECT_EQ(holder.getOidcRevokeTokenUri(), "https://idp.example/revoke");
}

TEST(PkiUrlPropertyTest, KeysAndBaseMark) {
    EXPECT_EQ(getFromProperty("pki.chain.url"), PkiUrlProperty::PKI_CERTIFICATES_CHAIN);
    EXPECT_EQ(getFromProperty("prod.pki.logout.url"), PkiUrlProperty::PROD_PKI_LOGOUT_URL);
    // Keys are matched with their exact case, and a setting that is no PKI URL yields nothing.
    EXPECT_FALSE(getFromProperty("PKI.CHAIN.URL"));
    EXPECT_FALSE(getFromProperty("REVOKE_TOKEN_URI"));
    // Casting the index works only while the constants run from 0 to PKI_URL_PROPERTY_COUNT - 1
    // without gaps. The way from constant to key and back also fails if two constants share a key.
    for (int i = 0; i < PKI_URL_PROPERTY_COUNT; ++i) {
        auto constant = static_cast<PkiUrlProperty>(i);
        EXPECT_EQ(getFromProperty(propertyOf(constant)), constant);
        EXPECT_EQ(isBaseUrl(constant), constant == PkiUrlProperty::PKI_BASE_URL);
    }
}

// Host names resolve through a table here, so no test asks a name server: "pki.example" is a
// PKI elsewhere, "pki.local" one on this machine, and a name outside the table does not resolve.
std::optional<std::string> resolveFromTable(const std::string& host) {
    static const std::map<std::string, std::string> addresses = {
        {"localhost", "127.0.0.1"}, {"pki.example", "192.0.2.7"}, {"pki.local", "::1"}};
    auto it = addresses.find(host);
    if (it == addresses.end()) return std::nullopt;
    return it->second;
}

TEST(BusinessDivisionMappingTest, Letters) {
    struct Case {
        BusinessEnvironment environment;
        std::optional<std::string> pki;
        std::optional<std::string> url;
        std::string mapping;
        std::string full;
    };
    const std::vector<Case> cases{
        {BusinessEnvironment::DEVELOPMENT_INTERNAL, "PROD", "https://localhost:8999", "EL", "LOCAL"},
        {BusinessEnvironment::AFTERSALES, "TEST", "https://pki.example", "DI", "INT"},
        {BusinessEnvironment::REACT, "PROD", "https://pki.example", "P", "PROD"},
        {BusinessEnvironment::PRODUCTION, "prod", "https://no-such-host.example", "PI", "INT"},
        {BusinessEnvironment::AFTERSALES, "PROD", "https://pki.local/api", "DL", "LOCAL"},
        {BusinessEnvironment::DEVELOPMENT_SUPPLIER, "-", "https://127.0.0.1/x", "SL", "-"},
        {BusinessEnvironment::PRODUCTION, "PROD", "https://0.0.0.0:1", "PL", "LOCAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or(""));
        EXPECT_EQ(business_division::getMapping(c.environment, c.pki, c.url, resolveFromTable), c.mapping);
        EXPECT_EQ(business_division::getPKIMappingFull(c.pki, c.url, resolveFromTable), c.full);
    }
    // Text that is no URL, a URL without a host and a name that does not resolve all count as not
    // local; none of them throws.
    for (const char* url : {"not a url", "", "https://", "https://no-such-host.example/x", "::::"}) {
        EXPECT_FALSE(business_division::isLocalhostUrl(std::string(url), resolveFromTable)) << url;
    }
    EXPECT_FALSE(business_division::isLocalhostUrl(std::nullopt, resolveFromTable));
    EXPECT_TRUE(business_division::isLocalhostUrl(std::string("https://[::1]:61000/"), resolveFromTable));
    EXPECT_EQ(businessEnvironmentOf("REACT"), BusinessEnvironment::REACT);
    EXPECT_FALSE(businessEnvironmentOf("react"));
}

// Numeric hosts are never looked up; the system's resolver knows this machine's own name.
TEST(BusinessDivisionMappingTest, NumericHostsNeedNoResolverAndTheSystemResolverKnowsLocalhost) {
    // Fails the test as soon as it is asked, which proves that numeric hosts are judged without a
    // lookup.
    const HostResolver refuse = [](const std::string& host) -> std::optional<std::string> {
        ADD_FAILURE() << "looked up " << host;
        return std::nullopt;
    };
    // Any loopback address counts as local, not just the usual one, and so do the unspecified
    // addresses of both IP versions.
    for (const char* url : {"https://127.0.0.2/", "https://0.0.0.0/", "https://[::1]/", "https://[::]/"})
        EXPECT_TRUE(business_division::isLocalhostUrl(std::string(url), refuse)) << url;
    for (const char* url : {"https://192.0.2.1/", "https://[2001:db8::1]/"})
        EXPECT_FALSE(business_division::isLocalhostUrl(std::string(url), refuse)) << url;
    const auto localhost = systemHostResolver()("localhost");
    ASSERT_TRUE(localhost);
    // No resolver is passed here, so the default one has to find the name.
    EXPECT_TRUE(business_division::isLocalhostUrl(std::string("https://localhost:61000/")));
}

}  // namespace
}  // namespace mervane::configuration
