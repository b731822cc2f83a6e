/*
 * Feeds single values to the field checks and compares whether a check refuses, the text or key of
 * the error, and the audit records it leaves. A check given a ValidationFailureOutput reports
 * through it: throwing() turns the report into an exception, which failure() hands back as an
 * optional that is empty on a pass, while KeepingOutput returns control to the check. Records are
 * collected by a RecordingLogger local to the test and looked up by code.
 */
#include "certificates/control/validation/field_checks.hpp"

#include <gtest/gtest.h>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "validation_test_support.hpp"

namespace mervane::certificates::control::validation {
namespace {

using namespace test;
namespace F = fields;
using common::control::InvalidInputException;
using mervane::testing::RecordingLogger;

ValidationFailureOutput& throwing() { return ValidationFailureOutput::outputFailureWithThrow(); }

// An output that keeps what it is given and returns.
class KeepingOutput : public ValidationFailureOutput {
public:
    // Returns normally, so the check regains control and can go on to the next value of a list.
    // Texts are kept for plain string comparison.
    void outputFailure(const std::exception_ptr& error) override { errors.push_back(messageOf(error)); }
    std::vector<std::string> errors;
};

// Writes two hex digits per byte, with the separator in front of each pair but the first:
// hexPairs(3, "-") gives "A1-A1-A1", and zero bytes give an empty text.
std::string hexPairs(std::size_t bytes, const char* separator = "") {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += (i ? separator : "") + std::string("A1");
    return out;
}

// Runs the check and answers the InvalidInputException it throws (nullopt when it passes).
template <class Check>
std::optional<InvalidInputException> failure(Check check) {
    // Other exception types are not caught here; they reach the test, which fails unless it
    // expects them with EXPECT_THROW.
    try {
        check();
    } catch (const InvalidInputException& e) {
        return e;
    }
    return std::nullopt;
}

TEST(CertificatesFieldsValidatorTest, QuotedValuesAreEscapedAndAnAbsentOneIsNull) {
    // The bytes C3 A4 are one UTF-8 character and become the single entity &auml;, so escaping has
    // to work on characters, not on bytes.
    EXPECT_EQ(F::escapedOrNull(std::string("<a href=\"x\">&'\xC3\xA4</a>")),
              "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&auml;&lt;/a&gt;");
    EXPECT_EQ(F::escapedOrNull(std::nullopt), "null");
}

TEST(CertificatesFieldsValidatorTest, HexLengthChecksCountBytesAfterRemovingDashes) {
    RecordingLogger logger;
    // Twenty pairs are 40 digits; the dashed form has 59 characters and passes because its 19
    // dashes are dropped first. Cutting one digit leaves 39, which is refused. Forty times Z
    // passes, so the check measures length without asking for hex digits.
    const std::vector<std::pair<std::optional<std::string>, bool>> aki = {
        {hexPairs(20), true},     {hexPairs(20, "-"), true},       {hexPairs(19), false},
        {hexPairs(21), false},    {hexPairs(20).substr(1), false}, {std::nullopt, false},
        {std::string(""), false}, {repeat('Z', 40), true},
    };
    for (const auto& [value, passes] : aki) {
        auto error =
            failure([&] { F::isAuthorityKeyIdentifierLengthCorrect(value, messages(), logger, throwing()); });
        EXPECT_EQ(!error, passes) << value.value_or("<absent>");
    }
    auto missing = failure(
        [&] { F::isAuthorityKeyIdentifierLengthCorrect(std::nullopt, messages(), logger, throwing()); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->getMessage(), "Invalid authority key identifier: null. The length is 20 bytes.");
    EXPECT_EQ(missing->getMessageKey(), "invalidInputForAuthorityKeyIdentifier");
    const auto records = logger.withCode("000191X");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, common::control::Level::WARNING);
    EXPECT_EQ(records.back().className, "InvalidInputException");

    // Sixteen bytes is the upper limit for a serial number, but an empty one is refused as well.
    // Called without an output, these checks throw on failure.
    EXPECT_FALSE(failure([&] { F::isSerialNoLengthCorrect(hexPairs(16), messages(), logger); }));
    EXPECT_TRUE(failure([&] { F::isSerialNoLengthCorrect(hexPairs(17), messages(), logger); }));
    EXPECT_TRUE(failure([&] { F::isSerialNoLengthCorrect(std::string(""), messages(), logger); }));
    EXPECT_TRUE(failure([&] { F::isSubjectKeyIdentifierLengthCorrect(hexPairs(19), messages(), logger); }));
    EXPECT_EQ(logger.withCode("000193X").size(), 1u);
}

TEST(CertificatesFieldsValidatorTest, IdentifierIsZkNumberOrTwentyBytesOfBase64) {
    RecordingLogger logger;
    const auto b64 = [](std::size_t n) {
        return common::control::base64::encode(common::control::Bytes(n, 7));
    };
    struct Case {
        std::string value;
        bool beforeInstall;  // "^A?\\d{10}$"
        bool ofTheSetting;   // "^\\d{10}$"
    };
    // Base64 of 20 bytes passes whichever pattern is in force. The 40 characters of hexPairs(20)
    // also fit the Base64 alphabet, but they decode to 30 bytes and are refused.
    const std::vector<Case> cases = {
        {"A0009079999", true, false}, {"0009079999", true, true}, {b64(20), true, true},
        {b64(19), false, false},      {b64(21), false, false},    {"   ", false, false},
        {hexPairs(20), false, false},
    };
    provider::pkcs12::ZkNoValidator zkNumbers;
    // The order false, true matters: install changes the validator that both rounds share, so the
    // initial pattern has to be tested first. The checks after the loop rely on the installed
    // pattern too.
    for (bool installed : {false, true}) {
        if (installed) zkNumbers.install("^\\d{10}$");
        logger.clear();
        int refused = 0;
        for (const auto& c : cases) {
            const bool passes = installed ? c.ofTheSetting : c.beforeInstall;
            auto error = failure([&] { F::isIdentifierValid(c.value, zkNumbers, messages(), logger); });
            EXPECT_EQ(!error, passes) << c.value << (installed ? " (setting)" : "");
            if (error) {
                ++refused;
                EXPECT_EQ(error->getMessageKey(), "invalidInputForIdentifier");
            }
        }
        // One record per refused value and none for accepted ones: four in the first round, five
        // in the second, where A0009079999 is refused too.
        EXPECT_EQ(logger.withCode("000546X").size(), static_cast<std::size_t>(refused));
    }
    // Text that cannot be decoded at all leaves as std::invalid_argument, which failure() does not
    // catch, so it is tested apart from the table.
    EXPECT_THROW(F::isIdentifierValid(std::string("not base64!"), zkNumbers, messages(), logger),
                 std::invalid_argument);

    // A fresh validator still allows the leading A, so A0009079999 matches as a number and the
    // answer is false. Under the installed pattern the same text no longer matches and the answer
    // is true, as it is for an absent value.
    provider::pkcs12::ZkNoValidator beforeInstall;
    EXPECT_FALSE(F::isSubjectKeyIdentifier(std::string("A0009079999"), beforeInstall));
    EXPECT_TRUE(F::isSubjectKeyIdentifier(std::string("A0009079999"), zkNumbers));
    EXPECT_FALSE(F::isSubjectKeyIdentifier(std::string("0009079999"), zkNumbers));
    EXPECT_TRUE(F::isSubjectKeyIdentifier(hexPairs(20), zkNumbers));
    EXPECT_TRUE(F::isSubjectKeyIdentifier(b64(20), zkNumbers));
    EXPECT_TRUE(F::isSubjectKeyIdentifier(std::nullopt, zkNumbers));
}

TEST(CertificatesFieldsValidatorTest, CharacterAndByteLimits) {
    RecordingLogger logger;
    auto fails = [&](auto check) { return failure(check).has_value(); };
    EXPECT_FALSE(fails([&] { F::isSubjectLengthCorrect(repeat('s', 30), messages(), logger, throwing()); }));
    // Sixteen characters of two bytes each make 32 bytes. Counted in characters the value would
    // fit, as 30 letters do, so the subject is measured in bytes.
    std::string umlauts;
    for (int i = 0; i < 16; ++i) umlauts += "\xC3\xA4";
    auto subject = failure([&] { F::isSubjectLengthCorrect(umlauts, messages(), logger, throwing()); });
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->getMessage(), "invalidInputForSubject");  // the bundles hold no text for it

    EXPECT_FALSE(fails([&] { F::isSpecialECULengthCorrect("1", messages(), logger, throwing()); }));
    EXPECT_TRUE(fails([&] { F::isSpecialECULengthCorrect("", messages(), logger, throwing()); }));
    EXPECT_TRUE(fails([&] { F::isSpecialECULengthCorrect("10", messages(), logger, throwing()); }));

    // Target ECU counts characters: 30 umlauts (60 bytes) pass.
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "\xC3\xA4";
    EXPECT_FALSE(fails([&] { F::isTargetECULengthCorrentSingle(messages(), logger, throwing(), thirty); }));
    auto escaped = failure(
        [&] { F::isTargetECULengthCorrentSingle(messages(), logger, throwing(), "<&'" + repeat('e', 28)); });
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->getMessage(),
              "Invalid target ECU: &lt;&amp;&#39;" + repeat('e', 28) + ". The max length is 30 bytes.");

    const std::string vin = repeat('V', 17);
    // The list separator is a comma followed by a space. Without the space the text is not split
    // and counts as one value of 17 + 1 + 17 = 35 characters, which is refused.
    EXPECT_FALSE(fails(
        [&] { F::isTargetVINLengthCorrectMultiple(vin + ", " + vin, messages(), logger, throwing()); }));
    EXPECT_TRUE(
        fails([&] { F::isTargetVINLengthCorrectMultiple(vin + "," + vin, messages(), logger, throwing()); }));
    EXPECT_TRUE(fails([&] { F::isTargetVINLengthCorrectMultiple("", messages(), logger, throwing()); }));
    // Parts are measured one by one: the whole text has 33 characters and passes, as its longest
    // part has 30.
    EXPECT_FALSE(fails([&] {
        F::isUniqueECUIDLengthCorrectMultiple("A, " + repeat('u', 30), messages(), logger, throwing());
    }));
    EXPECT_TRUE(fails([&] {
        F::isUniqueECUIDLengthCorrectMultiple("A, " + repeat('u', 31), messages(), logger, throwing());
    }));
}

TEST(CertificatesFieldsValidatorTest, RecordIsWrittenAlsoWhenTheOutputReturns) {
    RecordingLogger logger;
    KeepingOutput output;
    F::isUniqueECUIDLengthCorrectMultiple(repeat('a', 31) + ", " + repeat('b', 31), messages(), logger,
                                          output);
    // Both parts are reported from one call, and the count is asserted before errors[0] is read.
    ASSERT_EQ(output.errors.size(), 2u);
    EXPECT_EQ(output.errors[0],
              "Invalid unique ECU ID: " + repeat('a', 31) + ". The max length is 30 bytes.");
    EXPECT_EQ(logger.withCode("000185X").size(), 2u);
}

TEST(CertificatesFieldsValidatorTest, NonceNamesTheDecodedBytesAsHex) {
    RecordingLogger logger;
    // The message shows the nonce as dashed hex of its decoded bytes, not as the Base64 text that
    // was passed in. 31 bytes is one short of the accepted 32.
    const auto nonce31 = common::control::base64::encode(common::control::Bytes(31, 0xAB));
    auto error = failure([&] { F::isNonceLengthCorrect(nonce31, messages(), logger, throwing()); });
    ASSERT_TRUE(error);
    EXPECT_NE(error->getMessage().find("AB-AB"), std::string::npos);
    EXPECT_EQ(logger.withCode("000182X").size(), 1u);
    EXPECT_FALSE(failure([&] {
        F::isNonceLengthCorrect(common::control::base64::encode(common::control::Bytes(32, 1)), messages(),
                                logger, throwing());
    }));
}

TEST(CertificatesFieldsValidatorTest, IntValueAndUuidForms) {
    RecordingLogger logger;
    auto intFails = [&](const std::string& v) {
        return failure([&] {
                   F::isIntValue(v, "invalidInputForProductionInactive", messages(), logger, throwing());
               })
            .has_value();
    };
    // The accepted range is that of a signed 32-bit integer, sign included; one above 2147483647
    // is refused instead of wrapping round.
    EXPECT_FALSE(intFails("+5"));
    EXPECT_FALSE(intFails("-2147483648"));
    EXPECT_FALSE(intFails("2147483647"));
    EXPECT_TRUE(intFails("2147483648"));
    EXPECT_TRUE(intFails("1.5"));
    EXPECT_TRUE(intFails(""));
    EXPECT_TRUE(intFails("yes"));
    EXPECT_EQ(logger.withCode("000707X").size(), 4u);

    const std::string good = "123e4567-E89B-12d3-a456-426614174000";
    EXPECT_FALSE(failure([&] { F::isUUID(good, messages(), logger, throwing()); }));
    // The list check throws at the first bad entry, so bad-2 is not reached and a single record
    // exists.
    auto first = failure([&] { F::areUUID({good, "bad-1", "bad-2"}, messages(), logger); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getMessage(), "Invalid format for the given ID: bad-1.");
    EXPECT_EQ(logger.withCode("000188X").size(), 1u);
    EXPECT_THROW(F::isUUIDForExportPublicKey(std::string("x"), messages(), logger),
                 certificates::entity::InvalidInputForExportPublicKeyFileException);
    EXPECT_EQ(logger.withCode("000194X").back().className, "InvalidInputForExportPublicKeyFileException");

    auto empty = failure([&] { F::isEmptyInput(std::vector<int>{}, messages(), logger); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getMessage(), "Empty input list.");
}

TEST(CertificatesFieldsValidatorTest, PrintableVinChecksThrowTheirOwnTypes) {
    RecordingLogger logger;
    EXPECT_NO_THROW(F::checkPrintableChsForTimeCertVin(logger, repeat('V', 17), "Caller"));
    try {
        // The space makes this text fail as not printable. The message quotes the value as it is,
        // without escaping the angle brackets.
        F::checkPrintableChsForSecOCISCertVin(logger, "VIN WITH<SPACE>", "Caller");
        FAIL();
    } catch (const certificates::entity::SecOCISException& e) {
        EXPECT_EQ(e.getMessage(),
                  "Target VIN: VIN WITH<SPACE> should contain only printable characters in SecOCIS "
                  "Certificate request");
    }
    EXPECT_THROW(F::checkPrintableChsForTimeCertVin(logger, "", "Caller"),
                 certificates::entity::TimeException);
    EXPECT_THROW(F::checkPrintableChsForTimeCertVin(logger, "VIN\xC3\xA4", "Caller"),
                 certificates::entity::TimeException);
    const auto records = logger.withCode("000648X");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, common::control::Level::SEVERE);
    EXPECT_EQ(records[0].className, "Caller");
    EXPECT_EQ(logger.withCode("000647X").size(), 2u);
}

TEST(CertificatesFieldsValidatorTest, PreSupplyVinsKeepOrderAndReportTheRest) {
    RecordingLogger logger;
    std::vector<std::string> rejected;
    // The first and last entries have 17 characters. The middle one has 16 and goes to the
    // callback instead of raising an error, so one bad VIN does not stop the list.
    const auto kept = F::validateTargetVINs({"ABCDEFGHIJ_?12345", repeat('x', 16), "abcdefghij0123456"},
                                            logger, [&](const std::string& vin) { rejected.push_back(vin); });
    EXPECT_EQ(kept, (std::vector<std::string>{"ABCDEFGHIJ_?12345", "abcdefghij0123456"}));
    EXPECT_EQ(rejected, (std::vector<std::string>{repeat('x', 16)}));
    // The refused VIN leaves its record with the caller's logger.
    ASSERT_EQ(logger.records().size(), 1u);
    EXPECT_EQ(logger.records()[0].level, common::control::Level::INFO);
    EXPECT_TRUE(logger.records()[0].fileOnly);
    EXPECT_EQ(logger.records()[0].message,
              "Failed to add pre-supply VIN " + repeat('x', 16) + " as it is invalid");
}

// isInStore reaches the identifier through getUser() and then getEntityId(), so these two small
// types need no more than those accessors.
struct FakeOwner {
    std::optional<std::string> id;
    const std::optional<std::string>& getEntityId() const { return id; }
};
struct FakeOwned {
    std::shared_ptr<FakeOwner> owner;
    const std::shared_ptr<FakeOwner>& getUser() const { return owner; }
};

TEST(CertificateInStoreValidatorTest, ComparesTheOwnersIdentifier) {
    FakeOwned mine{std::make_shared<FakeOwner>(FakeOwner{"u-1"})};
    EXPECT_TRUE(isInStore(mine, std::string("u-1")));
    EXPECT_FALSE(isInStore(mine, std::string("u-2")));
    // An owner without an identifier matches an absent one, since two empty optionals compare
    // equal.
    FakeOwned unnamed{std::make_shared<FakeOwner>()};
    EXPECT_TRUE(isInStore(unnamed, std::nullopt));
}

}  // namespace
}  // namespace mervane::certificates::control::validation
