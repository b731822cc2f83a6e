#include "certificates/repository/zk_no_support.hpp"

#include <gtest/gtest.h>

#include "certificates/entity/certificate_exceptions.hpp"
#include "repository_fixture.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::repository::testing {
namespace {

using common::control::UnauthorizedOperationException;

class ZkNoSupportTest : public RepositoryFixture {
protected:
    void backend(const UserPtr& owner, std::optional<std::string> ski, std::optional<std::string> zkNo) {
        auto c = certificate(owner, CertificateType::BACKEND_CA_CERTIFICATE, "CN=Backend");
        c->x509.storedSubjectKeyIdentifier = std::move(ski);
        c->extensions.storedZkNo = std::move(zkNo);
        store(c);
    }
    // The rows the store service selects: the user's backend CA certificates, oldest first.
    std::vector<ZkNoMappingRow> rows(const UserPtr& owner, db::AttributeMap extra = {}) {
        db::AttributeMap map = extra;
        map.equal("user", db::Value(owner->getEntityId().value()));
        map.equal("type", "BACKEND_CA_CERTIFICATE");
        return zk_no::rowsOf(transactions->run([&] {
            return repository->findTupleWithQuery<entity::Certificate>(map, {"subjectKeyIdentifier", "zkNo"},
                                                                       0);
        }));
    }
    mervane::testing::RecordingLogger logger;
    provider::pkcs12::ZkNoValidator zkNumbers;
};

TEST_F(ZkNoSupportTest, IdentifierKindsFollowThePatternInstalled) {
    struct Case {
        std::optional<std::string> identifier;
        ZkNoIdentifierKind beforeInstall;  // "^A?\\d{10}$"
        ZkNoIdentifierKind ofTheSetting;   // "^\\d{10}$"
    };
    const std::vector<Case> cases = {
        {std::nullopt, ZkNoIdentifierKind::EMPTY, ZkNoIdentifierKind::EMPTY},
        {"", ZkNoIdentifierKind::EMPTY, ZkNoIdentifierKind::EMPTY},
        {"1234567890", ZkNoIdentifierKind::ZK_NUMBER, ZkNoIdentifierKind::ZK_NUMBER},
        {"A1234567890", ZkNoIdentifierKind::ZK_NUMBER, ZkNoIdentifierKind::BSKI},
        {"B1234567890", ZkNoIdentifierKind::BSKI, ZkNoIdentifierKind::BSKI},
        {"123456789", ZkNoIdentifierKind::BSKI, ZkNoIdentifierKind::BSKI},
        {" ", ZkNoIdentifierKind::BSKI, ZkNoIdentifierKind::BSKI},
    };
    provider::pkcs12::ZkNoValidator zkNumbers;
    for (const auto& c : cases) EXPECT_EQ(zk_no::kindOf(c.identifier, zkNumbers), c.beforeInstall);
    zkNumbers.install("^\\d{10}$");
    for (const auto& c : cases) EXPECT_EQ(zk_no::kindOf(c.identifier, zkNumbers), c.ofTheSetting);

    EXPECT_EQ(zk_no::loggingMessage(std::nullopt, ZkNoIdentifierKind::EMPTY), "EMPTY");
    EXPECT_EQ(zk_no::loggingMessage("A1234567890", ZkNoIdentifierKind::ZK_NUMBER), "ZK Number A1234567890");
    EXPECT_EQ(zk_no::loggingMessage("qrs=", ZkNoIdentifierKind::BSKI), "BSKI AA-BB");
    EXPECT_THROW(zk_no::loggingMessage("not base64!", ZkNoIdentifierKind::BSKI), std::invalid_argument);
}

TEST_F(ZkNoSupportTest, BlankIdentifierReturnsTheWholeMappingOldestFirst) {
    backend(alice, "AA-BB", "A1234567890");
    backend(alice, "CC-DD", std::nullopt);
    backend(bob, "EE-FF", "0000000001");
    store(certificate(alice, CertificateType::ROOT_CA_CERTIFICATE, "CN=Root"));

    auto results = zk_no::getZkNoMapping(std::nullopt, rows(alice), zkNumbers, &logger);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (ZkNoMappingResult{"qrs=", "A1234567890", std::nullopt}));
    // No ZK number stored: the entry has the identifier and no number.
    EXPECT_EQ(results[1], (ZkNoMappingResult{"zN0=", std::nullopt, std::nullopt}));

    auto whole = logger.withCode("000547");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].level, common::control::Level::INFO);
    EXPECT_EQ(whole[0].className, "ZkNoSupport");
    EXPECT_EQ(whole[0].message,
              "entireMappingReturned[[{\"ski\":\"qrs=\",\"zkNo\":\"A1234567890\",\"errorMessage\":null},"
              "{\"ski\":\"zN0=\",\"zkNo\":null,\"errorMessage\":null}]]");
    auto found = logger.withCode("000549");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message, "zNoMappingFound[A1234567890,AA-BB]");
    EXPECT_TRUE(logger.withCode("000548").empty());
    // The whole-mapping record comes first.
    EXPECT_EQ(logger.audit().front().logId, "000547");
}

TEST_F(ZkNoSupportTest, NothingFound) {
    struct Case {
        std::optional<std::string> identifier;
        const char* argument;
        bool whole;
    };
    const Case cases[] = {
        {std::nullopt, "entireMappingNothingFound[EMPTY]", true},
        // Blank but a BSKI by kind; its name is no Base64, so the record names it as given
        // instead of failing the lookup.
        {"   ", "entireMappingNothingFound[BSKI    ]", true},
        {"A1234567890", "entireMappingNothingFound[ZK Number A1234567890]", false},
        {"qrs=", "entireMappingNothingFound[BSKI AA-BB]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("absent"));
        logger.clear();
        EXPECT_TRUE(zk_no::getZkNoMapping(c.identifier, {}, zkNumbers, &logger).empty());
        auto none = logger.withCode("000548");
        ASSERT_EQ(none.size(), 1u);
        EXPECT_EQ(none[0].message, c.argument);
        EXPECT_EQ(logger.withCode("000547").size(), c.whole ? 1u : 0u);
        EXPECT_TRUE(logger.withCode("000549").empty());
    }
}

TEST_F(ZkNoSupportTest, LookupByZkNumberOrIdentifier) {
    backend(alice, "AA-BB", "A1234567890");
    backend(alice, "CC-DD", "1234567890");
    db::AttributeMap byZk;
    byZk.equal("zkNo", "1234567890");
    auto results = zk_no::getZkNoMapping("1234567890", rows(alice, byZk), zkNumbers, &logger);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].ski, "zN0=");
    EXPECT_TRUE(logger.withCode("000547").empty());
    EXPECT_EQ(logger.withCode("000549").size(), 1u);
    // Without a logger nothing is written and the result is the same.
    EXPECT_EQ(zk_no::getZkNoMapping("1234567890", rows(alice, byZk), zkNumbers, nullptr), results);
}

TEST_F(ZkNoSupportTest, RowsWithAbsentOrBlankIdentifiers) {
    auto results = zk_no::getZkNoMapping("x", {{std::nullopt, "1"}, {"", "2"}}, zkNumbers, nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].ski, std::nullopt);
    EXPECT_EQ(results[1].ski, "");
}

// ---------------------------------------------------------------- MappingsUpdater

struct Identifier {
    std::string ski;
    friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct UpdaterCalls {
    bool defaultUser = false;
    bool token = true;
    std::vector<std::string> calls;
    std::vector<std::string> imported;
    std::vector<Identifier> updated;
    bool importFails = false;

    MappingsUpdater<Identifier> updater() {
        MappingsUpdater<Identifier>::Collaborators c;
        c.isDefaultUser = [this] { return defaultUser; };
        c.hasAccessToken = [this] { return token; };
        c.getBackendIdentifiers = [this] {
            calls.push_back("identifiers");
            return std::vector<Identifier>{{"AA"}, {"BB"}};
        };
        c.getCertificatesChain = [this](const std::vector<Identifier>& ids) {
            calls.push_back("chain" + std::to_string(ids.size()));
            return std::vector<std::string>{"MIIB1", "MIIB2"};
        };
        c.importCertificatesFromBase64NewTransaction = [this](const std::vector<std::string>& certs, bool a,
                                                              bool b) {
            calls.push_back(std::string("import ") + (a ? "true" : "false") + " " + (b ? "true" : "false"));
            imported = certs;
            if (importFails)
                throw certificates::entity::CertificatesImportException(std::string("import failed"));
        };
        c.updateBackendsForZkNoMapping = [this](const std::vector<Identifier>& ids) {
            calls.push_back("update");
            updated = ids;
        };
        return MappingsUpdater<Identifier>(std::move(c));
    }
};

TEST(MappingsUpdater, RefusesBeforeContactingAnything) {
    UpdaterCalls defaultUser;
    defaultUser.defaultUser = true;
    try {
        defaultUser.updater().updateMappings();
        FAIL();
    } catch (const UnauthorizedOperationException& e) {
        EXPECT_EQ(e.getMessage(), "Only registered users can update mappings");
    }
    EXPECT_TRUE(defaultUser.calls.empty());

    UpdaterCalls noToken;
    noToken.token = false;
    try {
        noToken.updater().updateMappings();
        FAIL();
    } catch (const UnauthorizedOperationException& e) {
        EXPECT_EQ(e.getMessage(), "Authentication with backend is required");
    }
    EXPECT_TRUE(noToken.calls.empty());
}

TEST(MappingsUpdater, ImportsTheChainsThenUpdatesTheBackends) {
    UpdaterCalls calls;
    EXPECT_TRUE(calls.updater().updateMappings());
    EXPECT_EQ(calls.calls,
              (std::vector<std::string>{"identifiers", "chain2", "import true false", "update"}));
    EXPECT_EQ(calls.imported, (std::vector<std::string>{"MIIB1", "MIIB2"}));
    EXPECT_EQ(calls.updated, (std::vector<Identifier>{{"AA"}, {"BB"}}));
}

TEST(MappingsUpdater, ErrorsPassUnchanged) {
    UpdaterCalls calls;
    calls.importFails = true;
    EXPECT_THROW(calls.updater().updateMappings(), certificates::entity::CertificatesImportException);
    EXPECT_EQ(calls.calls.back(), "import true false");
}

}  // namespace
}  // namespace mervane::certificates::repository::testing
