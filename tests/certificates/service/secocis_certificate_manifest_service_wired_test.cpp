/*
 * Checks the import, lookup and listing of signed manifests against a real store, with doubles
 * standing in for the PKI backend and the content server. Each test starts from one manifest that
 * the double signed and derives others from it with signedLike, keeping the certificate and
 * changing the content. The service is then called, and its answer, the database rows and the
 * requests seen by the content server are compared. The store belongs to the logged-in user, so
 * tests switch users to get an empty store or one without a backend CA.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/service/secocis_certificate_manifest_service.hpp"
#include "common/control/base64.hpp"
#include "common/control/web_exception.hpp"
#include "crypto/ed25519.hpp"
#include "pki_doubles_fixture.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using common::control::InvalidInputException;
using integration::SecOCISManifest;
using integration::SecOCISManifestImportRequest;
using Manifest = doubles::ContentServerDouble::SignedManifest;

// A manifest naming `ecuInstance` (length prefix as given), signed with `signer`'s key; the
// certificate is `signer`'s.
Manifest signedLike(const Manifest& signer, const std::string& ecuInstance,
                    std::optional<std::uint16_t> prefix = std::nullopt, std::string rest = "tail") {
    // The copy keeps the certificate and its secret, so only manifest, hash and signature differ
    // from the signer's, and the result can serve as a signer again.
    Manifest out = signer;
    // An explicit prefix may contradict the name's real length, which is how the tests build a
    // broken manifest that is still correctly signed.
    const std::uint16_t n = prefix.value_or(static_cast<std::uint16_t>(ecuInstance.size()));
    // The length is written as two bytes, high byte first: 400 becomes 0x01 0x90, and the seven
    // characters of ECU_TWO give 0x00 0x07.
    out.manifest = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
    out.manifest.insert(out.manifest.end(), ecuInstance.begin(), ecuInstance.end());
    out.manifest.insert(out.manifest.end(), rest.begin(), rest.end());
    // The hash covers the whole manifest, length prefix included, so a changed prefix alone gives
    // another hash and another signature.
    Bytes digest(SHA512_DIGEST_LENGTH);
    SHA512(out.manifest.data(), out.manifest.size(), digest.data());
    out.hash = doubles::lowerHex(digest);
    crypto::ed25519::PrehashState prehash;
    // What is signed is the 64-byte digest, not the manifest text; feeding the manifest in here
    // would give a signature that does not belong to the digest.
    prehash.update(digest);
    out.signature = doubles::lowerHex(
        prehash.sign(std::span<const std::uint8_t, 32>(signer.certificateSecret.data(), 32)));
    return out;
}

// The order is manifest, signature, certificate. Only the manifest is encoded here, as signature
// and certificate are already text, and no hash is sent because the service works it out itself.
SecOCISManifestImportRequest requestOf(const Manifest& m) {
    return {base64::encode(m.manifest), m.signature, m.certificate};
}

// Groups the digits in pairs: a1b2 becomes A1-B2. The input must have an even number of digits,
// since each step reads two.
std::string upperWithDashes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += '-';
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}

// Logs in alice with a complete chain and keeps one manifest at hand that neither the store nor
// the content server knows. Each test decides from there which of the two learns about it.
class ManifestServiceTest : public PkiDoublesFixture {
protected:
    void SetUp() override {
        PkiDoublesFixture::SetUp();
        alice = loginAs("alice");
        // A manifest certificate is accepted only when its chain can be followed in the user's own
        // store, so the chain must be there before any import.
        backendId = storeTestChain(alice);
        manifests = std::make_unique<repository::ManifestDataRepository>(*transactions);
        // The service is given a reference to the manifest repository, which is why the repository
        // is created first and released last.
        manifestService = std::make_unique<SecocisCertificateManifestService>(
            SecocisCertificateManifestService::Collaborators{
                *transactions, logger, messages, *session, certificates->repository, certificates->lookups,
                *manifests, certificates->chainOfTrust, certificates->factory, pki});
        first = cdn.publishSignedManifest(backend.pki(), backend.pki().backend(), "ECU_ONE");
        // Known to the tests only: the content server does not publish it.
        cdn.removeManifest(first.hash);
    }
    void TearDown() override {
        manifestService.reset();
        manifests.reset();
        PkiDoublesFixture::TearDown();
    }

    // The text goes into the statement unchanged, so a caller may add a WHERE clause after the
    // table name. Unlike manifestCertificates it counts the rows of every user.
    std::string count(const std::string& table) { return column("SELECT count(*) FROM " + table); }
    // The current user's manifest certificates and the ECU instances of their rows.
    std::string manifestCertificates() {
        return column(
            "SELECT count(*) FROM R_CERTIFICATE WHERE F_CERTIFICATE_TYPE = 'SEC_OC_MANIFEST_CERTIFICATE' AND "
            "F_USER_ID = ?1",
            {db::Value(*session->getCurrentUser()->getEntityId())});
    }
    std::vector<std::string> ecuInstances() {
        std::vector<std::string> out;
        transactions->run([&] {
            // The rows are reached through their certificate, which is where the owner is
            // recorded. Sorting by name makes the result independent of the order of storing.
            db::EntityManager::of(*transactions->current())
                .select(
                    "SELECT m.F_ECU_INSTANCE FROM MANIFEST_DATA m JOIN R_CERTIFICATE c ON c.F_ID = "
                    "m.F_CERTIFICATE_ID WHERE c.F_USER_ID = ?1 ORDER BY 1",
                    {db::Value(*session->getCurrentUser()->getEntityId())}, [&](db::Statement& st) {
                        const auto text = st.getOptionalText(0).value_or("");
                        // An empty name is shown as a visible marker, so a row without a name
                        // cannot be mistaken for a missing row in a failure message. NULL gives
                        // the same marker.
                        out.push_back(text.empty() ? "<empty>" : text);
                    });
            return 0;
        });
        return out;
    }
    // A fresh registered user with the test chain, logged in: each case starts from an empty store.
    void freshUser(const std::string& name) { storeTestChain(switchTo(name)); }

    users::UserPtr alice;
    std::string backendId;
    std::unique_ptr<repository::ManifestDataRepository> manifests;
    std::unique_ptr<SecocisCertificateManifestService> manifestService;
    // Tests that want the content server to serve this manifest add it again with addManifest,
    // under the same hash.
    Manifest first;
};

// What one element of an import should report. The outcomes stand in the order of the requests.
struct Outcome {
    bool success;
    std::string message;  // "" for none; a prefix for the provider's texts
};

// Each case builds its requests from the first manifest; the results, the stored certificates
// and the ECU instances of the stored rows are compared afterwards.
struct ImportCase {
    std::string why;
    std::function<std::vector<SecOCISManifestImportRequest>(const Manifest&)> requests;
    std::vector<Outcome> outcomes;
    // Kept as text because the count comes back from the query as text.
    std::string certificatesStored;
    std::vector<std::string> rows;
};

// Import answers element by element: a bad signature or manifest fails alone and the others are
// still stored. Errors that end the whole call are the subject of a later test.
TEST_F(ManifestServiceTest, ImportElementsAsTheirResultsSay) {
    const std::vector<ImportCase> cases{
        {"an empty list answers an empty list",
         [](const Manifest&) { return std::vector<SecOCISManifestImportRequest>{}; },
         {},
         "0",
         {}},
        {"a verified manifest stores its certificate with one row naming the ECU instance",
         [](const Manifest& m) { return std::vector{requestOf(m)}; },
         {{true, ""}},
         "1",
         {"ECU_ONE"}},
        {"the same manifest twice: the second reports it exists and stores nothing",
         [](const Manifest& m) {
             // Both copies are in one call, so the second must already see the row the first one
             // has just stored.
             return std::vector{requestOf(m), requestOf(m)};
         },
         {{true, ""}, {false, "Hash and Signature already exists for the certificate"}},
         "1",
         {"ECU_ONE"}},
        {"two manifests of one certificate: one certificate, a row each",
         [](const Manifest& m) {
             // The second manifest is signed with the same key and carries the same certificate,
             // so the certificate is reused and only a row is added.
             return std::vector{requestOf(m), requestOf(signedLike(m, "ECU_TWO"))};
         },
         {{true, ""}, {true, ""}},
         "1",
         {"ECU_ONE", "ECU_TWO"}},
        {"a signature in upper case with dashes verifies like its plain form",
         [](const Manifest& m) {
             auto r = requestOf(m);
             r.signature = upperWithDashes(m.signature);
             return std::vector{r};
         },
         {{true, ""}},
         "1",
         {"ECU_ONE"}},
        {"a signature of another manifest does not verify; nothing is stored",
         [](const Manifest& m) {
             auto r = requestOf(m);
             // The borrowed signature is well formed and made with the right key, but over another
             // digest. Only the comparison with this manifest can reject it.
             r.signature = signedLike(m, "OTHER").signature;
             return std::vector{r};
         },
         {{false, "Invalid hash/signature."}},
         "0",
         {}},
        {"a signature that is no hex gives no bytes and cannot verify",
         [](const Manifest& m) {
             auto r = requestOf(m);
             // The first two digits are replaced and the length stays the same, so it is the
             // characters that make it unreadable.
             r.signature = "zz" + m.signature.substr(2);
             return std::vector{r};
         },
         {{false, ""}},
         "0",
         {}},
        {"a manifest shorter than its length prefix fails alone, after the earlier one was stored",
         [](const Manifest& m) {
             // The manifest is five bytes long, two for the prefix and three for the name, while
             // the prefix announces 400. Its signature is valid, so the length check alone refuses
             // it.
             return std::vector{requestOf(m), requestOf(signedLike(m, "ABC", std::uint16_t{400}, ""))};
         },
         {{true, ""}, {false, "Invalid manifest: the ECU instance name has 400 bytes"}},
         "1",
         {"ECU_ONE"}},
        {"a length prefix of zero names the empty instance",
         [](const Manifest& m) { return std::vector{requestOf(signedLike(m, "", std::nullopt, "body"))}; },
         {{true, ""}},
         "1",
         {"<empty>"}},
        {"an ECU instance longer than the rows hold is refused before storing",
         [](const Manifest& m) { return std::vector{requestOf(signedLike(m, std::string(51, 'E')))}; },
         {{false, "Invalid manifest data: the ECU instance name is longer than 50 characters."}},
         "0",
         {}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.why);
        // A new user for each case, importer0, importer1 and so on, keeps the counts apart,
        // because the helpers below look at the current user only.
        freshUser("importer" + std::to_string(n));
        const auto results = manifestService->importSecOCISManifestData(c.requests(first));
        // This must stop the case at a mismatch, since the loop uses one index for results,
        // outcomes and requests.
        ASSERT_EQ(results.size(), c.outcomes.size());
        // The requests are built a second time to compare with. This works because Ed25519
        // signatures are deterministic: the same key and content give the same text again.
        const auto requests = c.requests(first);
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].success, c.outcomes[i].success) << i;
            if (c.outcomes[i].success) {
                EXPECT_FALSE(results[i].errorMessage) << i;
            } else {
                EXPECT_THAT(results[i].errorMessage.value_or(""),
                            ::testing::StartsWith(c.outcomes[i].message))
                    << i;
            }
            // The result returns the signature as it was sent: the upper-case form with dashes
            // comes back unchanged, not in its plain form.
            EXPECT_EQ(results[i].signature, requests[i].signature) << i;
            EXPECT_EQ(results[i].certificate, requests[i].certificate) << i;
        }
        EXPECT_EQ(manifestCertificates(), c.certificatesStored);
        // The rows are sorted by name, so the expected names in the table have to be listed in
        // that order.
        EXPECT_EQ(ecuInstances(), c.rows);
    }
}

// The request carries no hash, so the value in the result must come from hashing the decoded
// manifest. The stored column has to hold the same text, or a later lookup by hash would miss the
// row.
TEST_F(ManifestServiceTest, AStoredHashIsReportedAsLowerCaseHex) {
    const auto results = manifestService->importSecOCISManifestData({requestOf(first)});
    ASSERT_TRUE(results.at(0).success) << results[0].errorMessage.value_or("");
    EXPECT_EQ(results[0].hash, first.hash);
    // The query has no condition and relies on this import having stored the only row.
    EXPECT_EQ(column("SELECT F_MANIFEST_HASH FROM MANIFEST_DATA"), first.hash);
    EXPECT_EQ(column("SELECT F_MANIFEST_SIGNATURE FROM MANIFEST_DATA"), first.signature);
}

// A failure that ends the call rolls back what earlier elements stored.
TEST_F(ManifestServiceTest, FailuresThatEndTheCallLeaveNothing) {
    const std::vector<std::pair<std::string, std::function<SecOCISManifestImportRequest(const Manifest&)>>>
        cases{
            {"a certificate that is no certificate",
             [](const Manifest& m) {
                 auto r = requestOf(m);
                 // This is proper Base64, so decoding passes and reading the certificate is what
                 // fails.
                 r.certificate = base64::encode(std::string("no certificate at all"));
                 return r;
             }},
            {"a certificate that is no Base64",
             [](const Manifest& m) {
                 auto r = requestOf(m);
                 // The percent sign is outside the Base64 alphabet, so the text fails at decoding
                 // already.
                 r.certificate = "%%%";
                 return r;
             }},
            {"a manifest that is not padded Base64",
             [](const Manifest& m) {
                 auto r = requestOf(m);
                 // Base64 with padding has a length divisible by four; with one character less it
                 // no longer does.
                 r.manifest = r.manifest->substr(0, r.manifest->size() - 1);
                 return r;
             }},
            {"a manifest with white space",
             [](const Manifest& m) {
                 auto r = requestOf(m);
                 // A leading space is refused and not skipped, so decoding is strict about
                 // everything around the text too.
                 r.manifest = " " + *r.manifest;
                 return r;
             }},
            {"a missing signature",
             [](const Manifest& m) {
                 auto r = requestOf(m);
                 // A missing signature ends the call, whereas one that is present but unreadable
                 // only fails its own element, as in the import table above.
                 r.signature.reset();
                 return r;
             }},
        };
    for (const auto& [why, bad] : cases) {
        SCOPED_TRACE(why);
        // The first element is valid and would be stored if it came alone. The zero counts
        // afterwards therefore prove that its work was undone and not merely that the second
        // element stored nothing.
        EXPECT_THROW(
            manifestService->importSecOCISManifestData({requestOf(signedLike(first, "EARLIER")), bad(first)}),
            common::control::KAVROException);
        EXPECT_EQ(manifestCertificates(), "0");
        // Counts rows for all users, so a row left behind without its certificate would show up as
        // well.
        EXPECT_EQ(count("MANIFEST_DATA"), "0");
    }
    try {
        manifestService->importSecOCISManifestData({requestOf(first), [&] {
                                                        auto r = requestOf(first);
                                                        // Three characters cannot be a padded Base64 text.
                                                        // Here the message is compared too, which the loop
                                                        // above leaves open.
                                                        r.manifest = "abc";
                                                        return r;
                                                    }()});
        ADD_FAILURE() << "no error";
    } catch (const InvalidInputException& e) {
        EXPECT_STREQ(e.what(), "Invalid Base64 input.");
    }
}

// A chain error is a result and not an exception: the call returns normally, the element carries
// the text and nothing is stored. The same manifest imports without trouble for alice, who has the
// chain.
TEST_F(ManifestServiceTest, ACertificateOutsideTheStoreChainIsReportedWithTheChainErrors) {
    auto stranger = switchTo("bob");  // bob's store has no backend CA
    const auto results = manifestService->importSecOCISManifestData({requestOf(first)});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    // The wording comes from the chain check, so only its presence is tested.
    EXPECT_FALSE(results[0].errorMessage.value_or("").empty());
    EXPECT_EQ(manifestCertificates(), "0");
    (void)stranger;
}

// ---- lookup

TEST_F(ManifestServiceTest, LookupOfAStoredManifestAsksNoContentServer) {
    // Both manifests use one certificate, which gives that certificate two rows. The lookup then
    // has to pick the row by the manifest's hash.
    const auto second = signedLike(first, "ECU_TWO");
    ASSERT_TRUE(
        manifestService->importSecOCISManifestData({requestOf(first), requestOf(second)}).at(1).success);
    // The list is emptied here so that the final check covers the lookups alone.
    cdn.http().clearRequests();
    for (const Manifest* m : std::vector<const Manifest*>{&first, &second}) {
        const auto found = manifestService->getSecManifestData(SecOCISManifest{base64::encode(m->manifest)});
        EXPECT_EQ(found.hash, m->hash);
        // The signature of the manifest asked for, not the certificate's first row.
        EXPECT_EQ(found.signature, m->signature);
        // Both lookups return the certificate of the first manifest, since the two share it.
        EXPECT_EQ(found.certificate, first.certificate);
    }
    EXPECT_TRUE(cdn.http().requests().empty());
}

// A manifest that is not in the store is fetched by its hash, verified, stored and then answered.
// Fetching is thus needed once per user; later lookups are served from the store.
TEST_F(ManifestServiceTest, LookupOfAnUnknownManifestFetchesSignatureThenCertificateAndStoresThem) {
    // Unlike the manifest from SetUp, this one stays published, so the content server can answer
    // for it.
    const auto published = cdn.publishSignedManifest(backend.pki(), backend.pki().backend(), "ECU_CDN");
    const auto found =
        manifestService->getSecManifestData(SecOCISManifest{base64::encode(published.manifest)});
    EXPECT_EQ(found.hash, published.hash);
    EXPECT_EQ(found.signature, published.signature);
    EXPECT_EQ(found.certificate, published.certificate);
    const auto seen = cdn.http().requests();
    ASSERT_EQ(seen.size(), 2u);
    // The signature is asked for first. If the server does not know the manifest, the lookup ends
    // after this one request, as the failure table further down expects.
    EXPECT_THAT(seen[0].path, ::testing::EndsWith("/" + published.hash + "/manifest.sig"));
    EXPECT_THAT(seen[1].path, ::testing::EndsWith("/" + published.hash + "/manifest.cer"));
    EXPECT_EQ(manifestCertificates(), "1");
    EXPECT_EQ(ecuInstances(), std::vector<std::string>{"ECU_CDN"});

    // Found in the store from now on.
    cdn.http().clearRequests();
    // The manifest is still published, so only the empty request list below shows that the store
    // gave the answer.
    EXPECT_EQ(
        manifestService->getSecManifestData(SecOCISManifest{base64::encode(published.manifest)}).signature,
        published.signature);
    EXPECT_TRUE(cdn.http().requests().empty());
}

// The lookup by hash is limited to the current user. Without that limit bob would be given alice's
// row and the content server would see no request.
TEST_F(ManifestServiceTest, AnotherUsersStoredManifestIsNotThisUsersAnswer) {
    ASSERT_TRUE(manifestService->importSecOCISManifestData({requestOf(first)}).at(0).success);
    auto bob = switchTo("bob");
    // Bob needs the chain in his own store; without it the fetched certificate would be refused
    // with chain errors.
    storeTestChain(bob);
    cdn.addManifest(first.hash, first.certificate, first.signature);
    manifestService->getSecManifestData(SecOCISManifest{base64::encode(first.manifest)});
    // Two requests, signature and certificate, show that the lookup went to the server although
    // alice already holds the manifest.
    EXPECT_EQ(cdn.http().requests().size(), 2u);
    // Bob's own copy, beside alice's.
    EXPECT_EQ(manifestCertificates(), "1");
    // The added condition has no user in it, so this counts the copies of both users.
    EXPECT_EQ(count("R_CERTIFICATE WHERE F_CERTIFICATE_TYPE = 'SEC_OC_MANIFEST_CERTIFICATE'"), "2");
}

// One failing lookup: prepare sets up the content server and returns the manifest to ask for, and
// the other members say how the call ends and how far it got.
struct LookupFailure {
    std::string why;
    std::function<SecOCISManifest(const Manifest& first, doubles::ContentServerDouble& cdn)> prepare;
    std::string expectedKind;  // "input", "notFound", "contentServer"
    // Tells how far the lookup came: 0 means refused before sending, 1 that the signature was not
    // found, 2 that both parts were fetched and then rejected.
    std::size_t contentServerRequests;
};

TEST_F(ManifestServiceTest, LookupFailuresStoreNothing) {
    const std::vector<LookupFailure> cases{
        {"not Base64: refused before anything is sent",
         [](const Manifest&, doubles::ContentServerDouble&) {
             return SecOCISManifest{std::string("not base64!")};
         },
         "input", 0},
        {"shorter than its length prefix: refused before anything is sent",
         [](const Manifest& first, doubles::ContentServerDouble&) {
             // Three bytes in all, two for the prefix and one for the name, while the prefix
             // announces nine.
             return SecOCISManifest{base64::encode(signedLike(first, "X", std::uint16_t{9}, "").manifest)};
         },
         "input", 0},
        {"unknown to the content server",
         [](const Manifest& first, doubles::ContentServerDouble&) {
             return SecOCISManifest{base64::encode(first.manifest)};
         },
         "contentServer", 1},
        {"a served signature that does not verify with the served certificate is refused",
         [](const Manifest& first, doubles::ContentServerDouble& cdn) {
             // The signature was made with the right key but for another manifest, so both parts
             // arrive and only the verification fails.
             cdn.addManifest(first.hash, first.certificate, signedLike(first, "OTHER").signature);
             return SecOCISManifest{base64::encode(first.manifest)};
         },
         "notFound", 2},
        {"a served certificate that is no certificate",
         [](const Manifest& first, doubles::ContentServerDouble& cdn) {
             // The served text decodes properly but holds no certificate. The caller sees the same
             // kind of error as for a signature that does not verify.
             cdn.addManifest(first.hash, base64::encode(std::string("garbage")), first.signature);
             return SecOCISManifest{base64::encode(first.manifest)};
         },
         "notFound", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An earlier case may have published this hash. Removing it lets each case start with a
        // server that does not know the manifest.
        cdn.removeManifest(first.hash);
        cdn.http().clearRequests();
        const auto manifest = c.prepare(first, cdn);
        // Each handler compares the expected kind with its own, so an exception of the wrong type
        // fails the test with both names visible.
        try {
            manifestService->getSecManifestData(manifest);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInputException&) {
            EXPECT_EQ(c.expectedKind, "input");
        } catch (const entity::CertificateNotFoundException& e) {
            EXPECT_EQ(c.expectedKind, "notFound");
            EXPECT_STREQ(e.what(), "NOT_FOUND");
            // The message key tells the caller the reason, as the text itself is just NOT_FOUND.
            EXPECT_TRUE(e.getMessageKey().has_value());
        } catch (const common::control::WebApplicationException&) {
            EXPECT_EQ(c.expectedKind, "contentServer");
        }
        EXPECT_EQ(cdn.http().requests().size(), c.contentServerRequests);
        // All cases run for the same user, so a certificate stored by one failing lookup would
        // also disturb the cases after it.
        EXPECT_EQ(manifestCertificates(), "0");
        EXPECT_EQ(count("MANIFEST_DATA"), "0");
    }
}

// Import reports chain errors in its result, while a lookup has no result to put them in. They
// travel in the message key of the exception.
TEST_F(ManifestServiceTest, ChainErrorsOfAFetchedCertificateBecomeTheMessageId) {
    switchTo("bob");  // no backend CA in bob's store
    // Certificate and signature belong together, so the signature verifies and the missing chain
    // is the only reason left to refuse.
    cdn.addManifest(first.hash, first.certificate, first.signature);
    try {
        manifestService->getSecManifestData(SecOCISManifest{base64::encode(first.manifest)});
        ADD_FAILURE() << "no error";
    } catch (const entity::CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "NOT_FOUND");
        EXPECT_FALSE(e.getMessageKey().value_or("").empty());
    }
    EXPECT_EQ(manifestCertificates(), "0");
}

// ---- rows of a certificate

TEST_F(ManifestServiceTest, RowsOfACertificateCarrySignatureAndInstanceOnlyAndStayTheOwners) {
    // Two manifests of one certificate give the listing two rows to return under a single id.
    const auto second = signedLike(first, "ECU_TWO");
    manifestService->importSecOCISManifestData({requestOf(first), requestOf(second)});
    // The query gives one id because both imports share the certificate.
    const std::string id =
        column("SELECT F_ID FROM R_CERTIFICATE WHERE F_CERTIFICATE_TYPE = 'SEC_OC_MANIFEST_CERTIFICATE'");
    auto rows = manifestService->getManifestData(id);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> instances;
    for (const auto& r : rows) {
        // Hash and certificate stay unset in this listing; a caller who needs them uses the lookup
        // by manifest instead.
        EXPECT_FALSE(r.manifestHash);
        EXPECT_FALSE(r.certificate);
        EXPECT_TRUE(r.manifestSignature == first.signature || r.manifestSignature == second.signature);
        instances.push_back(r.ecuInstance.value_or(""));
    }
    // The order of the rows is not promised, so the names are compared as a set.
    EXPECT_THAT(instances, ::testing::UnorderedElementsAre("ECU_ONE", "ECU_TWO"));
    // An unknown id gives an empty list and no error.
    EXPECT_TRUE(manifestService->getManifestData("6f1f0e4e-0000-4000-8000-000000000000").empty());
    switchTo("bob");
    // For bob the valid id of alice's certificate looks just like an unknown one, so the listing
    // does not reveal that it exists.
    EXPECT_TRUE(manifestService->getManifestData(id).empty());
}

}  // namespace
}  // namespace mervane::certificates::service::testing
