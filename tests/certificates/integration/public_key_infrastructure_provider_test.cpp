#include "certificates/integration/public_key_infrastructure_provider.hpp"

#include <gtest/gtest.h>

#include "certificates/integration/pki_fixture.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::integration::test {
namespace {

// A route through the diagnostic product as the provider sees it: a subclass of the client.
class DravikRoute : public MervanePublicKeyInfrastructureEsi {
public:
    using MervanePublicKeyInfrastructureEsi::MervanePublicKeyInfrastructureEsi;
    std::optional<std::string> getToken() override { return std::string(); }
};

class ProviderTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        settings = std::make_unique<configuration::MervanePkiAndOidcPropertiesManager>(*configurator);
    }
    void TearDown() override {
        settings.reset();
        StoreFixture::TearDown();
    }

    PublicKeyInfrastructureProvider provider(bool dravikEnabled,
                                             PublicKeyInfrastructureProvider::DravikRoute route) {
        return PublicKeyInfrastructureProvider(
            PkiCollaborators{http, logger, messages, update, users->session, bus, cdn, entities, pause},
            PkiClientParts{*settings, *statusChanger, certificates->factory, "false"}, dravikEnabled,
            std::move(route));
    }

    HttpClient http{HttpClientSettings{}, OutboundConnection{}};
    FixedPlatform platform;
    common::control::HttpHeaderFactory headers{
        common::control::BackendHeaderSources{[] { return std::optional<std::string>("1"); },
                                              [] { return std::string("rd"); }, &platform},
        logger};
    common::control::HttpEntityFactory entities{headers};
    common::control::CDNExceptionHandler cdn{logger, messages};
    common::control::EventBus bus;
    FakeUpdateSession update;
    RecordingPause pause;
    std::unique_ptr<configuration::MervanePkiAndOidcPropertiesManager> settings;
};

TEST_F(ProviderTest, ChoosesOnceByTheDravikSetting) {
    int routesMade = 0;
    auto route = [&](PkiCollaborators collaborators,
                     const PkiClientParts& parts) -> std::unique_ptr<MervanePublicKeyInfrastructureEsi> {
        ++routesMade;
        return std::make_unique<DravikRoute>(collaborators, parts.settings, parts.statusChanger,
                                             parts.certificateFactory, parts.certificateChainExchange);
    };

    auto direct = provider(false, route);
    auto& https = direct.provide();
    EXPECT_EQ(dynamic_cast<DravikRoute*>(&https), nullptr);
    EXPECT_EQ(&direct.provide(), &https) << "one client for the life of the provider";
    EXPECT_EQ(routesMade, 0);

    users->session.setToken(std::string("token"));
    EXPECT_EQ(https.getToken(), "token") << "the HTTPS client answers with the session's token";

    auto coupled = provider(true, route);
    auto& socket = coupled.provide();
    EXPECT_NE(dynamic_cast<DravikRoute*>(&socket), nullptr);
    EXPECT_EQ(&coupled.provide(), &socket);
    EXPECT_EQ(routesMade, 1);

    // Coupled, but no route in this build: refused, never the direct connection instead.
    auto missing = provider(true, {});
    EXPECT_THROW(missing.provide(), common::control::KAVROException);
}

}  // namespace
}  // namespace mervane::certificates::integration::test
