/*
 * Compiles a client's pattern into a bounded regular expression and turns the failures caught here
 * into std::invalid_argument. Both searches pass the engine's outcome through matched(), which
 * tells a plain non-match from a search that ran into its limits.
 */
#include "logs/log_user_pattern.hpp"

#include <stdexcept>

namespace mervane::logs {

using common::control::BoundedRegex;

UserPattern UserPattern::compile(std::string_view pattern, bool literal, bool caseless) {
    // The length counts bytes, not characters: 4096 pass, while 2049 two-byte characters (4098
    // bytes) are refused before anything is compiled.
    if (pattern.size() > MAX_PATTERN_LENGTH) throw std::invalid_argument("The pattern is too long");
    try {
        return UserPattern(BoundedRegex::compile(pattern, {.literal = literal,
                                                           .caseless = caseless,
                                                           .utf = true,
                                                           .matchLimit = MATCH_LIMIT,
                                                           .depthLimit = DEPTH_LIMIT}));
    } catch (const common::control::RegexSyntaxError& error) {
        throw std::invalid_argument(error.reason() + " near index " + std::to_string(error.offset()) + "\n" +
                                    std::string(pattern));
    }
}

bool UserPattern::matched(BoundedRegex::Outcome outcome) const {
    // A reached limit proves neither a match nor its absence, so it must not come back as false.
    if (outcome == BoundedRegex::Outcome::LimitReached)
        throw std::invalid_argument("The pattern is too complex: " + source());
    return outcome == BoundedRegex::Outcome::Match;
}

bool UserPattern::find(std::string_view text) const {
    try {
        // The exception of matched() is a std::logic_error, so the handler below does not catch it
        // and its text reaches the caller unchanged.
        return matched(regex_.find(text));
    } catch (const std::runtime_error& error) {
        throw std::invalid_argument(error.what());
    }
}

std::optional<std::vector<std::string>> UserPattern::matchWhole(std::string_view text) const {
    std::vector<std::string> groups;
    try {
        if (!matched(regex_.matchWhole(text, &groups))) return std::nullopt;
    } catch (const std::runtime_error& error) {
        throw std::invalid_argument(error.what());
    }
    return groups;
}

}  // namespace mervane::logs
