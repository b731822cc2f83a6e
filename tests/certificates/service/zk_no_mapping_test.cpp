// The ZK-number mapping through the store service, with the refresh wired to the session, the
// PKI backend's and the update's fakes: who may refresh, that one call refreshes at most once,
// and the lookups of the current user's backends only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;

class ZkNoMappingTest : public ServiceFixture {
protected:
    void setZkNo(const std::string& id, const std::string& zkNo) {
        auto c = database->acquire();
        auto st = c->prepare("UPDATE R_CERTIFICATE SET F_ZK_NO = ? WHERE F_ID = ?");
        st.bind(1, zkNo);
        st.bind(2, id);
        st.execute();
    }
    std::string failureOf(const std::optional<std::string>& identifier) {
        try {
            return std::to_string(service->zkNoMapping.getZkNoMapping(identifier).size()) + " entries";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST_F(ZkNoMappingTest, WhoMayRefreshAndThatItRefreshesOnce) {
    struct Case {
        const char* why;
        std::function<void()> arrange;
        std::string expected;
        int pkiCalls;
    };
    const std::vector<Case> cases{
        {"the default user", [] {}, "Only registered users can update mappings", 0},
        {"a registered user without backend login", [&] { loginAs("mechanic"); },
         "Authentication with backend is required", 0},
        {"a registered user with a backend login: one refresh, then nothing found",
         [&] { session->setToken(std::string("access-token")); }, "No mapping entry found for 0009079999", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange();
        pki.identifierCalls = 0;
        updateTasks.zkMappingUpdates.clear();
        EXPECT_EQ(failureOf(std::string("0009079999")), c.expected);
        EXPECT_EQ(pki.identifierCalls, c.pkiCalls);
        EXPECT_EQ(updateTasks.zkMappingUpdates.size(), static_cast<std::size_t>(c.pkiCalls));
    }
    // The whole mapping never refreshes.
    pki.identifierCalls = 0;
    EXPECT_EQ(failureOf(std::nullopt), "0 entries");
    EXPECT_EQ(pki.identifierCalls, 0);
}

TEST_F(ZkNoMappingTest, LookupsSeeOnlyTheCurrentUsersBackends) {
    const Tree mine = storeTree(defaultUser, "Mine");
    const Tree theirs = storeTree(userNamed("stranger"), "Theirs");
    setZkNo(mine.backendId, "0009079999");
    setZkNo(theirs.backendId, "0001112223");

    const auto mapping = service->zkNoMapping.getZkNoMapping(std::nullopt);
    ASSERT_EQ(mapping.size(), 1u);
    EXPECT_EQ(mapping[0].ski, base64::encode(mine.backend.key.keyIdentifier));
    EXPECT_EQ(mapping[0].zkNo, "0009079999");
    EXPECT_EQ(service->zkNoMapping.getZkNoMapping(std::string("0009079999")).size(), 1u);

    EXPECT_EQ(service->zkNoMapping.getHexBackendSKI(std::string("0009079999")),
              common::control::hex::bytesToHex(mine.backend.key.keyIdentifier));
    EXPECT_THROW(service->zkNoMapping.getHexBackendSKI(std::string("0001112223")),
                 entity::CertificateNotFoundException);
    // The other user's backend by its key: nothing of it is found, the refresh is refused.
    EXPECT_EQ(failureOf(base64::encode(theirs.backend.key.keyIdentifier)),
              "Only registered users can update mappings");
}

}  // namespace
}  // namespace mervane::certificates::service::testing
