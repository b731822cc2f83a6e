/*
 * Runs whole request validations and checks which fault they report. refusal() gives a validation
 * its own logger, catches the three expected exception types and flattens the outcome into a
 * Refusal, whose type stays empty on a pass. Many inputs carry more than one fault, or keep an
 * earlier fault while a new one is added; the code or message that comes back then shows which
 * check ran first, so the order of checks is part of what is tested. The last tests also pass an
 * output that returns, and random field values.
 */
#include "certificates/control/validation/input_checks.hpp"

#include <gtest/gtest.h>

#include <random>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "validation_test_support.hpp"

namespace mervane::certificates::control::validation {
namespace {

using namespace test;
namespace base64 = common::control::base64;
using common::control::Bytes;
namespace P = input;
using mervane::testing::RecordingLogger;
using OptText = std::optional<std::string>;

// b64 and hexOf describe the same bytes, so hexOf(19) is the text an error message prints for the
// input b64(19). The byte value is arbitrary; the length is what the checks look at.
std::string b64(std::size_t bytes) { return base64::encode(Bytes(bytes, 0x5A)); }
std::string hexOf(std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += (i ? "-" : "") + std::string("5A");
    return out;
}
const std::string kVin = repeat('V', 17);

// The key is filled for InvalidInput alone; the other two types leave it empty. On a pass all four
// fields are empty.
struct Refusal {
    std::string type;  // "InvalidInput", "SecOCIS", "Time" or "" when nothing was thrown
    std::string message;
    std::string key;
    std::string code;  // code of the last audit record
};

template <class Check>
Refusal refusal(Check check) {
    // A new logger for each call keeps records of earlier checks out of the code that is reported.
    RecordingLogger logger;
    Refusal r;
    // Called inside the handlers, after the validation has written its records. It gives an empty
    // text when there is no audit record, so back() is not called on an empty list.
    auto lastCode = [&] {
        const auto audit = logger.audit();
        return audit.empty() ? std::string() : audit.back().logId;
    };
    try {
        check(logger);
    } catch (const common::control::InvalidInputException& e) {
        r = {"InvalidInput", e.getMessage(), e.getMessageKey().value_or(""), lastCode()};
    } catch (const certificates::entity::SecOCISException& e) {
        r = {"SecOCIS", e.getMessage(), "", lastCode()};
    } catch (const certificates::entity::TimeException& e) {
        r = {"Time", e.getMessage(), "", lastCode()};
    }
    return r;
}

TEST(CertificatesProcessValidationTest, Base64FormIsAWholeTextLoop) {
    // Accepted texts have a length divisible by four, use the standard alphabet and carry at most
    // two padding signs, at the very end.
    for (const char* good : {"AAAA", "AAA=", "AA==", "AAAAAAA=", "+/9z"})
        EXPECT_TRUE(P::isBase64(good)) << good;
    // An empty text, white space, a wrong length, the URL-safe signs - and _, and padding before
    // the end are refused.
    for (const char* bad :
         {"", "AAA", "AAAA ", "AA A", "A===", "AA=A", "=AAA", "AAAA\nAAAA", "AA-_", "AA==AAAA", "AAA"})
        EXPECT_FALSE(P::isBase64(bad)) << bad;
    // Long input stays linear: no backtracking pattern is involved.
    EXPECT_TRUE(P::isBase64(std::string(4 * 1000000, 'A')));
    // The replaced last character keeps the length at 4000000, still divisible by four, so the
    // refusal can come only from reading the text to its end.
    EXPECT_FALSE(P::isBase64(std::string(4 * 1000000 - 1, 'A') + "!"));
}

TEST(CertificatesProcessValidationTest, NotBase64NamesTheEscapedValue) {
    for (const std::string bad : {"abc", "ab c", "ab-_"}) {
        const auto r =
            refusal([&](auto& log) { P::validateReplacementPackageCertificate(bad, log, messages()); });
        EXPECT_EQ(r.message, "The input is not Base64 encoded: " + bad + ".");
        EXPECT_EQ(r.key, "invalidInputNotBase64Encoded");
        EXPECT_EQ(r.code, "000195X");
    }
    const auto escaped =
        refusal([&](auto& log) { P::validateReplacementPackageCertificate("<b>'", log, messages()); });
    EXPECT_EQ(escaped.message, "The input is not Base64 encoded: &lt;b&gt;&#39;.");
    EXPECT_EQ(refusal([&](auto& log) { P::validateReplacementPackageSKI(b64(20), log, messages()); }).type,
              "");
}

TEST(CertificatesProcessValidationTest, OwnershipNeedsAllFieldsBeforeAnyBase64Check) {
    // All three fields are faulty, but the empty challenge is reported first. The two malformed
    // Base64 values do not matter until every field is filled.
    entity::CheckOwnershipInput input{std::string(""), std::string("not base64"), std::string("also not")};
    auto r = refusal([&](auto& log) { P::validateCheckOwnership(input, messages(), log); });
    EXPECT_EQ(r.message, "Wrong input. All fields are mandatory and cannot be empty.");
    EXPECT_EQ(r.code, "000142X");

    // The challenge only has to be present in this request; its form is not checked, unlike in the
    // ECU signing request below.
    input = {std::string("*not base64 challenge*"), b64(20), b64(16)};
    EXPECT_EQ(refusal([&](auto& log) { P::validateCheckOwnership(input, messages(), log); }).type, "");
    input.backendCertSubjKeyId = b64(19);
    r = refusal([&](auto& log) { P::validateCheckOwnership(input, messages(), log); });
    EXPECT_EQ(r.key, "invalidInputForSubjectKeyIdentifier");
    EXPECT_EQ(r.code, "000193X");
    // Puts the valid identifier back so that the 17-byte serial number is the one fault left.
    input.backendCertSubjKeyId = b64(20);
    input.serialNumber = b64(17);
    EXPECT_EQ(refusal([&](auto& log) { P::validateCheckOwnership(input, messages(), log); }).code, "000190X");
}

TEST(CertificatesProcessValidationTest, EcuSigningChecksInItsOrder) {
    struct Case {
        const char* name;
        entity::EcuSignRequestInput input;
        std::string message;
        std::string code;
    };
    // Presence is checked before length and form, starting with the backend identifier when all
    // fields are missing. Then come the identifier length, the serial number and the Base64 form
    // of the challenge: with a 17-byte serial number and the challenge abc, the serial number is
    // reported. An absent or empty serial number is skipped, which is why the next case gets as
    // far as the challenge. Lengths are measured on decoded bytes, and the messages print those
    // bytes as hex.
    const std::vector<Case> cases = {
        {"all missing", {}, "Backend subject key identifier is mandatory.", "000275X"},
        {"challenge missing",
         {std::nullopt, b64(20), std::string("E1"), std::nullopt},
         "Challenge is mandatory.",
         "000275X"},
        {"ecu id missing",
         {std::string("AAAA"), b64(20), std::nullopt, std::nullopt},
         "Invalid unique ECU ID.",
         "000275X"},
        {"backend 19 bytes",
         {std::string("AAAA"), b64(19), std::string("E1"), std::nullopt},
         "Invalid authority key identifier: " + hexOf(19) + ". The length is 20 bytes.",
         "000191X"},
        {"serial then challenge",
         {std::string("abc"), b64(20), std::string("E1"), b64(17)},
         "Invalid serial number: " + hexOf(17) + ". The max length is 16 bytes.",
         "000190X"},
        {"challenge not base64",
         {std::string("abc"), b64(20), std::string("E1"), std::string("")},
         "The input is not Base64 encoded: abc.",
         "000195X"},
        {"ecu id too long",
         {std::string("AAAA"), b64(20), repeat('e', 31), std::nullopt},
         "Invalid unique ECU ID: " + repeat('e', 31) + ". The max length is 30 bytes.",
         "000185X"},
        {"good", {std::string("AAAA"), b64(20), repeat('e', 30), b64(16)}, "", ""},
    };
    for (const auto& c : cases) {
        const auto r =
            refusal([&](auto& log) { P::validateGetDataSignedByEcuPrivateKey(c.input, log, messages()); });
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
    }
}

TEST(CertificatesProcessValidationTest, TimeCertificateRequest) {
    const std::string nonce = b64(32);
    // The authority key identifier is given as dashed hex here, while the nonce is Base64. The
    // target ECU may be absent.
    auto run = [&](OptText aki, OptText n, OptText vin, OptText ecu) {
        return refusal([&](auto& log) { P::validateGetTimeCert(aki, n, vin, ecu, messages(), log); });
    };
    EXPECT_EQ(run(hexOf(20), nonce, kVin, std::nullopt).type, "");
    EXPECT_EQ(run(hexOf(19), nonce, kVin, std::nullopt).code, "000191X");
    EXPECT_EQ(run(hexOf(20), std::string("abc"), kVin, std::nullopt).code, "000195X");
    EXPECT_EQ(run(hexOf(20), b64(31), kVin, std::nullopt).key, "invalidInputForNonce");
    auto missingVin = run(hexOf(20), nonce, std::string(""), std::nullopt);
    EXPECT_EQ(missingVin.message, "TargetVIN is null or empty.");
    EXPECT_EQ(missingVin.code, "000192X");
    // Sixteen letters and a space make 17 characters, so the length is right and the printable
    // check is what refuses the VIN, with its own exception type.
    auto spaced = run(hexOf(20), nonce, repeat('V', 16) + " ", std::nullopt);
    EXPECT_EQ(spaced.type, "Time");
    EXPECT_EQ(spaced.code, "000647X");
    EXPECT_EQ(run(hexOf(20), nonce, repeat('V', 16), std::nullopt).code, "000192X");
    EXPECT_EQ(run(hexOf(20), nonce, kVin, repeat('e', 31)).code, "000180X");
}

TEST(CertificatesProcessValidationTest, DiagnosticLookupsAndProductionInactive) {
    auto diag = [&](OptText inactive) {
        return refusal([&](auto& log) {
            P::validateGetDiagCert(hexOf(20), inactive, kVin, std::nullopt, messages(), log);
        });
    };
    EXPECT_EQ(diag(std::string("1")).type, "");
    // An empty value counts as not given in this request, although the field check isIntValue
    // refuses an empty text.
    EXPECT_EQ(diag(std::string("")).type, "");
    const auto yes = diag(std::string("yes"));
    EXPECT_EQ(yes.message, "Invalid ProductionSetToInactive: yes. Must be empty, null or an int value.");
    EXPECT_EQ(yes.code, "000707X");

    // Active diagnostic check: an empty target ECU is present and passes.
    EXPECT_EQ(refusal([&](auto& log) {
                  P::validateCheckActiveDiagCert(hexOf(20), hexOf(8), std::string(""), std::nullopt,
                                                 messages(), log);
              }).type,
              "");
    // The serial number is mandatory in this lookup, so an empty one is refused, in contrast to
    // the empty target ECU above.
    EXPECT_EQ(refusal([&](auto& log) {
                  P::validateCheckActiveDiagCert(hexOf(20), std::string(""), std::nullopt, std::nullopt,
                                                 messages(), log);
              }).code,
              "000190X");
    // A wrong identifier length is recorded under 000193X here, where validateGetTimeCert uses
    // 000191X.
    EXPECT_EQ(refusal([&](auto& log) {
                  P::validateGetEnhDiagCert(hexOf(21), hexOf(40), std::nullopt, std::nullopt, messages(),
                                            log);
              }).code,
              "000193X");
}

TEST(CertificatesProcessValidationTest, DeletionRequests) {
    // With the all flag set, no pairs are needed.
    entity::DeleteCertificates all;
    all.all = true;
    EXPECT_EQ(refusal([&](auto& log) { P::validateDeleteCertificate(all, messages(), log); }).type, "");
    entity::DeleteCertificates none;
    // A list that is present but empty is an error of its own.
    none.pairs = std::vector<entity::DeleteCertificateModel>{};
    const auto empty = refusal([&](auto& log) { P::validateDeleteCertificate(none, messages(), log); });
    EXPECT_EQ(empty.message, "Empty input list.");
    EXPECT_EQ(empty.code, "000181X");

    // The first pair passes, since an empty identifier is skipped and its serial number has two
    // bytes. The message with null therefore comes from the second pair, so the validation walks
    // the whole list.
    entity::DeleteCertificates pairs;
    pairs.pairs = std::vector<entity::DeleteCertificateModel>{{std::string(""), base64::encode(Bytes{1, 2})},
                                                              {std::nullopt, std::nullopt}};
    const auto second = refusal([&](auto& log) { P::validateDeleteCertificate(pairs, messages(), log); });
    EXPECT_EQ(second.message, "Invalid serial number: null. The max length is 16 bytes.");
    // The serial number is decoded without the form check: missing padding is fine.
    entity::DeleteCertificateModel unpadded{b64(20), std::string("AQI")};
    EXPECT_EQ(refusal([&](auto& log) { P::validateDeleteCertificateModel(messages(), log, unpadded); }).type,
              "");
    // The same unpadded text is refused as an identifier, because that field does go through the
    // Base64 form check.
    entity::DeleteCertificateModel badAki{std::string("AQI"), std::string("AQI")};
    EXPECT_EQ(refusal([&](auto& log) { P::validateDeleteCertificateModel(messages(), log, badAki); }).code,
              "000195X");
}

TEST(CertificatesProcessValidationTest, SecOcRequests) {
    entity::SecOCISInput input;
    input.backendCertSubjKeyId = b64(20);
    input.diagCertSerialNumber = b64(8);
    input.targetVIN = kVin;
    EXPECT_EQ(refusal([&](auto& log) { P::validateGetSecOCISCert(input, messages(), log); }).type, "");
    // The DEL character brings the VIN to the right length of 17 but is not printable, so the
    // failure is a SecOCISException and not a length error.
    input.targetVIN = repeat('V', 16) + "\x7F";
    const auto secoc = refusal([&](auto& log) { P::validateGetSecOCISCert(input, messages(), log); });
    EXPECT_EQ(secoc.type, "SecOCIS");
    EXPECT_EQ(secoc.code, "000648X");
    // The unprintable VIN stays in place from here on. The ECU length is reported instead of it,
    // and below the 21-byte identifier is reported instead of both, which fixes the order:
    // identifier, target ECU, printable VIN.
    input.targetECU = repeat('e', 31);
    EXPECT_EQ(refusal([&](auto& log) { P::validateGetSecOCISCert(input, messages(), log); }).code, "000180X");
    input.backendCertSubjKeyId = b64(21);
    EXPECT_EQ(refusal([&](auto& log) { P::validateGetSecOCISCert(input, messages(), log); }).code, "000191X");

    entity::VSM vsm;
    vsm.diagCertSerialNumber = b64(16);
    vsm.targetVIN = kVin;
    // This text is not Base64, yet the request passes, so the field is left to later steps.
    vsm.ecuCertificate = "not checked here";
    EXPECT_EQ(refusal([&](auto& log) { P::validateGetETMSecOCISCert(vsm, messages(), log); }).type, "");
    vsm.diagCertSerialNumber = b64(17);
    EXPECT_EQ(refusal([&](auto& log) { P::validateGetETMSecOCISCert(vsm, messages(), log); }).code,
              "000190X");

    // The identifier alone is enough; the other fields may be absent or empty. A VIN that is given
    // still has to have the right length.
    entity::SecureVariantCodingInput coding{b64(20), std::nullopt, std::string(""), std::nullopt};
    EXPECT_EQ(refusal([&](auto& log) { P::validateSecureVariantCoding(coding, messages(), log); }).type, "");
    coding.targetVIN = repeat('V', 18);
    EXPECT_EQ(refusal([&](auto& log) { P::validateSecureVariantCoding(coding, messages(), log); }).code,
              "000192X");
}

TEST(CertificatesProcessValidationTest, ReplacementPackages) {
    entity::CertificateReplacementPackageV3Input input;
    input.certificate = std::string("");
    input.targetBackendCertSubjKeyId = b64(20);
    auto r = refusal([&](auto& log) { P::validateAutomaticReplacementPackageInput(input, log, messages()); });
    EXPECT_EQ(r.message, "Invalid certificate type: ECU_CERTIFICATE.");
    EXPECT_EQ(r.code, "000301X");

    // Arbitrary bytes are enough to get past the certificate check, which does not parse the
    // content here; the empty identifier is reported next.
    input.certificate = b64(100);
    input.targetBackendCertSubjKeyId = std::string("");
    r = refusal([&](auto& log) { P::validateAutomaticReplacementPackageInput(input, log, messages()); });
    EXPECT_EQ(r.key, "invalidInputForSubjectKeyIdentifier");
    EXPECT_EQ(r.code, "000300X");

    // A present identifier of the wrong length gets a different code from an empty one, 000191X
    // instead of 000300X.
    input.targetBackendCertSubjKeyId = b64(21);
    EXPECT_EQ(
        refusal([&](auto& log) { P::validateAutomaticReplacementPackageInput(input, log, messages()); }).code,
        "000191X");
    input.targetBackendCertSubjKeyId = b64(20);
    input.uniqueEcuId = repeat('u', 31);
    EXPECT_EQ(
        refusal([&](auto& log) { P::validateAutomaticReplacementPackageInput(input, log, messages()); }).code,
        "000185X");

    entity::ChainReplacementPackageInput chain{b64(19), std::string("")};
    EXPECT_EQ(refusal([&](auto& log) {
                  P::validateAutomaticChainReplacementPackageInput(chain, log, messages());
              }).code,
              "000191X");  // target before source
}

TEST(CertificatesProcessValidationTest, SigningRequestChecks) {
    // Builds a request that passes for the types used below, so that each case adds just the fault
    // it is about. The special ECU is one character long, as its length check demands.
    auto csr = [](const std::string& type) {
        entity::CertificateSignRequest r;
        r.certificateType = type;
        r.specialECU = "0";
        return r;
    };
    EXPECT_EQ(refusal([&](auto& log) {
                  P::validateCreateCertificateSignRequest(csr("ECU Certificate"), messages(), log);
              }).type,
              "");
    auto noSpecial = csr("Diagnostic Authentication Certificate");
    noSpecial.specialECU = std::string("");
    EXPECT_EQ(
        refusal([&](auto& log) { P::validateCreateCertificateSignRequest(noSpecial, messages(), log); }).code,
        "000186X");
    // Kinds other than ECU certificates carry no special ECU at all: nothing to measure.
    auto absentSpecial = csr("Diagnostic Authentication Certificate");
    absentSpecial.specialECU.reset();
    EXPECT_EQ(refusal([&](auto& log) {
                  P::validateCreateCertificateSignRequest(absentSpecial, messages(), log);
              }).type,
              "");

    auto ecu = csr("ECU Certificate");
    ecu.uniqueECUID = "A, " + repeat('u', 31);
    EXPECT_EQ(refusal([&](auto& log) { P::validateCreateCertificateSignRequest(ecu, messages(), log); }).code,
              "000185X");

    // The form check of a time nonce throws whatever output the caller gave.
    class Keeping : public ValidationFailureOutput {
    public:
        // Counts the failure and returns, so the validation goes on past an error that the default
        // call would throw.
        void outputFailure(const std::exception_ptr&) override { ++count; }
        int count = 0;
    } keeping;
    auto time = csr("Time Certificate");
    time.nonce = "abc";
    time.subject = repeat('s', 31);
    RecordingLogger logger;
    EXPECT_THROW(P::validateCreateCertificateSignRequest(time, messages(), logger, keeping),
                 common::control::InvalidInputException);
    EXPECT_EQ(keeping.count, 1);  // the subject went to the output first
    // The nonce failure is recorded although it bypassed the output, whose count stays at one for
    // the subject.
    EXPECT_EQ(logger.withCode("000195X").size(), 1u);

    auto badParent = csr("ECU Certificate");
    // A malformed parent ID also throws directly, even though the output passed in would have
    // returned.
    badParent.parentId = "nope";
    EXPECT_THROW(P::validateCreateCertificateSignRequest(badParent, messages(), logger, keeping),
                 common::control::InvalidInputException);
}

TEST(CertificatesProcessValidationTest, RandomFieldValuesGiveOnlyTheDocumentedErrors) {
    // The fixed seed gives the same 3000 inputs on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Characters are picked byte by byte, so C3 and A4 can land apart and leave broken UTF-8,
    // which the escaping and length checks have to survive. Lengths run from 0 to 47.
    const std::string alphabet = "AZaz09+/=- _<&'\x7F\xC3\xA4";
    RecordingLogger logger;
    for (int i = 0; i < 3000; ++i) {
        auto text = [&] {
            std::string s;
            const int n = static_cast<int>(random() % 48);
            for (int k = 0; k < n; ++k) s += alphabet[random() % alphabet.size()];
            return s;
        };
        entity::EcuSignRequestInput input{text(), text(), text(), text()};
        entity::SecOCISInput secoc;
        secoc.backendCertSubjKeyId = text();
        secoc.diagCertSerialNumber = text();
        secoc.targetVIN = text();
        // Refusals are expected and ignored. Any exception that is not a KAVROException, such as
        // std::invalid_argument from decoding, escapes the loop and fails the test.
        try {
            P::validateGetDataSignedByEcuPrivateKey(input, logger, messages());
            P::validateGetSecOCISCert(secoc, messages(), logger);
        } catch (const common::control::KAVROException&) {
        }
    }
}

}  // namespace
}  // namespace mervane::certificates::control::validation
