#include "certificates/control/tools/sign_coding_data_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "crypto/crypto_exception.hpp"
#include "signing_fixture.hpp"

namespace mervane::certificates::control::tools {
namespace {

namespace forge = mervane::testing::forge;
namespace base64 = common::control::base64;
using common::control::Bytes;
using common::control::Level;
using testing::SignatureCase;
using testing::SigningStore;

bool allZero(const Bytes& bytes) {
    for (auto b : bytes)
        if (b != 0) return false;
    return true;
}

class SignCodingDataEngineTest : public ::testing::Test {
protected:
    SigningStore s;
};

TEST_F(SignCodingDataEngineTest, EachKindSignsWithItsAlgorithmAndVerifiesOutsideTheEngine) {
    struct Case {
        forge::Role role;
        bool pure;  // ETM ECU certificates sign pure Ed25519, all others Ed25519ph
        bool clearType;
        const char* why;
    };
    const std::vector<Case> cases = {
        {forge::Role::ETM_ECU, true, false, "ETM ECU: pure Ed25519"},
        {forge::Role::DIAGNOSTIC, false, false, "diagnostic: Ed25519ph"},
        {forge::Role::ECU, false, false, "ECU: Ed25519ph"},
        {forge::Role::VARIANT_CODING_USER, false, false, "variant-coding user: Ed25519ph"},
        {forge::Role::TIME, false, false, "time: Ed25519ph"},
        {forge::Role::ECU, false, true, "a certificate without type: Ed25519ph"},
    };
    const Bytes message{0x00, 0x01, 'c', 'h', 'a', 'l', 'l', 0xFF};
    std::vector<SignatureCase> python;
    for (const auto& c : cases) {
        forge::ForgedCertificate forged;
        const auto id = s.addSigner(c.role, forged);
        const Bytes signature = s.inTransaction([&] {
            auto certificate = *s.certificates->findCertificate(id);
            if (c.clearType) certificate->store.storedType = std::nullopt;
            return s.engine->signDataWithCertificatePrivateKey(certificate, message);
        });
        const Bytes& key = forged.key.publicKey;
        EXPECT_EQ(testing::verifiesPureEd25519(key, message, signature), c.pure) << c.why;
        EXPECT_EQ(testing::verifiesEd25519ph(key, message, signature), !c.pure) << c.why;
        // Both algorithms to python: the one used must verify, the other must not.
        python.push_back({"pure", key, message, signature});
        python.push_back({"ph", key, message, signature});
    }
    const auto verified = testing::pythonVerifies(python);
    ASSERT_EQ(verified.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(verified[2 * i], cases[i].pure) << "python pure: " << cases[i].why;
        EXPECT_EQ(verified[2 * i + 1], !cases[i].pure) << "python ph: " << cases[i].why;
    }
}

TEST_F(SignCodingDataEngineTest, TheDecipheredKeyIsZeroAfterEveryOutcome) {
    const Bytes data{'d', 'a', 't', 'a'};
    const auto key = forge::newKey();
    struct Case {
        Bytes pkcs8;
        bool pure;
        bool succeeds;
        const char* why;
    };
    Bytes brokenPh = forge::pkcs8Of(key);
    brokenPh[1] = 0x39;  // a length the DER reader refuses
    Bytes brokenPure = testing::pkcs8Rfc8410(key);
    brokenPure.resize(brokenPure.size() - 5);
    const std::vector<Case> cases = {
        {forge::pkcs8Of(key), false, true, "Ed25519ph signed"},
        {testing::pkcs8Rfc8410(key), true, true, "pure Ed25519 signed"},
        {brokenPh, false, false, "Ed25519ph refused the key"},
        {brokenPure, true, false, "pure Ed25519 refused the key"},
    };
    for (auto c : cases) {
        const auto size = c.pkcs8.size();
        bool signedIt = false;
        try {
            const Bytes signature = signing::signAndWipe(c.pkcs8, data, c.pure);
            signedIt = true;
            EXPECT_TRUE(c.pure ? testing::verifiesPureEd25519(key.publicKey, data, signature)
                               : testing::verifiesEd25519ph(key.publicKey, data, signature))
                << c.why;
        } catch (const std::exception&) {
        }
        EXPECT_EQ(signedIt, c.succeeds) << c.why;
        EXPECT_EQ(c.pkcs8.size(), size) << c.why;
        EXPECT_TRUE(allZero(c.pkcs8)) << c.why;
    }
}

TEST_F(SignCodingDataEngineTest, RefusalsNameTheirCause) {
    forge::ForgedCertificate withoutRow =
        forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &s.backend));
    const auto noKeyId = s.store(withoutRow, s.backendId);

    // A row whose sealed bytes are no key: the signature refuses it.
    forge::ForgedCertificate badKey = forge::forgeX509(forge::forRole(forge::Role::DIAGNOSTIC, &s.backend));
    const auto badKeyId = s.store(badKey, s.backendId);
    s.addKeyPair(badKeyId, Bytes{1, 2, 3, 4}, badKey.key.publicKey);

    forge::ForgedCertificate sealedElsewhere;
    const auto otherId = s.addSigner(forge::Role::DIAGNOSTIC, sealedElsewhere);

    const Bytes data{'x'};
    try {
        s.inTransaction([&] { return s.engine->signDataWithCertificatePrivateKey(s.load(noKeyId), data); });
        FAIL() << "signed without key pair";
    } catch (const entity::CertificateSigningException& e) {
        EXPECT_EQ(e.getMessage(), "No key pair found for certificate with [ID: " + noKeyId + "].");
    }

    s.logger.clear();
    try {
        s.inTransaction([&] { return s.engine->signDataWithCertificatePrivateKey(s.load(badKeyId), data); });
        FAIL() << "signed with a broken key";
    } catch (const entity::CertificateSigningException& e) {
        EXPECT_EQ(e.getMessage().rfind("Signing the challenge with private key failed. Reason: ", 0), 0u)
            << e.getMessage();
        EXPECT_EQ(e.getMessageKey(), "signChallengeWithPrivateKeyFailed");
    }
    const auto warnings = s.logger.withCode("000074X");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, Level::WARNING);
    EXPECT_EQ(warnings[0].className, "CertificateSigningException");
    bool finest = false;
    for (const auto& r : s.logger.fileOnly()) finest = finest || r.level == Level::FINEST;
    EXPECT_TRUE(finest);

    // Another container key: deciphering fails, and that error passes unchanged. The key is sealed
    // with AES-CBC, so about one wrong key in 256 ends in a padding that checks out and deciphers to
    // bytes that are no key (refused by the signature instead): such a key is skipped, never signed.
    bool decipheringFailed = false;
    for (char last = 'a'; last <= 'z' && !decipheringFailed; ++last) {
        s.session.containerKey = std::string("another container key of 32 by") + "t" + last;
        try {
            s.inTransaction([&] { return s.engine->signDataWithCertificatePrivateKey(s.load(otherId), data); });
            FAIL() << "signed with another container key";
        } catch (const crypto::UserCryptoException&) {
            decipheringFailed = true;
        } catch (const entity::CertificateSigningException& e) {
            EXPECT_EQ(e.getMessageKey(), "signChallengeWithPrivateKeyFailed") << e.getMessage();
        }
    }
    EXPECT_TRUE(decipheringFailed);
}

TEST_F(SignCodingDataEngineTest, ResultBuildersCarryTheCertificateData) {
    forge::ForgedCertificate ecu, varCod, diag;
    const auto ecuId = s.addSigner(forge::Role::ECU, ecu, [](auto& o) {
        o.serial = {0x12, 0x8A, 0x01};
        o.notAfter = std::chrono::sys_seconds(std::chrono::seconds(4070908800));  // 2099-01-01
    });
    const auto varCodId = s.addSigner(forge::Role::VARIANT_CODING_USER, varCod, [](auto& o) {
        o.serial = {0x42};
        o.notAfter = std::chrono::sys_seconds(std::chrono::seconds(4102444800));  // 2100-01-01
    });
    const auto diagId = s.addSigner(forge::Role::DIAGNOSTIC, diag);
    const Bytes challenge{'c', 'h'};
    const std::string backendSki = base64::encode(s.backend.key.keyIdentifier);

    s.inTransaction([&] {
        const auto ownership = s.engine->signCodingDataWithDiagCert(s.load(diagId), challenge);
        EXPECT_TRUE(testing::verifiesEd25519ph(diag.key.publicKey, challenge,
                                               base64::decode(ownership.ecuProofOfOwnership.value())));
        EXPECT_EQ(ownership.getErrorMessage(), std::nullopt);

        const auto ecuResult = s.engine->signCodingDataWithEcuCert(s.load(ecuId), challenge);
        EXPECT_TRUE(testing::verifiesEd25519ph(ecu.key.publicKey, challenge,
                                               base64::decode(ecuResult.signature.value())));
        EXPECT_EQ(ecuResult.ecuCertificate, base64::encode(ecu.der));
        EXPECT_EQ(ecuResult.serialNumber, base64::encode(Bytes{0x12, 0x8A, 0x01}));
        EXPECT_EQ(ecuResult.expirationDate, std::int64_t{4070908800000});
        EXPECT_EQ(ecuResult.backendZkNo, "0001234567");
        const auto& embedded = ecuResult.getEcuSignRequestResult();
        EXPECT_EQ(embedded.signature, ecuResult.signature);
        EXPECT_EQ(embedded.ecuCertificate, ecuResult.ecuCertificate);
        EXPECT_EQ(embedded.expirationDate, ecuResult.expirationDate);
        EXPECT_EQ(embedded.serialNumber, ecuResult.serialNumber);

        const auto coding = s.engine->signCodingDataWithVarCodUsrCert(s.load(varCodId), challenge);
        EXPECT_TRUE(testing::verifiesEd25519ph(varCod.key.publicKey, challenge,
                                               base64::decode(coding.signature.value())));
        EXPECT_EQ(coding.certificateData, base64::encode(varCod.der));
        EXPECT_EQ(coding.validTo, std::int64_t{4102444800000});
        EXPECT_EQ(coding.serialNumber, base64::encode(Bytes{0x42}));
        EXPECT_EQ(coding.backendSubjectKeyIdentifier, backendSki);

        const auto variant = s.engine->secureVariantCodingSigning(s.load(varCodId), challenge);
        EXPECT_TRUE(testing::verifiesEd25519ph(varCod.key.publicKey, challenge,
                                               base64::decode(variant.signature.value())));
        EXPECT_EQ(variant.varCodingCertificate, base64::encode(varCod.der));
        EXPECT_EQ(variant.expirationDate, std::int64_t{4102444800000});
        EXPECT_EQ(variant.serialNumber, base64::encode(Bytes{0x42}));
        // Padded Base64 throughout: a 64-byte signature is 88 characters ending in "==".
        EXPECT_EQ(variant.signature->size(), 88u);
        EXPECT_EQ(variant.signature->substr(86), "==");
        return 0;
    });
}

}  // namespace
}  // namespace mervane::certificates::control::tools
