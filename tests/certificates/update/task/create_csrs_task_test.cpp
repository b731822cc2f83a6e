/*
 * Checks the pure helpers behind the signing requests, without a database or a backend. The first
 * two tests cover how permission codes become roles and certificate types, and how identifiers and
 * lists are written. The last one builds certificates in memory and compares the indexed search
 * for twins with the plain comparison of all candidates. It then checks how requests that share
 * one candidate list see each other's deletions.
 */
#include "certificates/update/task/create_csrs_task.hpp"

#include <gtest/gtest.h>

#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using entity::CertificateType;

// Two decoders read the same notations but treat bad input differently. The user role throws on a
// code it cannot read, while the certificate type comes back empty.
TEST(PermissionRoleCodes, DecodeAsIntegerLiteralsNeverAsLooseNumbers) {
    struct Case {
        const char* why;
        std::optional<std::string> code;
        std::string userRole;
    };
    // The empty string stands for "no role" here. It covers an absent code as well as a readable
    // number that has no role, such as 9 or -1.
    const Case userRoles[] = {
        {"hex with prefix", "0x06", "After-Sales BASIC"},
        {"hash prefix is hex too", "#6", "After-Sales BASIC"},
        {"a leading zero is octal, and 06 is 6", "06", "After-Sales BASIC"},
        {"plain decimal", "6", "After-Sales BASIC"},
        {"upper-case prefix", "0X08", "eVMT Test Tool"},
        {"octal 010 is 8", "010", "eVMT Test Tool"},
        {"a byte without a role", "0x09", ""},
        {"negative bytes decode but name no role", "-1", ""},
        {"absent", std::nullopt, ""},
    };
    for (const auto& c : userRoles) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CreateCSRsTask::getUserRoleFromPermission(c.code), c.userRole);
    }
    // Outside the signed byte range, or no literal at all: an error, never a silent role.
    for (const char* bad : {"128", "0x100", "6a", "09"}) {
        // 128 is one above the largest signed byte and 0x100 is 256. In "6a" a letter follows the
        // digit, and "09" counts as octal because of its leading zero, where 9 is no digit.
        SCOPED_TRACE(bad);
        EXPECT_THROW(CreateCSRsTask::getUserRoleFromPermission(std::string(bad)),
                     common::control::KAVROCertificateException);
    }

    struct RoleCase {
        const char* why;
        std::optional<std::string> code;
        std::optional<CertificateType> type;
    };
    // The radix decides the type: "010" is octal 8 and names the time certificate, "#0C" is 12 and
    // "0xb" is 11. "6" is a gap inside the table, and "13" lies past its end.
    const RoleCase pkiRoles[] = {
        {"diagnostic", "0x03", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE},
        {"decimal diagnostic", "3", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE},
        {"octal time", "010", CertificateType::TIME_CERTIFICATE},
        {"hash hex ETM ECU", "#0C", CertificateType::ETM_ECU_CERTIFICATE},
        {"root", "1", CertificateType::ROOT_CA_CERTIFICATE},
        {"backend link", "0xb", CertificateType::BACKEND_CA_LINK_CERTIFICATE},
        {"there is no role 6", "6", std::nullopt},
        {"past the table", "13", std::nullopt},
        {"not a number", "diag", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : pkiRoles) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(certificateTypeOfPkiRole(c.code), c.type);
    }
}

TEST(CsrFieldForms, IdentifiersAndListsAsTheBackendReadsThem) {
    // The form used in requests has no separators and is in lower case. A value already in that
    // form passes through unchanged.
    EXPECT_EQ(caIdentifierOf("AB-CD-EF"), "abcdef");
    EXPECT_EQ(caIdentifierOf("0a1b"), "0a1b");
    // The authority key identifier of a signing request is the Base64 of the key identifier's bytes.
    EXPECT_EQ(common::control::hex::hexToBase64("AB-CD-EF"),
              common::control::base64::encode(common::control::Bytes{0xAB, 0xCD, 0xEF}));
    const std::optional<std::vector<std::string>> two = std::vector<std::string>{"A", "B"};
    // The separator is the caller's choice, and both forms are in use. An absent list gives empty
    // text rather than an error.
    EXPECT_EQ(joined(two, ", "), "A, B");
    EXPECT_EQ(joined(two, ","), "A,B");
    EXPECT_EQ(joined(std::nullopt, ", "), "");
}

// The full update's candidates under one backend: each new signing request's twins, found
// through the index by target lists, user role and signature, are exactly the candidates that
// comparing all of them leaves out; and the requests share the one list.
TEST(ReplacementCandidates, TwinsAreWhatComparingEveryCandidateLeavesOut) {
    // A fixed time, handed both to the certificates and to the comparisons, keeps the result
    // independent of the clock.
    const entity::DateTime now(std::chrono::milliseconds(1'700'000'000'000));
    // Subject, serial number, type and user role are the same for each certificate. Only the id,
    // target ECU, signature, key and issuer can make a difference between them.
    const auto make = [now](const char* id, const char* ecu, const char* signature, const char* key,
                            const char* issuer = "CN=Backend") {
        auto c = std::make_shared<entity::MervaneCertificate>();
        c->setEntityId(std::string(id));
        c->x509.signature = std::string(signature);
        c->x509.subjectPublicKey = std::string(key);
        c->x509.subject = std::string("CN=bench");
        c->x509.issuer = std::string(issuer);
        c->x509.serialNo = std::string("01");
        c->store.storedType = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
        c->extensions.targetECU = std::string(ecu);
        c->extensions.userRole = std::string("After-Sales STANDARD");
        // Called once the fields are set, because the derived values come from them.
        c->initializeTransients(now);
        return c;
    };
    // Against a request for ECU1 from "CN=Backend", a and c have the same content, b and d have
    // another ECU, and e has another issuer.
    const std::vector<entity::CertificatePtr> kept{
        make("a", "ECU1", "S1", "K1"),
        make("b", "ECU2", "S2", "K2"),
        make("c", "ECU1", "S3", "K3"),
        make("d", "ECU3", "SD", "K4"),
        make("e", "ECU1", "S5", "K5", "CN=Other issuer"),
    };
    const CreateCSRsTask::ReplacementCandidates candidates(kept);
    EXPECT_EQ(*candidates.ids(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // The n2 and n3 requests differ in the key alone. Both carry d's signature "SD", but n3 also
    // has d's key "K4", and that is what stops d from being its twin.
    const struct {
        const char* why;
        std::shared_ptr<entity::MervaneCertificate> csr;
        std::unordered_set<std::string> twins;
    } cases[] = {
        {"same content under another key; another issuer is no twin",
         make("n1", "ECU1", "SN", "KN"),
         {"a", "c"}},
        {"the same signature under another key", make("n2", "ECU9", "SD", "KN"), {"d"}},
        {"the same signature and key is no twin", make("n3", "ECU9", "SD", "K4"), {}},
        {"nothing alike", make("n4", "ECU9", "SY", "KY"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto twins = candidates.twinsOf(*c.csr, now);
        EXPECT_EQ(twins, c.twins);
        std::unordered_set<std::string> rest;
        for (const auto& id : CreateCSRsTask::nonIdenticalCertificates(kept, *c.csr, now)) rest.insert(id);
        // The two flags must differ for each id: a candidate is either a twin or among those the
        // full comparison returns, never both and never neither.
        for (const auto& id : *candidates.ids()) EXPECT_NE(twins.count(id) != 0, rest.count(id) != 0) << id;
    }
    // A missing signature is an error and not just a mismatch, so the indexed search has to throw
    // the same way.
    auto unsigned_ = make("n5", "ECU1", "SN", "KN");
    unsigned_->x509.signature = std::nullopt;
    EXPECT_THROW(candidates.twinsOf(*unsigned_, now), crypto::AbsentValueError)
        << "as the full comparison refuses it";

    // Two requests of the list: the first deletion takes its candidates from the other's too.
    auto first = integration::ReplacedCertificates::shared(candidates.ids(), cases[0].twins);
    auto second = integration::ReplacedCertificates::shared(candidates.ids(), cases[1].twins);
    EXPECT_EQ(first.pending(), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(second.pending(), (std::vector<std::string>{"a", "b", "c", "e"}));
    // Deleting b, d and e takes them out of the shared list. The second request, which had a, b, c
    // and e pending, is left with a and c.
    first.deleted(first.pending());
    first.clear();
    EXPECT_TRUE(first.empty());
    // The ids a and c are still in the shared list, but the first request does not see them, as
    // they are its twins.
    EXPECT_TRUE(first.pending().empty());
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(second.pending(), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(integration::ReplacedCertificates::shared(
                    std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a"}), {"a"})
                    .empty())
        << "a request whose only candidate is its twin lists nothing";
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
