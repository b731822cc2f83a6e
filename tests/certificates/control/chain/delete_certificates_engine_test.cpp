/*
 * Runs the deletion engine against the fixture's forged store and checks three things: the
 * summaries or rows it returns, the audit records it writes, and what is left in the database. A
 * typical test makes its call inside a transaction, lets that commit, and then asks the fixture's
 * helpers what is still stored, so a deletion done only in memory is noticed. Items go by short
 * names, which are turned into entity ids before the call and back into names for the comparison.
 * SetUp rebuilds the store, empties the log and zeroes the integrity counter, so exact counts of
 * records hold for one test alone.
 */
#include "certificates/control/chain/delete_certificates_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"
#include "db/persistence_exception.hpp"
#include "deletion_fixture.hpp"

namespace mervane::certificates::control::chain::testing {
namespace {

using common::control::Level;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A well-formed UUID that no forged item is expected to have. It passes the format check that
// "abc" fails, so a call with it gets as far as the lookup.
constexpr const char* NOBODY = "0f0e0d0c-0b0a-4909-8807-060504030201";

// Helpers shared by the plain and the parameterised tests below.
class DeleteEngineTest : public DeletionFixture {
protected:
    // Deletes by fixture name in a transaction of its own. An exception from the engine passes
    // through to the caller, which the refusal tests rely on.
    DeleteSummaries deleteNamed(const std::vector<std::string>& names) {
        return inTransaction([&](const UserPtr&) { return engine->deleteCertificates(namesOf(names)); });
    }
    // Keeps the order of the summaries, since part of that order is checked. An id the fixture
    // does not know becomes "?", which makes the comparison fail visibly.
    std::vector<std::string> summaryNames(const DeleteSummaries& summaries) {
        std::vector<std::string> out;
        for (const auto& s : summaries) out.push_back(nameOf(s.certificateId));
        return out;
    }
    // Stored identifiers are hex while a request by pairs carries base64. An absent value throws
    // std::bad_optional_access here, so the test stops at the missing fixture data.
    std::string base64OfHex(const std::optional<std::string>& hex) {
        return common::control::hex::hexToBase64(hex.value());
    }
};

// What goes with each deletion by identifiers: the subtree, the packages it holds and the key
// pairs of its certificates, nothing else.
struct DeletionCase {
    // The sentence also becomes the test's name, so two cases must not have sentences that reduce
    // to the same letters and digits.
    const char* why;
    // Fixture names to ask for, in request order; deleteNamed turns them into entity ids.
    std::vector<std::string> ids;
    std::vector<std::string> summaries;  // packages first, then the certificates in any order
    // Names that must be missing afterwards, packages included. What is not named here must still
    // be stored, so a case fails on deleting too much as well as on deleting too little.
    std::vector<std::string> gone;
};
// Must stay above kDeletionCases, whose initialiser copies it: objects of one source file are
// initialised in the order of their definitions. The order of the names is irrelevant, as they are
// only searched.
const std::vector<std::string> kUnderBackend{"backend", "diag", "enh",  "package", "ecu",
                                             "vsm",     "csr",  "time", "imported"};
// The twelve items of chain-user. The two items of other-user are left out because deleting this
// root must not touch them.
std::vector<std::string> wholeTree() {
    auto all = kUnderBackend;
    for (const char* n : {"root", "backend2", "diag2"}) all.push_back(n);
    return all;
}
// The summaries name what was asked for, not what went: deleting diag removes three items but
// reports one. A child listed beside its parent still gets its own summary, as the case with enh
// and diag shows.
const DeletionCase kDeletionCases[] = {
    {"a diagnostic certificate takes its enhanced-rights child and its package",
     {"diag"},
     {"diag"},
     {"diag", "enh", "package"}},
    {"an enhanced-rights certificate goes alone and leaves the key pair above", {"enh"}, {"enh"}, {"enh"}},
    {"a backend takes everything under it, and looks up no key pair of its own",
     {"backend"},
     {"backend"},
     kUnderBackend},
    {"a root takes the whole tree", {"root"}, {"root"}, wholeTree()},
    {"a child listed with its parent goes with the parent",
     {"enh", "diag"},
     {"diag", "enh"},
     {"diag", "enh", "package"}},
    {"a signing request with its key pair", {"csr"}, {"csr"}, {"csr"}},
    {"a package comes first and its holder stays",
     {"ecu", "package"},
     {"package", "ecu"},
     {"ecu", "package"}},
};

// Joins the fixture with GoogleTest's parameter interface, so the store is forged anew for each
// row of the table.
class DeletionCases : public DeleteEngineTest, public ::testing::WithParamInterface<DeletionCase> {};

// A case's name is its sentence, each word capitalised and the words joined.
std::string deletionCaseName(const ::testing::TestParamInfo<DeletionCase>& info) {
    // GoogleTest accepts letters and digits in a parameter name, so blanks, commas and hyphens are
    // dropped and merely start a new word: "its enhanced-rights child" becomes
    // "ItsEnhancedRightsChild".
    std::string name;
    bool wordStart = true;
    for (const char* c = info.param.why; *c != '\0'; ++c) {
        // The character functions take an int that must be representable as unsigned char; a
        // negative plain char would be undefined behaviour.
        const unsigned char letter = static_cast<unsigned char>(*c);
        if (!std::isalnum(letter)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(letter)) : static_cast<char>(letter);
        wordStart = false;
    }
    return name;
}

// Checks the whole store after each deletion, not just the named items, and then the key pairs,
// which storedNames does not cover.
TEST_P(DeletionCases, TakeTheirSubtreePackagesAndKeyPairsOnly) {
    const auto& c = GetParam();
    const auto summaries = deleteNamed(c.ids);
    auto got = summaryNames(summaries);
    auto want = c.summaries;
    // One query loads the certificates, in the store's order.
    const auto firstCertificate = [](std::vector<std::string>& v) {
        // Finds where the certificates begin. Only that part is sorted, so the place of the
        // package is still checked: {"ecu", "package"} stays as it is and differs from the wanted
        // {"package", "ecu"}.
        return std::find_if(v.begin(), v.end(), [](const std::string& n) { return n != "package"; });
    };
    std::sort(firstCertificate(got), got.end());
    std::sort(firstCertificate(want), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(storedNames(), without(everything(), c.gone));
    // The four items that SetUp stores with a key pair. Each pair must go exactly when its
    // certificate goes, so the pairs of certificates that stay are checked too.
    for (const char* n : {"diag", "csr", "time", "diag2"}) {
        const bool goes = std::find(c.gone.begin(), c.gone.end(), n) != c.gone.end();
        EXPECT_EQ(hasKeyPair(n), !goes) << n;
    }
    // One call clears the integrity result once, however many identifiers it was given and however
    // many rows went.
    EXPECT_EQ(integrityResets, 1);
}

// The name function replaces the default numbering, so a failing case can be read from the test's
// name.
INSTANTIATE_TEST_SUITE_P(ByIdentifiers, DeletionCases, ::testing::ValuesIn(kDeletionCases), deletionCaseName);

// A certificate may hold a second key pair; both go with it. Only the first went before, and
// the second one's reference to the deleted row made the whole deletion fail and roll back.
TEST_F(DeleteEngineTest, EveryKeyPairOfADeletedCertificateGoesWithIt) {
    // Adds the second pair in a transaction that commits before the deletion, so the engine meets
    // it as a stored row.
    inTransaction([&](const UserPtr& user) {
        const auto diag = *certificates->findCertificate(ids["diag"]);
        auto bytes = forge::pkcs8Of(forge::newKey());
        // The private key comes from a fresh key while the public key is the certificate's own.
        // The halves need not match here, since the deletion is only expected to follow the pair's
        // reference to diag.
        auto second = std::make_shared<users::UserKeyPair>(
            diag->x509.subjectPublicKey.value_or(""),
            userCrypto.encodePrivateKeyUsingContainerKey(session.containerKey, bytes), user, diag);
        db::EntityManager::of(*transactions->current()).persist(second, db::entityMeta<users::UserKeyPair>());
        return 0;
    });
    // Guards the set-up: with one pair stored, the checks below would pass without testing
    // anything new.
    ASSERT_EQ(count("SELECT count(*) FROM R_KEY_STORE WHERE R_CERTIFICATE = ?1", {db::Value(ids["diag"])}),
              2);

    EXPECT_NO_THROW(deleteNamed({"diag"}));
    EXPECT_FALSE(stored("diag"));
    EXPECT_FALSE(hasKeyPair("diag"));
    EXPECT_TRUE(hasKeyPair("csr")) << "the pairs of other certificates stay";
}

// A deletion reads the key pairs of the deleted certificates alone, through the key store's
// index on their certificate: reading every pair of the user (each loading its certificate) for
// every deleted certificate made the updates' deletions grow with the square of the store.
TEST_F(DeleteEngineTest, KeyPairsAreFoundThroughTheirCertificatesIndex) {
    {
        // The flag is switched under the lock, both here and after the deletion.
        std::lock_guard lock(statementsLock);
        recordStatements = true;
    }
    inTransaction([&](const UserPtr& user) {
        // Two certificates with a key pair each, so the lookup has more than one pair to find
        // while time and diag2 keep theirs.
        engine->deleteCertificates(namesOf({"diag", "csr"}));
        EXPECT_FALSE(user->keyPairsLoaded()) << "the user's list of key pairs is not read";
        return 0;
    });
    {
        // Recording ends before the hasKeyPair calls below. They also select from R_KEY_STORE and
        // would match the filter that picks the engine's statements.
        std::lock_guard lock(statementsLock);
        recordStatements = false;
    }
    EXPECT_FALSE(hasKeyPair("diag"));
    EXPECT_FALSE(hasKeyPair("csr"));
    EXPECT_TRUE(hasKeyPair("time"));
    EXPECT_TRUE(hasKeyPair("diag2"));
    int examined = 0;
    for (const auto& sql : statements) {
        // Keeps statements that begin with SELECT and read from the key store. The deletes are
        // skipped, because the question is how the pairs are found.
        if (sql.find("FROM R_KEY_STORE") == std::string::npos || sql.find("SELECT") != 0) continue;
        ++examined;
        auto lease = database->acquire();
        // SQLite describes its plan without running the statement, so the recorded parameters need
        // not be bound. The readable description of each step is in column 3, counted from 0.
        auto explain = lease->prepare("EXPLAIN QUERY PLAN " + sql);
        std::string plan;
        while (explain.step()) plan += explain.getText(3) + "; ";
        EXPECT_NE(plan.find("USING INDEX R_KEY_STORE_CERTIFICATE_INDEX"), std::string::npos)
            << sql << "\n  plan: " << plan;
    }
    // Without this the loop would also pass if no matching statement had been recorded.
    EXPECT_GE(examined, 1);
}

// Entities loaded before a deletion must show its effect within the same transaction, without
// being read again.
TEST_F(DeleteEngineTest, TheLoadedTreeIsKeptInStep) {
    inTransaction([&](const UserPtr& user) {
        // The lists of children, packages and key pairs are read before the deletion, so that the
        // later checks look at lists already in memory.
        auto backendRecord = *certificates->findCertificate(ids["backend"]);
        auto diagRecord = *certificates->findCertificate(ids["diag"]);
        const auto pairsBefore = user->getKeyPairs().size();
        EXPECT_EQ(diagRecord->getEtmRootReplacementPackageList().size(), 1u);
        EXPECT_EQ(backendRecord->getChildren().size(), 6u);

        engine->deleteCertificates(namesOf({"diag"}));
        for (const auto& child : backendRecord->getChildren())
            EXPECT_NE(nameOf(child->getEntityId()), "diag");
        // The backend starts with six children: diag, ecu, vsm, csr, time and imported. Losing
        // diag leaves five; enh and the package hung under diag and never counted here.
        EXPECT_EQ(backendRecord->getChildren().size(), 5u);
        EXPECT_TRUE(diagRecord->getEtmRootReplacementPackageList().empty());
        // One pair fewer although two certificates went, because enh has no key pair.
        EXPECT_EQ(user->getKeyPairs().size(), pairsBefore - 1);

        // A second deletion in the same transaction, working on the tree that the first one has
        // already changed.
        engine->deleteCertificates(namesOf({"root"}));
        EXPECT_TRUE(user->getCertificates().empty());
        EXPECT_TRUE(user->getKeyPairs().empty());
        return 0;
    });
    // The user's list must be empty in the database too, not just in memory. After this, the two
    // items of other-user are all that is stored.
    EXPECT_EQ(count("SELECT count(*) FROM R_USER_CERTIFICATES WHERE USER_F_ID = ?1", {db::Value(userId)}), 0);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"otherPackage", "otherRoot"}));
}

// A replacement package, an issued certificate and a signing request fill different fields of the
// same summary type.
TEST_F(DeleteEngineTest, SummariesOfTheThreeForms) {
    // csr lies under backend but is listed as well, so it has a summary of its own and the total
    // is three.
    const auto summaries = deleteNamed({"package", "backend", "csr"});
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(nameOf(summaries[0].certificateId), "package");
    EXPECT_TRUE(summaries[0].isCertificate);
    EXPECT_EQ(summaries[0].certificateType, CertificateType::ETM_RRP);
    EXPECT_FALSE(summaries[0].serialNo);

    // Built again from the forged certificate, since the stored row is gone. The ZK number and the
    // timestamp are compared with literals because SetUp put them on the stored row only.
    const auto backendRecord = record(backend);
    // The package is fixed at index 0; the other two may come in either order, so each is
    // recognised by its id.
    for (std::size_t i = 1; i < 3; ++i) {
        const auto& s = summaries[i];
        if (nameOf(s.certificateId) == "backend") {
            EXPECT_TRUE(s.isCertificate);
            EXPECT_EQ(s.certificateType, CertificateType::BACKEND_CA_CERTIFICATE);
            EXPECT_EQ(s.serialNo, backendRecord->x509.serialNo);
            EXPECT_EQ(s.subjectKeyIdentifier, backendRecord->getSubjectKeyIdentifier());
            EXPECT_EQ(s.authKeyIdentifier, backendRecord->getAuthorityKeyIdentifier());
            EXPECT_EQ(s.zkNo, "ZK-7");
            EXPECT_EQ(s.ecuPackageTs, "1700000000000");
            EXPECT_FALSE(s.publicKey);
        } else {
            EXPECT_EQ(nameOf(s.certificateId), "csr");
            EXPECT_FALSE(s.isCertificate);
            EXPECT_EQ(s.certificateType, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
            // The request in the fixture has no authority key identifier of its own; the value is
            // the subject key identifier of the backend above it.
            EXPECT_EQ(s.authKeyIdentifier, backendRecord->getSubjectKeyIdentifier()) << "the parent's key";
            EXPECT_TRUE(s.publicKey);
            EXPECT_FALSE(s.serialNo);
        }
    }
}

// Each refusal must write its audit record and leave the store untouched, even when a valid
// identifier comes first in the list.
TEST_F(DeleteEngineTest, RefusalsChangeNothing) {
    struct Case {
        const char* why;
        std::vector<std::string> ids;
        std::string code;     // audit record written
        std::string message;  // part of the error text
    };
    // Put in front of the bad identifier in two cases, so that something could have been deleted
    // before the refusal.
    const auto diagId = ids["diag"];
    const std::vector<Case> cases{
        {"an identifier that is no UUID, before anything else", {diagId, "abc"}, "000188X", "abc"},
        {"an identifier that names nothing", {NOBODY}, "000466", "no certificate matching"},
        {"another user's package counts as not found",
         {ids["otherPackage"]},
         "000466",
         "no certificate matching"},
        {"another user's certificate rolls back the whole call",
         {diagId, ids["otherRoot"]},
         "000104X",
         "does not exist in current user-specific certificate store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case counts its own records; without this, earlier cases would add to the count.
        logger.clear();
        try {
            inTransaction([&](const UserPtr&) { return engine->deleteCertificates(c.ids); });
            // Reached only if the engine did not throw. An exception outside the KAVROException
            // family is not caught below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const common::control::KAVROException& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        EXPECT_EQ(logger.withCode(c.code).size(), 1u);
        // Read after the transaction has ended, so this shows that the rollback reached the
        // database.
        EXPECT_EQ(storedNames(), everything());
    }
    // Types of the errors.
    EXPECT_THROW(
        inTransaction([&](const UserPtr&) { return engine->deleteCertificates({std::string("abc")}); }),
        common::control::InvalidInputException);
    // A well-formed but unknown identifier has its own exception type, distinct from that of the
    // malformed one above.
    EXPECT_THROW(inTransaction([&](const UserPtr&) { return engine->deleteCertificates({NOBODY}); }),
                 entity::CertificateNotFoundException);
    EXPECT_THROW(deleteNamed({"otherRoot"}), common::control::KAVROCertificateException);
    // The last case of the loop wrote this code too, so the newest record is taken rather than a
    // count.
    EXPECT_EQ(logger.withCode("000104X").back().level, Level::WARNING);

    // The integrity result is cleared by a call that then fails, and the caller cannot keep what
    // the failed call had deleted.
    integrityResets = 0;
    // The caller swallows the engine's exception and returns normally, yet the transaction must
    // still fail: otherwise the deletion of diag would commit although the call as a whole was
    // refused.
    EXPECT_ANY_THROW(transactions->run([&] {
        // The transaction is opened directly here, so the session gets its user by hand, read
        // within this transaction.
        session.user = *users->findUserById(userId);
        try {
            engine->deleteCertificates(namesOf({"diag", "otherRoot"}));
        } catch (const common::control::KAVROCertificateException&) {
        }
        return 0;
    }));
    EXPECT_EQ(integrityResets, 1);
    EXPECT_TRUE(stored("diag"));
    // No transaction is running at this point. The engine demands one from its caller and does not
    // open its own in this form.
    EXPECT_THROW(engine->deleteCertificates(namesOf({"diag"})), db::TransactionRequiredException);
}

// The hook is called for both deletions, but only the one of ecu may reset the timestamp of the
// backend above it. vsm comes first in the list, so a reset wrongly caused by it would add
// records.
TEST_F(DeleteEngineTest, TheNonVsmHookResetsTheBackendsEcuPackageTimestamp) {
    DeleteCertificateNonVSMHook hook(logger);
    const auto rows = inTransaction([&](const UserPtr&) {
        return engine->deleteCertificatesAdditionalLogging(namesOf({"vsm", "ecu"}), hook);
    });
    ASSERT_EQ(rows.size(), 2u);
    // The one reset writes two records: first the old value at FINE, then the reason at INFO. Two
    // resets would give four.
    const auto reset = logger.withCode("000623");
    ASSERT_EQ(reset.size(), 2u) << "the VSM certificate leaves the timestamp alone";
    EXPECT_EQ(reset[0].level, Level::FINE);
    EXPECT_EQ(reset[0].message, "Backend with SKI " + *record(backend)->getSubjectKeyIdentifier() +
                                    " had the ECU Package Ts: 1700000000000 before reset");
    EXPECT_EQ(reset[1].level, Level::INFO);
    EXPECT_EQ(
        reset[1].message,
        "Deletion of NON-VSM ECU certificate triggered ECU Package timestamp reset for backend with SKI " +
            *record(backend)->getSubjectKeyIdentifier());
    EXPECT_EQ(reset[0].className, "DeleteCertificateNonVSMHook");
    // The column is read from the committed row and must have no value, so the reset has to be
    // saved along with the deletion.
    EXPECT_FALSE(
        column("SELECT F_ECU_PACKAGE_TS FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(ids["backend"])}));
    // One record for each requested identifier, apart from those the hook writes.
    EXPECT_EQ(logger.withCode("000179").size(), 2u);
}

// The counterpart with vsm alone: no reset is recorded and the stored timestamp keeps the value
// from SetUp.
TEST_F(DeleteEngineTest, AVsmEcuCertificateLeavesTheTimestampAlone) {
    DeleteCertificateNonVSMHook hook(logger);
    inTransaction(
        [&](const UserPtr&) { return engine->deleteCertificatesAdditionalLogging(namesOf({"vsm"}), hook); });
    EXPECT_TRUE(logger.withCode("000623").empty());
    EXPECT_EQ(
        column("SELECT F_ECU_PACKAGE_TS FROM R_CERTIFICATE WHERE F_ID = ?1", {db::Value(ids["backend"])}),
        "1700000000000");
}

// An unknown identifier beside a stored one gives a failure row instead of an exception, and the
// stored one is still deleted. Rows and records follow the order of the request.
TEST_F(DeleteEngineTest, TheLoggingFormReportsEveryIdentifier) {
    const auto rows = inTransaction([&](const UserPtr&) {
        return engine->deleteCertificatesAdditionalLogging({ids["time"], NOBODY});
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].isSuccess);
    EXPECT_EQ(rows[0].certificateId, ids["time"]);
    EXPECT_EQ(rows[0].zkNo, "ZK-7") << "of the backend above";
    EXPECT_EQ(rows[0].backendEcuPackageTs, "1700000000000");
    // The success text is checked in two parts, leaving open what stands between the id and the ZK
    // number.
    EXPECT_THAT(*rows[0].message, HasSubstr("Certificate of type Time Certificate with id: " + ids["time"]));
    EXPECT_THAT(*rows[0].message, HasSubstr(" and ZK Number: ZK-7 removed by user action."));
    EXPECT_FALSE(rows[1].isSuccess);
    EXPECT_EQ(rows[1].certificateId, NOBODY);
    EXPECT_EQ(rows[1].message, std::string("The certificate with ID: ") + NOBODY +
                                   " does not exist in current user-specific certificate store.");
    const auto records = logger.withCode("000179");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, rows[0].message);
    EXPECT_EQ(records[1].message, rows[1].message);
    EXPECT_EQ(records[1].className, "DeleteCertificatesEngine");
    EXPECT_FALSE(stored("time"));

    // None of them exists: the call fails and no row is logged.
    logger.clear();
    EXPECT_THROW(
        inTransaction([&](const UserPtr&) { return engine->deleteCertificatesAdditionalLogging({NOBODY}); }),
        entity::CertificateNotFoundException);
    EXPECT_TRUE(logger.withCode("000179").empty());
}

// The request form works either on a list of certificates handed in by the caller or on pairs of
// authority key identifier and serial number.
TEST_F(DeleteEngineTest, TheDeleteRequestByAllOrByPairs) {
    // All: a signing request gets a certificate row too.
    auto rows = inTransaction([&](const UserPtr&) {
        entity::DeleteCertificates request;
        request.all = true;
        // The engine deletes what this list holds, not the user's whole store: diag is not in it
        // and is still there for the pairs further down.
        std::vector<entity::CertificatePtr> list{*certificates->findCertificate(ids["csr"]),
                                                 *certificates->findCertificate(ids["imported"])};
        NoHook none;
        return engine->deleteCertificates(request, list, none);
    });
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_TRUE(row.isSuccess);
        EXPECT_THAT(*row.message, ::testing::StartsWith("Certificate of type "));
    }
    // This form records its rows under 000171, where the form by identifiers uses 000179.
    EXPECT_EQ(logger.withCode("000171").size(), 2u);
    EXPECT_FALSE(stored("csr"));

    // Pairs: one matches, one does not; the failure row holds the searched values as hex.
    logger.clear();
    // The identifier of a newly made key, so no stored certificate should match it.
    const auto aki = common::control::base64::encode(forge::newKey().keyIdentifier);
    rows = inTransaction([&](const UserPtr&) {
        auto diagStored = *certificates->findCertificate(ids["diag"]);
        entity::DeleteCertificates request;
        request.pairs = std::vector<entity::DeleteCertificateModel>{
            {base64OfHex(diagStored->getAuthorityKeyIdentifier()), base64OfHex(diagStored->x509.serialNo)},
            {aki, common::control::base64::encode(common::control::Bytes{0x00, 0x7f})}};
        NoHook none;
        return engine->deleteCertificates(request, {}, none);
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].isSuccess);
    EXPECT_EQ(rows[0].certificateId, ids["diag"]);
    EXPECT_FALSE(rows[1].isSuccess);
    EXPECT_EQ(rows[1].authKeyIdentifier, common::control::hex::base64ToHex(aki));
    EXPECT_EQ(rows[1].serialNo, "00-7F");
    EXPECT_THAT(*rows[1].message, HasSubstr("and serial number: 00-7F does not exist"));
    EXPECT_EQ(logger.withCode("000171").size(), 2u);
    EXPECT_FALSE(stored("diag"));
    // enh matched no pair; it goes because it lies under diag, and it gets no row of its own.
    EXPECT_FALSE(stored("enh"));

    // Nothing to delete: 000467 for all, 000468 for pairs; no pairs at all is a bad request.
    const auto fails = [&](entity::DeleteCertificates request) {
        inTransaction([&](const UserPtr&) {
            NoHook none;
            return engine->deleteCertificates(request, {}, none);
        });
    };
    entity::DeleteCertificates all;
    all.all = true;
    EXPECT_THROW(fails(all), entity::CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000467").size(), 1u);
    entity::DeleteCertificates unmatched;
    unmatched.pairs = std::vector<entity::DeleteCertificateModel>{
        {aki, common::control::base64::encode(common::control::Bytes{0x01})}};
    EXPECT_THROW(fails(unmatched), entity::CertificateNotFoundException);
    EXPECT_EQ(logger.withCode("000468").size(), 1u);
    // A default request sets neither all nor pairs, which is an input error rather than a search
    // without result.
    EXPECT_THROW(fails(entity::DeleteCertificates{}), common::control::InvalidInputException);
}

// The import's form returns nothing to check, so the outcome is read from the store and the log.
TEST_F(DeleteEngineTest, ReplacedCertificatesOfAnImportGoWithoutChecks) {
    inTransaction([&](const UserPtr&) {
        engine->deleteInclCertificates(namesOf({"diag", "ecu"}));
        return 0;
    });
    EXPECT_EQ(storedNames(), without(everything(), {"diag", "enh", "package", "ecu"}));
    EXPECT_FALSE(hasKeyPair("diag"));
    const auto records = logger.withCode("000120");
    // Four items go but two records are written, one for each listed certificate; enh and the
    // package go along unrecorded.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].className, "CertificatesService");
    EXPECT_THAT(records[0].message, HasSubstr("removed during import."));
    EXPECT_EQ(integrityResets, 1);
}

// Goes through three ways to delete packages, by inactive entry, by absence from the catalogue and
// by holder. The steps build on each other, so their order matters.
TEST_F(DeleteEngineTest, ReplacementPackagesAfterTheCatalogue) {
    // Only active entries: nothing happens, nothing is logged.
    inTransaction([&](const UserPtr&) {
        engine->deleteInactiveRRPs({{std::string("cat-1"), true}});
        return 0;
    });
    EXPECT_TRUE(stored("package"));
    EXPECT_TRUE(logger.withCode("000723").empty());

    // An inactive entry: the current user's packages of it go, another user's stay and are not named.
    inTransaction([&](const UserPtr& user) {
        // Stored for the next step and not entered in ids, so it is followed by row count and
        // message instead of by name. Being cat-2, it must survive this call.
        storePackage(user, *certificates->findCertificate(ids["diag2"]), "cat-2");
        // cat-3 matches no package and must not appear in the message. The package of other-user
        // is cat-1 as well, so only its owner keeps it from going.
        engine->deleteInactiveRRPs({{std::string("cat-1"), false}, {std::string("cat-3"), false}});
        return 0;
    });
    EXPECT_FALSE(stored("package"));
    EXPECT_TRUE(stored("otherPackage"));
    ASSERT_EQ(logger.withCode("000723").size(), 1u);
    EXPECT_EQ(logger.withCode("000723")[0].message,
              "Deleting inactive RRPs with catalogue id: [cat-1] which are already present in DB... ");

    // An empty catalogue: every package of the user, one record each.
    logger.clear();
    inTransaction([&](const UserPtr&) {
        engine->deleteMissingRRPs({});
        return 0;
    });
    // The cat-2 package was the last one of this user, so an empty catalogue leaves none and
    // writes a single record.
    EXPECT_EQ(count("SELECT count(*) FROM R_ECUTM_RRP WHERE F_USER_ID = ?1", {db::Value(userId)}), 0);
    EXPECT_TRUE(stored("otherPackage"));
    ASSERT_EQ(logger.withCode("000722").size(), 1u);
    EXPECT_EQ(logger.withCode("000722")[0].message,
              "RRP not present in PKI RRP catalogue anymore. Deleting RRP with catalogue id: cat-2... ");

    // By holder: the user's packages under the listed certificates.
    inTransaction([&](const UserPtr& user) {
        // Both packages have the same catalogue id, so only the holder can decide which one goes.
        ids["p3"] = storePackage(user, *certificates->findCertificate(ids["diag"]), "cat-4");
        ids["p4"] = storePackage(user, *certificates->findCertificate(ids["diag2"]), "cat-4");
        return 0;
    });
    inTransaction([&](const UserPtr&) {
        engine->deleteBatchUpdatedHolderETMRRP({ids["diag"]});
        return 0;
    });
    EXPECT_FALSE(stored("p3"));
    EXPECT_TRUE(stored("p4"));
}

// One form commits by itself; the other works inside the transaction of its caller.
TEST_F(DeleteEngineTest, TransactionsOfTheirOwnOrJoined) {
    // Its own transaction, which commits without the caller, for the given session's user.
    struct LoadingSession : ChainSession {
        users::UserRepository* users = nullptr;
        std::string id;
        // Reads the user at each call, so the entity belongs to the transaction the engine has
        // just opened and not to an earlier one.
        UserPtr getCurrentUser() override { return *users->findUserById(id); }
        // The deletion has to manage without a container key: it removes key pairs and has no need
        // to open them.
        std::optional<common::control::Secret> getContainerKey() override { return std::nullopt; }
    } own;
    own.users = users.get();
    own.id = userId;
    // Called with no transaction around it, so the row can only be gone below if the engine opened
    // and committed one.
    const auto summaries = engine->deleteCertificatesWithNewTransaction(namesOf({"time"}), own);
    EXPECT_EQ(summaries.size(), 1u);
    EXPECT_FALSE(stored("time"));
    // Required: joins the running one.
    inTransaction(
        [&](const UserPtr&) { return engine->deleteCertificatesDuringImport(namesOf({"imported"})); });
    EXPECT_FALSE(stored("imported"));
}

}  // namespace
}  // namespace mervane::certificates::control::chain::testing
