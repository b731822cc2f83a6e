/*
 * Builds the JSON shapes that describe certificate inputs, and the predicates that test VINs and
 * ECU names directly. The builders add a format, pattern or length and often an example to a
 * description, and the enum shapes draw their choices from the name functions. Two recursive
 * walkers then adjust a finished shape tree in place: withZkPattern fills in the pattern that
 * zkNumber leaves open, and withoutZkNumbers removes the ZK-number alternatives. Both recognise
 * their targets by ZK_NUMBER_FORMAT alone.
 */
#include "certificates/entity/input_forms.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate_pki_state.hpp"
#include "certificates/entity/certificate_state.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/testing_use_case_type.hpp"

namespace mervane::certificates::entity::forms {

namespace base = common::control::forms;

namespace {

// Lower and upper bound are equal, so only exactly 20 decoded bytes fit.
const base::ByteCount kKeyIdentifier{KEY_IDENTIFIER_BYTES, KEY_IDENTIFIER_BYTES};

// With 17 and 17 this gives "^[A-Za-z0-9_?]{17,17}$". The character class must stay equal to the
// alphabet in isIdentifierText, or the document and the body checks would disagree.
std::string identifierPattern(std::size_t least, std::size_t most) {
    return "^[A-Za-z0-9_?]{" + std::to_string(least) + "," + std::to_string(most) + "}$";
}

}  // namespace

bool isIdentifierText(std::string_view text) {
    // all_of is true for an empty text. isVin still refuses it by its size, while isEcuName
    // accepts it, in line with the minimum of 0 in ecuName's pattern.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        // Explicit ranges keep the test to ASCII, where std::isalnum would depend on the locale.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '?';
    });
}

bool isVin(std::string_view text) { return text.size() == VIN_CHARACTERS && isIdentifierText(text); }

bool isEcuName(std::string_view text) {
    return text.size() <= ECU_NAME_MAX_CHARACTERS && isIdentifierText(text);
}

JsonShape keyIdentifier(std::string description) {
    return base::base64(std::move(description), kKeyIdentifier);
}

JsonShape paddedKeyIdentifier(std::string description) {
    return base::paddedBase64(std::move(description), kKeyIdentifier);
}

// No pattern is set here. Until withZkPattern has run over the shape, it carries only the format
// and the example.
JsonShape zkNumber(std::string description) {
    return JsonShape::text(std::move(description) + " (the backend's ZK number)")
        .withFormat(std::string(ZK_NUMBER_FORMAT))
        .withExample("0000000001");
}

JsonShape keyIdentifierOrZkNumber(std::string description, bool padded) {
    // The description is copied for both alternatives and moved only in its last use, since a
    // moved-from string could no longer name the backend.
    JsonShape key = padded ? paddedKeyIdentifier(description + "'s key identifier")
                           : keyIdentifier(description + "'s key identifier");
    JsonShape number = zkNumber(description);
    return JsonShape::anyOf({std::move(key), std::move(number)},
                            std::move(description) + ": its key identifier or its ZK number");
}

JsonShape serialNumber(std::string description) {
    return base::base64(std::move(description), SERIAL_NUMBER_BYTES);
}

JsonShape paddedSerialNumber(std::string description) {
    return base::paddedBase64(std::move(description), SERIAL_NUMBER_BYTES);
}

JsonShape vin(std::string description) {
    return JsonShape::text(std::move(description) + " (17 letters, digits, \"_\" or \"?\")")
        .withPattern(identifierPattern(VIN_CHARACTERS, VIN_CHARACTERS))
        .withExample("WDD1234567890ABCD");
}

JsonShape ecuName(std::string description) {
    return JsonShape::text(std::move(description) + " (at most 30 letters, digits, \"_\" or \"?\")")
        .withPattern(identifierPattern(0, ECU_NAME_MAX_CHARACTERS))
        .withExample("ECU_1");
}

JsonShape vinOfAnyText(std::string description) {
    return JsonShape::text(std::move(description) + " (17 characters)")
        .withLength(VIN_CHARACTERS, VIN_CHARACTERS)
        .withExample("WDD1234567890ABCD");
}

JsonShape ecuNameOfAnyText(std::string description) {
    return JsonShape::text(std::move(description) + " (at most 30 characters)")
        .withLength(std::nullopt, ECU_NAME_MAX_CHARACTERS)
        .withExample("ECU_1");
}

JsonShape vinOrNone(std::string description) {
    JsonShape vin = vinOfAnyText(description);
    // A length of 0 to 0 admits just the empty text. A single range could not express "0 or 17"
    // without also allowing 1 to 16.
    return JsonShape::anyOf({std::move(vin), JsonShape::text("None: any vehicle").withLength(0, 0)},
                            std::move(description) + ": 17 characters, or empty for any")
        .withExample("WDD1234567890ABCD");
}

JsonShape printableVin(std::string description) {
    return JsonShape::text(std::move(description) + " (17 printable ASCII characters)")
        .withPattern(std::string(PRINTABLE_VIN_PATTERN))
        .withExample("WDD1234567890ABCD");
}

JsonShape uuid(std::string description) {
    return JsonShape::text(std::move(description))
        .withFormat("uuid")
        .withPattern(std::string(UUID_PATTERN))
        .withExample("0f0e0d0c-0b0a-4909-8807-060504030201");
}

namespace {
// The names of the values, as their writers write them.
template <class Values>
JsonShape namesOf(const Values& values, std::string description) {
    std::vector<std::string> names;
    // The unqualified call picks the name overload of the value's own enum, so a new enum needs
    // such an overload in its namespace.
    for (const auto value : values) names.emplace_back(name(value));
    return JsonShape::oneOf(std::move(names), std::move(description));
}
}  // namespace

JsonShape certificateTypeName(std::string description) {
    return namesOf(certificateTypeValues(), std::move(description));
}

JsonShape testingUseCase(std::string description) {
    // Listed by hand, as are the two state lists below, so a new enumerator has to be added here
    // to appear in the document.
    return namesOf(std::array{TestingUseCaseType::G, TestingUseCaseType::VSM, TestingUseCaseType::RP},
                   std::move(description));
}

JsonShape certificateState(std::string description) {
    return namesOf(
        std::array{CertificateState::ISSUED, CertificateState::SIGNING_REQUEST, CertificateState::VIRTUAL},
        std::move(description));
}

JsonShape certificatePkiState(std::string description) {
    return namesOf(
        std::array{CertificatePKIState::ACTIVE, CertificatePKIState::PREACTIVE, CertificatePKIState::NONE},
        std::move(description));
}

void withZkPattern(JsonShape& shape, const std::string& pattern) {
    if (shape.format == ZK_NUMBER_FORMAT) shape.pattern = pattern;
    for (auto& member : shape.members) withZkPattern(member.shape, pattern);
    for (auto& alternative : shape.alternatives) withZkPattern(alternative, pattern);
    if (shape.items) {
        // The element shape is held through a pointer to const that other shapes may share. It is
        // copied, changed and put back as a new object, which leaves the other holders untouched.
        JsonShape items = *shape.items;
        withZkPattern(items, pattern);
        shape.items = std::make_shared<const JsonShape>(std::move(items));
    }
}

void withoutZkNumbers(JsonShape& shape) {
    // Only alternatives are removed. A ZK-number shape standing directly as a member or element
    // stays.
    std::erase_if(shape.alternatives,
                  [](const JsonShape& alternative) { return alternative.format == ZK_NUMBER_FORMAT; });
    // A choice with one option left becomes that option. The shape from keyIdentifierOrZkNumber
    // thus turns into its key identifier, with that alternative's own description, while vinOrNone
    // keeps both of its alternatives.
    if (shape.alternatives.size() == 1) {
        // The copy is needed because the alternative lives inside the shape being overwritten, and
        // assigning it directly could destroy the source midway.
        JsonShape only = shape.alternatives.front();
        shape = std::move(only);
    }
    // The descent comes after the collapse, so it also reaches ZK numbers nested in the option
    // that took the shape's place.
    for (auto& member : shape.members) withoutZkNumbers(member.shape);
    for (auto& alternative : shape.alternatives) withoutZkNumbers(alternative);
    if (shape.items) {
        JsonShape items = *shape.items;
        withoutZkNumbers(items);
        shape.items = std::make_shared<const JsonShape>(std::move(items));
    }
}

}  // namespace mervane::certificates::entity::forms
