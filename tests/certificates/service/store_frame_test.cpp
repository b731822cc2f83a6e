/*
 * Checks the groundwork of a certificate service: its settings, store lookups and listings,
 * session checks, error builders, number pattern and asynchronous waits. The tests drive the
 * service that the fixture holds and judge it by return values, by the exceptions thrown and by
 * the records the logger captured. Table-driven tests put each case's reason in the failure trace,
 * and where they count records they clear the logger first, so a count belongs to one case. Tests
 * that need other settings or another transaction manager build a service anew before they look at
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/service/store_components.hpp"
#include "common/control/logging_context.hpp"
#include "db/persistence_exception.hpp"
#include "service_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

using common::control::InvalidInputException;
using common::control::KAVROCertificateException;
using common::control::KAVROException;

class ServiceFrameTest : public ServiceFixture {};

// The message and type of what a call throws, or "" when it throws nothing.
template <class F>
std::string failureOf(F&& call) {
    // The type name comes from the caught object, so a derived exception reports its own class
    // even though the handler names a base. The first handler has to stay first to read the text
    // through getMessage. Something thrown that fits neither handler leaves this function.
    try {
        call();
    } catch (const KAVROException& e) {
        return std::string(typeid(e).name()) + ": " + e.getMessage();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return "";
}

// Builds the expected text in the shape failureOf returns. What typeid gives as a name differs
// between compilers, so both sides derive it from the type and no test spells it out.
template <class E>
std::string named(const std::string& message) {
    return std::string(typeid(E).name()) + ": " + message;
}

TEST_F(ServiceFrameTest, SettingsAreReadOnceWithTheirBuiltInValues) {
    struct Case {
        const char* why;
        mervane::testing::SettingsTable overrides;
        bool chainExchange;
        std::vector<std::string> excluded;
        std::string qualifier;
    };
    // The second case turns "TRUE" into true and splits the roles at the comma alone: "Supplier,
    // Production" gives "Supplier" and " Production", the latter eleven characters long with its
    // leading blank.
    const std::vector<Case> cases = {
        {"built-in values", {}, false, {"Supplier", "Development ENHANCED"}, "Test"},
        {"chain exchange in any case, entries not trimmed, production",
         {{"feature.certificate.chain.exchange", "TRUE"},
          {"EXCLUDED_CENTRAL_AUTH_ROLES", "Supplier, Production"},
          {"qualifier", "Production"}},
         true,
         {"Supplier", " Production"},
         "Production"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The settings are taken when the service is built, so each case needs a new service
        // before its values can be compared.
        restartWith(c.overrides);
        EXPECT_EQ(service->settings.certificateChainFeatureEnabled, c.chainExchange);
        EXPECT_EQ(service->settings.excludedRolesForCentralAuth, c.excluded);
        EXPECT_EQ(service->settings.prodQualifierValue, c.qualifier);
    }
}

TEST_F(ServiceFrameTest, LookupByIdentifierSeesOnlyTheCurrentUsersStore) {
    const auto own = storeTree(defaultUser, "Own");
    const auto other = storeTree(userNamed("bob"), "Bob");
    const std::string missing = "0f0e0d0c-0b0a-4909-8807-060504030201";
    const std::string notFound = named<KAVROCertificateException>("Certificate does not exist.");
    struct Case {
        const char* why;
        std::optional<std::string> id;
        std::string failure;  // "" when found
        // Whether a 000188X record is expected. Malformed and absent identifiers leave one; a
        // well-formed identifier that finds nothing fails without it.
        bool record000188;
    };
    // Another user's certificate and a missing one expect the same type and text, so a caller
    // cannot tell from the answer which of the two it met.
    const std::vector<Case> cases = {
        {"own certificate", own.diagId, "", false},
        {"another user's certificate is as unknown as a missing one", other.diagId, notFound, false},
        {"well-formed identifier of no certificate", missing, notFound, false},
        {"not a UUID, refused before any query", std::string("12345"),
         named<InvalidInputException>("Invalid format for the given ID: 12345."), true},
        {"absent identifier", std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        CertificatePtr found;
        const std::string failure = failureOf([&] { found = service->store.getRequestedCertificate(c.id); });
        // An empty expected failure has two readings. With an identifier the lookup must succeed;
        // without one it must throw, and only the fact of a failure is checked, not its text.
        if (c.id && c.failure.empty()) {
            EXPECT_EQ(failure, "");
            // Stops the test on a null result, because the next line dereferences it.
            ASSERT_TRUE(found);
            EXPECT_EQ(found->getEntityId(), c.id);
        } else if (!c.failure.empty()) {
            // Compares only as many characters as the expectation has, so the real message may go
            // on after them.
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        } else {
            EXPECT_NE(failure, "");
        }
        EXPECT_EQ(logger.withCode("000188X").size(), c.record000188 ? 1u : 0u);
    }
}

TEST_F(ServiceFrameTest, GetCertificateLogsItsRetrievalAfterTheLookup) {
    const auto own = storeTree(defaultUser, "Own");
    const auto other = storeTree(userNamed("bob"), "Bob");
    EXPECT_EQ(service->listing.getCertificate(own.rootId)->getEntityId(), own.rootId);
    ASSERT_EQ(logger.withCode("000044").size(), 1u);
    EXPECT_EQ(logger.withCode("000044")[0].className, "CertificatesService");
    // The logger is not cleared in between, so a count that stays at one shows that the failed
    // lookup added no retrieval record.
    EXPECT_THROW(service->listing.getCertificate(other.rootId), KAVROCertificateException);
    EXPECT_EQ(logger.withCode("000044").size(), 1u);
}

TEST_F(ServiceFrameTest, TheParentFilterNarrowsOnlyToAParentOfTheUsersOwnStore) {
    const auto own = storeTree(defaultUser, "Own");
    const auto other = storeTree(userNamed("bob"), "Bob");
    // Lists the user's certificates under an optional parent and returns their subjects. The map
    // is built anew for each call because the listing writes a "user" entry into it; without a
    // parent the key stays absent instead of holding an empty value.
    auto subjectsFor = [&](const std::optional<std::string>& parent) {
        repository::FilterMap filters;
        if (parent) filters["parent"] = std::make_shared<repository::FilterObject>(true, *parent);
        std::set<std::string> subjects;
        // A step of the table's listing: it runs in the caller's transaction.
        const auto rows =
            transactions->run([&] { return service->store.getCertificateCurrentUser(filters, 0, -1); });
        for (const auto& row : rows) subjects.insert(row->x509.subject.value_or(""));
        EXPECT_EQ(filters.count("user"), 1u) << "the caller's map gets the user entry";
        return subjects;
    };
    const std::set<std::string> all = {"CN=Own Root", "CN=Own Backend", "CN=Own Diag"};
    EXPECT_EQ(subjectsFor(std::nullopt), all);
    // Narrowing yields what hangs below the parent and not the parent itself: the backend's
    // identifier returns the diagnostic certificate alone.
    EXPECT_EQ(subjectsFor(own.backendId), std::set<std::string>{"CN=Own Diag"});
    EXPECT_EQ(subjectsFor(std::string("0f0e0d0c-0b0a-4909-8807-060504030201")), all)
        << "a parent naming no certificate is dropped";
    EXPECT_EQ(subjectsFor(other.backendId), all) << "another user's parent is dropped, not followed";
}

TEST_F(ServiceFrameTest, TheCompleteListMarksEcuCertificatesByTheirKeyPairAndOnlyThose) {
    const auto tree = storeTree(defaultUser, "Own");
    auto ecuOptions = forge::forRole(forge::Role::ECU, &tree.backend);
    ecuOptions.subject = "CN=Keyed ECU";
    const auto keyed = forge::forgeX509(ecuOptions);
    // The same options are reused for a second ECU certificate below the same backend. Subject and
    // serial both change, so the two differ in more than their keys.
    ecuOptions.subject = "CN=Bare ECU";
    ecuOptions.serial = {0x02};
    const auto bare = forge::forgeX509(ecuOptions);
    const std::string keyedId = store(keyed, defaultUser, tree.backendId);
    store(bare, defaultUser, tree.backendId);
    // This is the difference the flag depends on: the ECU certificate with a stored key pair must
    // come out as false, the one without as true.
    storeKeyPair(keyedId, defaultUser, keyed);
    store(forge::forgeX509(forge::forRole(forge::Role::ROOT_CA)), userNamed("bob"));

    // The value is optional so that a flag never set can be told apart from one set to false.
    std::map<std::string, std::optional<bool>> vsm;
    std::map<std::string, bool> children;
    std::map<std::string, std::optional<std::string>> colour;
    for (const auto& row : service->listing.getCertificatesCurrentUser()) {
        const std::string subject = row->x509.subject.value_or("");
        vsm[subject] = row->display.forVsmSimulation;
        children[subject] = row->hasChildren();
        colour[subject] = row->display.validityStrengthColor;
    }
    // Three certificates of the tree plus two ECU ones make five; bob's root must not count. The
    // check has to come before the lookups below: operator[] adds an empty entry for a missing
    // subject, which would pass for an unset flag or for no children.
    ASSERT_EQ(vsm.size(), 5u) << "only the current user's certificates";
    EXPECT_EQ(vsm["CN=Keyed ECU"], std::optional<bool>(false));
    EXPECT_EQ(vsm["CN=Bare ECU"], std::optional<bool>(true));
    EXPECT_EQ(vsm["CN=Own Diag"], std::nullopt) << "other types keep the flag untouched";
    EXPECT_TRUE(children["CN=Own Backend"]);
    EXPECT_FALSE(children["CN=Own Diag"]);
    EXPECT_EQ(colour["CN=Own Root"], std::optional<std::string>("green"));
}

TEST_F(ServiceFrameTest, OfflineChecksFollowTheSessionsUserAndTokens) {
    EXPECT_NO_THROW(service->store.checkDefaultUser());
    EXPECT_EQ(service->store.composeMessageForCurrentUser(), "default user");
    struct Case {
        const char* why;
        std::optional<std::string> clientId;
        bool refused;
    };
    // Without a token only the exact client id is refused. A missing, empty, different or
    // differently cased id gets false as an answer and no exception.
    const std::vector<Case> cases = {
        {"no client id", std::nullopt, false},
        {"empty client id", std::string(), false},
        {"another client", std::string("DiagTool"), false},
        {"the browser's client id in another case", std::string("mervaneclient"), false},
        {"the browser's client id", std::string("MervaneClient"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        if (c.refused) {
            // Caught by hand because the message and its key are checked too. The failure after
            // the call is reached only if nothing was thrown.
            try {
                service->store.hasToken(c.clientId);
                ADD_FAILURE() << "no refusal";
            } catch (const KAVROCertificateException& e) {
                EXPECT_EQ(
                    e.getMessage(),
                    "No authorization token found! Please authorize Mervane using login functionality in "
                    "Mervane UI.");
                EXPECT_EQ(e.getMessageKey(), std::optional<std::string>("noAuthorizationTokenFound"));
            }
            ASSERT_EQ(logger.withCode("000010X").size(), 1u);
            EXPECT_EQ(logger.withCode("000010X")[0].className, "KAVROCertificateException");
        } else {
            EXPECT_FALSE(service->store.hasToken(c.clientId));
            EXPECT_TRUE(logger.withCode("000010X").empty());
        }
    }
    // With a token in the session, the client id refused above is accepted.
    session->setToken(std::string("access"));
    EXPECT_TRUE(service->store.hasToken(std::string("MervaneClient")));

    // Switching the user comes last, since the checks above rely on the default user's session.
    loginAs("alice");
    EXPECT_EQ(service->store.composeMessageForCurrentUser(), "alice");
    logger.clear();
    try {
        service->store.checkDefaultUser();
        ADD_FAILURE() << "a registered user passed";
    } catch (const KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessage(), "Default user not logged in.");
    }
    ASSERT_EQ(logger.withCode("000174X").size(), 1u);
    EXPECT_EQ(logger.withCode("000174X")[0].level, common::control::Level::WARNING);
}

TEST_F(ServiceFrameTest, Base64ToHexRefusesTextThatIsNoBase64) {
    // Each Base64 character carries six bits: A, Q, L and / are 0, 16, 11 and 63, together 24
    // bits, which regroup into the bytes 01, 02 and FF.
    EXPECT_EQ(service->errors.convertFromBase64ToHex("AQL/"), "01-02-FF");
    EXPECT_THROW(service->errors.convertFromBase64ToHex("not base64!"), InvalidInputException);
    ASSERT_EQ(logger.withCode("000195X").size(), 1u);
    EXPECT_EQ(logger.withCode("000195X")[0].message, "The input is not Base64 encoded.");
}

TEST_F(ServiceFrameTest, ErrorBuildersGiveTheirTextsAndRecords) {
    // This builder logs and hands the exception back without throwing it; the handle method
    // further down throws.
    const auto notFound = service->errors.getAndLogCertificateNotFound();
    EXPECT_EQ(notFound.getMessage(), "Could not find Diagnostic Authentication certificate.");
    ASSERT_EQ(logger.withCode("000068X").size(), 1u);
    EXPECT_EQ(logger.withCode("000068X")[0].className, "CertificateNotFoundException");

    EXPECT_THROW(service->errors.handleCertificateNotFoundException(), entity::CertificateNotFoundException);

    // The download error is turned into another exception. Status 403 selects the sentence about
    // permissions, the given type name "Time" appears twice in the text, and the original message
    // and status are kept, the status as text.
    try {
        service->errors.logCertificateNotFoundOnDownloadException(
            integration::DownloadRightsException("forbidden", 403), "Time");
        ADD_FAILURE() << "not raised";
    } catch (const integration::CertificateNotFoundOnDownloadException& e) {
        EXPECT_EQ(e.getMessage(),
                  "No Time certificate was found matching the filter criteria.Reason: The user does not have "
                  "permissions to download the Time certificate.");
        EXPECT_EQ(e.getPkiErrorMessage(), "forbidden");
        EXPECT_EQ(e.getPkiStatusCode(), "403");
    }
    // Must hold before back() is called, which is undefined on an empty container.
    ASSERT_FALSE(logger.fileOnly().empty());
    EXPECT_EQ(logger.fileOnly().back().level, common::control::Level::FINEST);

    EXPECT_THROW(
        service->errors.logCertificateNotFoundException(common::control::Level::SEVERE, "gone", "000123X"),
        entity::CertificateNotFoundException);
    ASSERT_EQ(logger.withCode("000123X").size(), 1u);
    EXPECT_EQ(logger.withCode("000123X")[0].className, "MervaneCertificatesService");
}

TEST_F(ServiceFrameTest, BuildingTheServiceInstallsTheZkNumberPatternOfTheSettings) {
    // The fixture's service was built with the built-in settings: ten digits only, also for the
    // import's friendly names, which test with the same validator.
    EXPECT_EQ(&certificates->zkNumbers, &zkNumbers);
    EXPECT_TRUE(certificates->zkNumbers.isZkNo("1234567890"));
    EXPECT_FALSE(certificates->zkNumbers.isZkNo("A1234567890"));

    struct Case {
        const char* why;
        mervane::testing::SettingsTable overrides;
        std::string pattern;
        bool leadingA;
    };
    // A validator starts with a pattern that allows a leading A. The built-in setting replaces it,
    // so A1234567890 fails; an empty setting leaves it in place, so the same number passes.
    const std::vector<Case> cases = {
        {"the built-in value", {}, "^\\d{10}$", false},
        {"a setting without value keeps the pattern held so far",
         {{"zk.no.regexp", ""}},
         "^A?\\d{10}$",
         true},
        {"an own pattern", {{"zk.no.regexp", "^Z\\d{4}$"}}, "^Z\\d{4}$", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        restartWith(c.overrides);
        // Building a service writes into the validator it is given. A reused one would carry the
        // previous case's pattern into the case with the empty setting.
        provider::pkcs12::ZkNoValidator fresh;
        auto built = makeService(*transactions, fresh);
        EXPECT_EQ(fresh.pattern(), c.pattern);
        EXPECT_EQ(fresh.isZkNo("A1234567890"), c.leadingA);
    }
    // A pattern that does not compile stops the service's creation and changes nothing.
    properties["zk.no.regexp"] = "^(\\d{10}$";
    provider::pkcs12::ZkNoValidator fresh;
    EXPECT_THROW(makeService(*transactions, fresh), common::control::MervaneConfigurationException);
    EXPECT_EQ(fresh.pattern(), "^A?\\d{10}$");
}

// ---- asynchronous work

MERVANE_KAVRO_ERROR(OwnError, KAVROException)

TEST_F(ServiceFrameTest, AsynchronousWorkRunsOutsideTheCallersTransactionWithItsLoggingContext) {
    common::control::LoggingContext::put("correlationId", "req-17");
    struct Seen {
        // Starts as true, the opposite of what is expected, so false can only come from the work
        // itself.
        bool inTransaction = true;
        std::optional<std::string> correlation;
        std::thread::id thread;
    };
    const Seen seen = service->frame.inTransaction([&] {
        EXPECT_TRUE(transactions->isActive());
        // The outer call opens a transaction on this thread, and the work reports what it sees on
        // its own: no active transaction, another thread id, yet the correlation id put in above.
        return service->frame.awaitAsync([transactions = transactions.get()] {
            return Seen{transactions->isActive(), common::control::LoggingContext::get("correlationId"),
                        std::this_thread::get_id()};
        });
    });
    EXPECT_FALSE(seen.inTransaction);
    EXPECT_EQ(seen.correlation, std::optional<std::string>("req-17"));
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    // Removes the entry so that it does not linger on this thread after the test.
    common::control::LoggingContext::clear();
}

TEST_F(ServiceFrameTest, AsynchronousFailuresAreMappedByWhetherTheyAreTheSystemsOwn) {
    struct Case {
        const char* why;
        std::function<int()> work;
        AsyncFailureKind kind;
        std::string failure;
        bool record000583;
    };
    // The kind matters only for foreign errors: Import turns them into an import error, Update
    // into an update error, both with the original text and a 000583 record. Own errors, and
    // foreign ones with an own error nested inside, pass through without a record.
    const std::vector<Case> cases = {
        {"own error passes unchanged (its answer, e.g. 404)",
         []() -> int { throw entity::CertificateNotFoundException(std::string("no such certificate")); },
         AsyncFailureKind::Import, named<entity::CertificateNotFoundException>("no such certificate"), false},
        {"a foreign error caused by an own one passes unchanged",
         []() -> int {
             // The inner error has to be in flight when throw_with_nested runs, since that call
             // captures the current exception. The thrown type is one the library creates, so this
             // case leaves the expected text empty and the check below searches for "outer".
             try {
                 throw OwnError(std::string("inner"));
             } catch (...) {
                 std::throw_with_nested(std::runtime_error("outer"));
             }
         },
         AsyncFailureKind::Import, "", false},
        {"foreign error becomes an import error", []() -> int { throw std::runtime_error("disk full"); },
         AsyncFailureKind::Import, named<entity::CertificatesImportException>("disk full"), true},
        {"foreign error of a download becomes an update error",
         []() -> int { throw std::runtime_error("socket closed"); }, AsyncFailureKind::Update,
         named<integration::CertificatesUpdateException>("socket closed"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logger.clear();
        const std::string failure = failureOf([&] { service->frame.awaitAsync(c.work, c.kind); });
        if (c.failure.empty())
            EXPECT_NE(failure.find("outer"), std::string::npos) << failure;
        else
            EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(logger.withCode("000583").size(), c.record000583 ? 1u : 0u);
    }
    EXPECT_EQ(service->frame.awaitAsync([] { return 41 + 1; }), 42);
}

TEST_F(ServiceFrameTest, AWaitThatCannotBeServedIsAnImportError) {
    // With the pool stopped the work cannot be served. This failure has its own record, 000584,
    // apart from that of work which ran and threw.
    pool->stop();
    EXPECT_THROW(service->frame.awaitAsync([] { return 1; }), entity::CertificatesImportException);
    EXPECT_EQ(logger.withCode("000584").size(), 1u);
}

TEST_F(ServiceFrameTest, TheWaitEndsWithTheCallersTransaction) {
    // A short transaction time-out: the wait gives up at its deadline, not when the work ends.
    auto shortTransactions =
        std::make_shared<db::TransactionManager>(database, clock, std::chrono::milliseconds(300));
    // Keeps the work blocked until the test lets it go, so a wait that returns earlier can only
    // have given up. The shared future is copied into the work.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto shortService = makeService(*shortTransactions, zkNumbers);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(shortService->frame.inTransaction([&] {
        return shortService->frame.awaitAsync([released] {
            released.wait();
            return 0;
        });
    }),
                 db::TransactionTimedOutException);
    // The bound is far above the 300 milliseconds of the time-out, which leaves room for a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Has to follow the check above: released earlier, the work would return 0 and no time-out
    // would occur. It also frees the pool's thread before the last wait needs the pool.
    release->set_value();
    EXPECT_FALSE(shortTransactions->isActive());
    // Outside a transaction there is no deadline: the wait lasts until the result is there.
    EXPECT_EQ(shortService->frame.awaitAsync([] { return 7; }), 7);
}

}  // namespace
}  // namespace mervane::certificates::service::testing
