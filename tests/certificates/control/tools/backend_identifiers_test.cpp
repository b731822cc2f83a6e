// Backend identifiers over a forged store in a temporary encrypted database: ZK numbers and
// Base64 key identifiers resolved to the stored hex form, the mapping with its one refresh, and
// another user's backends never seen.

#include "certificates/control/tools/backend_identifiers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certificates/control/search/search_fixture.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::tools {
namespace {

namespace forge = mervane::testing::forge;
using forge::Role;
using users::UserPtr;

class BackendIdentifiersTest : public search::testing::SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        backends = std::make_unique<BackendIdentifiers>(
            BackendIdentifiers::Services{*search, session, logger, messages, zkNumbers, [this] {
                                             ++refreshes;
                                             if (refresh) refresh();
                                         }});
    }

    // A backend CA certificate under the root, for the owner or the stranger, with a ZK number.
    struct Stored {
        forge::ForgedCertificate certificate;
        std::string id;
    };
    Stored addBackend(const std::string& subject, std::optional<std::string> zkNo, bool forStranger = false,
                      std::optional<forge::Bytes> ski = std::nullopt) {
        auto options = forge::forRole(Role::BACKEND_CA, &root);
        options.subject = subject;
        if (ski) options.subjectKeyIdentifier = ski;
        Stored stored{forge::forgeX509(options), {}};
        stored.id = storeRecord(forge::toRecord(stored.certificate),
                                forStranger ? std::nullopt : std::optional(rootId), std::nullopt, forStranger,
                                [&](entity::MervaneCertificate& c) { c.extensions.storedZkNo = zkNo; });
        return stored;
    }
    static std::string base64(const forge::Bytes& bytes) { return common::control::base64::encode(bytes); }

    // Runs the operation for the owner; the refusal's text when it fails.
    template <class F>
    std::string attempt(F&& operation) {
        return inTransaction([&](const UserPtr&) {
            try {
                return operation();
            } catch (const std::exception& e) {
                return std::string("error: ") + e.what();
            }
        });
    }
    std::vector<std::pair<std::string, std::string>> mapping(const std::optional<std::string>& identifier) {
        return inTransaction([&](const UserPtr&) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const auto& r : backends->getZkNoMapping(identifier))
                out.emplace_back(r.ski.value_or("-"), r.zkNo.value_or("absent"));
            return out;
        });
    }

    provider::pkcs12::ZkNoValidator zkNumbers;  // the built-in pattern
    std::unique_ptr<BackendIdentifiers> backends;
    int refreshes = 0;
    std::function<void()> refresh;
};

TEST_F(BackendIdentifiersTest, HexBackendSkiOfEachIdentifierForm) {
    forgeRootAndBackend();
    const auto older = addBackend("CN=Older", "0009079999");
    const auto newer = addBackend("CN=Newer", "0009079999");
    const auto strangers = addBackend("CN=Strangers", "0001112223", true);
    const forge::Bytes unknownSki(20, 0x5A);
    struct Case {
        const char* why;
        std::optional<std::string> identifier;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"a ZK number shared by two backends: the older one's key", std::string("0009079999"),
         hex(older.certificate.key.keyIdentifier)},
        {"a Base64 key identifier of a stored backend", base64(newer.certificate.key.keyIdentifier),
         hex(newer.certificate.key.keyIdentifier)},
        {"a Base64 key identifier no backend has: converted without lookup", base64(unknownSki),
         hex(unknownSki)},
        {"a Base64 text of another length: converted without lookup", base64({0x01, 0x02}), "01-02"},
        {"a ZK number of no backend", std::string("0001234567"),
         "error: Can not find BACKEND_CA_CERTIFICATE with ZK Number >0001234567< | BSKI ><."},
        {"another user's ZK number", std::string("0001112223"),
         "error: Can not find BACKEND_CA_CERTIFICATE with ZK Number >0001112223< | BSKI ><."},
        {"no identifier", std::nullopt, "error: identifier"},
        {"a text that is neither ZK number nor Base64", std::string("not base64!"), "error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        const std::string got = attempt([&] { return backends->getHexBackendSKI(c.identifier); });
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
        if (c.expected.rfind("error: Can not find", 0) == 0) {
            const auto records = logger.withCode("000553X");
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].className, "CertificateNotFoundException");
            EXPECT_EQ(records[0].level, common::control::Level::INFO);
        }
    }
    EXPECT_EQ(refreshes, 0) << "resolving never refreshes";
}

TEST_F(BackendIdentifiersTest, VerifyBackendExistsNamesTheType) {
    forgeRootAndBackend();
    const std::string got = attempt([&] {
        backends->verifyBackendExists(hex(forge::Bytes(20, 0x77)));
        return std::string("found");
    });
    EXPECT_EQ(got, "error: Certificate of type: BACKEND_CA_CERTIFICATE not found.");
    EXPECT_EQ(logger.withCode("000483X").size(), 1u);
    EXPECT_EQ(attempt([&] {
                  backends->verifyBackendExists(backendSki());
                  return std::string("found");
              }),
              "found");
}

TEST_F(BackendIdentifiersTest, EmptyStoreWholeMappingIsEmptyAndAnIdentifierRefreshesOnce) {
    EXPECT_TRUE(mapping(std::nullopt).empty());
    EXPECT_TRUE(mapping(std::string()).empty());
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(
        attempt([&] { return std::to_string(backends->getZkNoMapping(std::string("0009079999")).size()); }),
        "error: No mapping entry found for 0009079999");
    EXPECT_EQ(refreshes, 1);
    // White space is no empty identifier here: the checked path, all backends, one refresh.
    EXPECT_EQ(attempt([&] { return std::to_string(backends->getZkNoMapping(std::string("  ")).size()); }),
              "error: No mapping entry found for   ");
    EXPECT_EQ(refreshes, 2);
}

TEST_F(BackendIdentifiersTest, WholeMappingKeepsBackendsWithoutZkNumber) {
    forgeRootAndBackend();  // its backend has no ZK number
    const auto numbered = addBackend("CN=Numbered", "0009079999");
    addBackend("CN=Strangers", "0001112223", true);
    const std::vector<std::pair<std::string, std::string>> expected{
        {base64(backend.key.keyIdentifier), "absent"},
        {base64(numbered.certificate.key.keyIdentifier), "0009079999"}};
    EXPECT_EQ(mapping(std::nullopt), expected);
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(logger.withCode("000549").empty()) << "the per-backend lookups write nothing";
}

TEST_F(BackendIdentifiersTest, WholeMappingFailsOnABackendWhoseKeyIsNotTwentyBytes) {
    forgeRootAndBackend();
    addBackend("CN=Short Key", "0009079999", false, forge::Bytes(19, 0x33));
    EXPECT_EQ(attempt([&] {
                  return std::to_string(backends->getZkNoMapping(std::nullopt).size());
              }).rfind("error: Invalid value for identifier: ", 0),
              0u);
    EXPECT_EQ(logger.withCode("000546X").size(), 1u);
}

TEST_F(BackendIdentifiersTest, MappingForAnIdentifierWithItsOneRefresh) {
    forgeRootAndBackend();
    const auto numbered = addBackend("CN=Numbered", "0009079999");
    const std::string plainKey = base64(backend.key.keyIdentifier);
    struct Case {
        const char* why;
        std::string identifier;
        std::function<void()> refresh;
        std::string expected;  // "ski/zkNo" or the error
        int refreshes;
    };
    const std::vector<Case> cases{
        {"a ZK number: found, no refresh",
         "0009079999",
         {},
         base64(numbered.certificate.key.keyIdentifier) + "/0009079999",
         0},
        {"a Base64 key identifier: searched in its stored hex form",
         base64(numbered.certificate.key.keyIdentifier),
         {},
         base64(numbered.certificate.key.keyIdentifier) + "/0009079999",
         0},
        {"a backend without ZK number: refreshed once, still without",
         plainKey,
         {},
         "error: The backend found with the identifier: " + plainKey + " does not have a ZK Number",
         1},
        {"the refresh gives the backend its ZK number", plainKey,
         [&] {
             auto c = database->acquire();
             c->prepare("UPDATE R_CERTIFICATE SET F_ZK_NO = '0005556667' WHERE F_ID = '" + backendId + "'")
                 .execute();
         },
         plainKey + "/0005556667", 1},
        {"nothing found: the refresh's refusal reaches the caller", "0001234567",
         [] {
             throw common::control::UnauthorizedOperationException(
                 std::string("Only registered users can update mappings"));
         },
         "error: Only registered users can update mappings", 1},
        {"eleven digits are no ZK number and no 20-byte key",
         "12345678901",
         {},
         "error: Invalid value for identifier: 12345678901.",
         0},
        {"not Base64 and no ZK number: the decoder's error", "zz zz", {}, "error: ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        refreshes = 0;
        refresh = c.refresh;
        const std::string got = attempt([&] {
            std::string out;
            for (const auto& r : backends->getZkNoMapping(c.identifier))
                out += r.ski.value_or("-") + "/" + r.zkNo.value_or("absent");
            return out;
        });
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(refreshes, c.refreshes);
    }
}

TEST_F(BackendIdentifiersTest, LookupRecordsNameEachMatchOrTheMiss) {
    forgeRootAndBackend();
    addBackend("CN=Numbered", "0009079999");
    inTransaction([&](const UserPtr&) {
        logger.clear();
        EXPECT_EQ(backends->getStoredZkNoMapping(std::string("0009079999")).size(), 1u);
        EXPECT_EQ(logger.withCode("000549").size(), 1u);
        logger.clear();
        EXPECT_TRUE(backends->getStoredZkNoMapping(std::string("0001234567")).empty());
        const auto miss = logger.withCode("000548");
        ASSERT_EQ(miss.size(), 1u);
        EXPECT_EQ(miss[0].className, "ZkNoSupport");
    });
    EXPECT_EQ(BackendIdentifiers::getColumnsForIdentifierSearch(),
              (std::vector<std::string>{"subjectKeyIdentifier", "zkNo"}));
}

}  // namespace
}  // namespace mervane::certificates::control::tools
