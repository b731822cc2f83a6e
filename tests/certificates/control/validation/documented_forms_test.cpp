// The forms the interface document shows for the certificate inputs accept what their checks
// accept: the body rules' VIN and ECU names, the record identifiers, the printable VINs of the
// SecOC-IS and time lookups, the padded Base64 of the field checks, the ZK numbers.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/input_checks.hpp"
#include "certificates/entity/input_forms.hpp"
#include "common/control/base64.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::entity::forms {
namespace {

// The whole text has to match, not just a part of it, so a pattern without anchors is judged as
// strictly as one with them.
bool matches(const JsonShape& shape, const std::string& text) {
    return std::regex_match(text, std::regex(shape.pattern, std::regex::ECMAScript));
}

// Texts around the identifier alphabet and the lengths of 17 and 30.
std::vector<std::string> identifierSamples() {
    std::vector<std::string> samples{"", "?", "_", "a b", "WDD1234567890ABC!", "ECU-1", "\xC3\xA4", "\t"};
    // The lengths lie on both sides of 17 and 30. At length 1 the two altered samples shrink to
    // the single character ? or ~.
    for (std::size_t n : {1u, 16u, 17u, 18u, 29u, 30u, 31u}) {
        samples.push_back(std::string(n, 'A'));
        samples.push_back(std::string(n - 1, '9') + "?");
        samples.push_back(std::string(n - 1, 'x') + "~");
    }
    return samples;
}

TEST(InputFormsTest, VinAndEcuNamePatternsAreTheBodyRules) {
    for (const auto& text : identifierSamples()) {
        EXPECT_EQ(matches(vin("A VIN"), text), isVin(text)) << text;
        EXPECT_EQ(matches(ecuName("An ECU"), text), isEcuName(text)) << text;
        // No single function checks a printable VIN, so the expected answer is put together from
        // the length and the character check.
        EXPECT_EQ(matches(printableVin("A VIN"), text),
                  text.size() == VIN_CHARACTERS && control::validation::fields::isPrintable(text))
            << text;
    }
}

TEST(InputFormsTest, TheUuidPatternIsTheIdentifierCheck) {
    // Varies one thing at a time: letter case, a lost hyphen, a digit too few or too many, a
    // letter outside hex, and braces.
    for (const char* text : {"0f0e0d0c-0b0a-4909-8807-060504030201", "0F0E0D0C-0B0A-4909-8807-060504030201",
                             "0f0e0d0c0b0a-4909-8807-060504030201", "0f0e0d0c-0b0a-4909-8807-06050403020",
                             "0f0e0d0c-0b0a-4909-8807-0605040302011", "0g0e0d0c-0b0a-4909-8807-060504030201",
                             "", "0", "{0f0e0d0c-0b0a-4909-8807-060504030201}"}) {
        EXPECT_EQ(matches(uuid("An id"), text), control::validation::fields::matchesUuid(text)) << text;
    }
}

TEST(InputFormsTest, PaddedKeyIdentifiersAreWhatTheFormCheckAndTheLengthTake) {
    namespace input = control::validation::input;
    // 19, 20 and 21 bytes all encode to 28 characters, with two, one and no padding signs. The
    // pattern must therefore look at the padding, because the text length cannot tell them apart.
    for (std::size_t n : {0u, 1u, 19u, 20u, 21u}) {
        const std::string padded = common::control::base64::encode(common::control::Bytes(n, 0x5A));
        std::string bare = padded;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        for (const auto& text : {padded, bare, padded + "=", std::string("*") + padded}) {
            // n remains the byte count of the unaltered text, so for the stripped, overpadded and
            // starred variants the verdict rests on isBase64.
            const bool accepted = input::isBase64(text) && n == KEY_IDENTIFIER_BYTES;
            EXPECT_EQ(matches(paddedKeyIdentifier("A key"), text), accepted) << text;
        }
    }
    const auto serial = paddedSerialNumber("A serial number");
    // The same trap at the upper limit: 16 and 17 bytes both give 24 characters and differ in
    // padding alone.
    for (std::size_t n : {0u, 1u, 16u, 17u}) {
        const std::string text = common::control::base64::encode(common::control::Bytes(n, 0x5A));
        EXPECT_EQ(matches(serial, text), input::isBase64(text) && n >= 1 && n <= 16) << n;
    }
}

TEST(InputFormsTest, ZkNumbersGetTheCompositionsPatternAndVersionsWithoutThemTheKeyOnly) {
    provider::pkcs12::ZkNoValidator numbers;
    numbers.install("^\\d{10}$");
    // Places ZK numbers once as an alternative of a member and once as the items of an array, so
    // the pattern has to reach both depths.
    JsonShape body = JsonShape::object({{"backend", keyIdentifierOrZkNumber("The backend CA")},
                                        {"list", JsonShape::arrayOf(zkNumber("A backend"))}});
    withZkPattern(body, numbers.pattern());
    const auto& alternatives = body.member("backend")->shape.alternatives;
    // Stops the test before the second alternative is indexed.
    ASSERT_EQ(alternatives.size(), 2u);
    EXPECT_EQ(alternatives[1].pattern, "^\\d{10}$");
    EXPECT_EQ(body.member("list")->shape.items->pattern, "^\\d{10}$");
    for (const char* text : {"0123456789", "A0123456789", "012345678", "01234567890"})
        EXPECT_EQ(matches(alternatives[1], text), numbers.isZkNo(std::string_view(text))) << text;

    withoutZkNumbers(body);
    // Looked up again after the change. With one form left the member is no longer a choice, so
    // format and description now sit on the shape itself.
    const auto& backend = body.member("backend")->shape;
    EXPECT_TRUE(backend.alternatives.empty());
    EXPECT_EQ(backend.format, "byte");
    EXPECT_EQ(backend.description, "The backend CA's key identifier (Base64 of 20 bytes)");
}

}  // namespace
}  // namespace mervane::certificates::entity::forms
