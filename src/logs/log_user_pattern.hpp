#pragma once

// A regular expression that a client sent, matched under the limits of BoundedRegex so that no
// pattern can keep a worker busy for long. Case-insensitive, UTF-8; the failures a client sees
// are std::invalid_argument with the texts below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bounded_regex.hpp"

namespace mervane::logs {

class UserPattern {
public:
    static constexpr std::uint32_t MATCH_LIMIT = 100000;
    static constexpr std::uint32_t DEPTH_LIMIT = 5000;
    static constexpr std::size_t MAX_PATTERN_LENGTH = 4096;

    // literal: the text is searched as it stands (no pattern syntax). Throws
    // std::invalid_argument for a pattern that does not compile (message names the position).
    static UserPattern compile(std::string_view pattern, bool literal = false, bool caseless = true);

    // True when the text contains a match anywhere. A text for which the limits are reached
    // throws std::invalid_argument.
    bool find(std::string_view text) const;
    // The groups (0 = whole text) when the pattern matches the whole text.
    std::optional<std::vector<std::string>> matchWhole(std::string_view text) const;

    const std::string& source() const noexcept { return regex_.source(); }

private:
    explicit UserPattern(common::control::BoundedRegex regex) : regex_(std::move(regex)) {}
    bool matched(common::control::BoundedRegex::Outcome outcome) const;

    common::control::BoundedRegex regex_;
};

}  // namespace mervane::logs
