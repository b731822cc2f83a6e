#pragma once

// The forms of the certificate inputs, as the interface document shows them and as their checks
// read them: the bounds here are the ones the field checks (control/validation) and the body
// rules (boundary/request_input) test with, and the predicates are those the body rules call.
//
//   F::text("targetVIN", &R::targetVIN, forms::vin("The vehicle"))
//   if (present(value) && !forms::isVin(*value)) violated(...);
//
// A ZK number's pattern is a setting ("zk.no.regexp"): its shapes carry the format
// ZK_NUMBER_FORMAT, and withZkPattern gives them the running pattern when the document is made.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/control/json_shape.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::certificates::entity::forms {

using common::control::JsonShape;

// Subject and authority key identifiers.
inline constexpr std::size_t KEY_IDENTIFIER_BYTES = 20;
// Serial numbers of certificates: one to sixteen bytes.
inline constexpr common::control::forms::ByteCount SERIAL_NUMBER_BYTES{1, 16};
// The nonce of a time certificate.
inline constexpr std::size_t NONCE_BYTES = 32;
// A vehicle identification number, in characters.
inline constexpr std::size_t VIN_CHARACTERS = 17;
// A target ECU's name and a unique ECU id, at most, in characters.
inline constexpr std::size_t ECU_NAME_MAX_CHARACTERS = 30;

inline constexpr std::string_view ZK_NUMBER_FORMAT = "zk-number";

// The alphabet of VINs and ECU names in request bodies: letters, digits, "_" and "?".
bool isIdentifierText(std::string_view text);
// 17 characters of that alphabet.
bool isVin(std::string_view text);
// At most 30 characters of that alphabet.
bool isEcuName(std::string_view text);

// Base64 of a 20-byte key identifier, as the decoder reads it (padding optional).
JsonShape keyIdentifier(std::string description);
// The same, checked by the padded form check.
JsonShape paddedKeyIdentifier(std::string description);
// A backend's ZK number (the pattern is the setting's).
JsonShape zkNumber(std::string description);
// A backend named by its key identifier or its ZK number.
JsonShape keyIdentifierOrZkNumber(std::string description, bool padded = false);
// Base64 of a serial number.
JsonShape serialNumber(std::string description);
JsonShape paddedSerialNumber(std::string description);
// 17 characters of the identifier alphabet, as the body rules check a VIN.
JsonShape vin(std::string description);
// At most 30 characters of the identifier alphabet.
JsonShape ecuName(std::string description);
// 17 characters of any kind, as the field checks measure a VIN.
JsonShape vinOfAnyText(std::string description);
// At most 30 characters of any kind.
JsonShape ecuNameOfAnyText(std::string description);
// 17 characters of any kind, or none (the empty text: any vehicle).
JsonShape vinOrNone(std::string description);
// 17 printable ASCII characters ("!" to "~"), as the SecOC-IS and time certificate lookups check
// a VIN.
inline constexpr std::string_view PRINTABLE_VIN_PATTERN = "^[!-~]{17}$";
JsonShape printableVin(std::string description);
// An identifier of a stored record: "8-4-4-4-12" hex digits of either case.
inline constexpr std::string_view UUID_PATTERN =
    "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$";
JsonShape uuid(std::string description);
// The name of a certificate kind ("ECU_CERTIFICATE"), matched exactly.
JsonShape certificateTypeName(std::string description);
// G, VSM or RP.
JsonShape testingUseCase(std::string description);
// A certificate's state and its state at the PKI, as the answers write them.
JsonShape certificateState(std::string description = {});
JsonShape certificatePkiState(std::string description = {});

// Sets the pattern of every ZK-number shape in `shape` (members, elements, alternatives).
void withZkPattern(JsonShape& shape, const std::string& pattern);
// Drops the ZK-number alternative of every value that takes one, for the versions that take
// key identifiers only.
void withoutZkNumbers(JsonShape& shape);

}  // namespace mervane::certificates::entity::forms
