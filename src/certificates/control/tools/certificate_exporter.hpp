#pragma once

// The text forms of one certificate's DER bytes for tools that take a certificate as a hex
// listing. Each byte is one unsigned value written as exactly two hex digits.
//
//   exportToCANoeFormat({0x30, 0x82})          "0x30 0x82"
//   exportToCArrayFormat({0x30, 0x82})         "unsigned char DATA[2] = \r\n{\r\n0x30, 0x82 \r\n};"
//   exportToConfigurator5Format({0x30, 0x82})  "3082"

#include <cstdint>
#include <span>
#include <string>

namespace mervane::certificates::control::tools::certificate_exporter {

// "0x" and two upper-case digits per byte, one blank between items; no bytes: the empty text.
std::string exportToCANoeFormat(std::span<const std::uint8_t> bytes);
// A C declaration with at most 22 items a line (CRLF line ends), every item but the last
// followed by ", ", the last by a blank. Callers pass at least one byte (a stored certificate's);
// no bytes give the declaration of an empty array.
std::string exportToCArrayFormat(std::span<const std::uint8_t> bytes);
// Two lower-case digits per byte, nothing between them.
std::string exportToConfigurator5Format(std::span<const std::uint8_t> bytes);

}  // namespace mervane::certificates::control::tools::certificate_exporter
