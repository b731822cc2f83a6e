#pragma once

// The format check of an imported ETM root replacement package, run before it is stored. It
// never throws: the first rule that fails gives the package's failed row, a well-formed
// package gives nothing. Hex fields are decoded leniently (two characters per byte once every
// "-" is removed), so the length rules judge the text's length and the hex rules its digits.

#include <optional>
#include <string_view>

#include "certificates/entity/etm_root_replacement_package.hpp"
#include "certificates/entity/request_records.hpp"

namespace mervane::certificates::replacement::rrp_validator {

std::optional<entity::RRPImportResult> isValidRRPFormat(const entity::ETMRootReplacementPackage& package);

// One or more characters 0-9, a-f, A-F once every "-" is removed.
bool containsHex(std::optional<std::string_view> text);

}  // namespace mervane::certificates::replacement::rrp_validator
