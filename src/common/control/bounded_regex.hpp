#pragma once

// A PCRE2 pattern whose every match runs under a match limit and a depth limit, so that no
// pattern, however it is written (nested repetition, back-references), holds a thread for long
// on any text. The texts matched come from requests and stored records: a match that would need
// more than the limits allow answers LimitReached instead of working on.
//
//   const auto zkNumber = BoundedRegex::compile("^A?\\d{10}$", {.depthLimit = 1000});
//   if (zkNumber.matchWhole(text) == BoundedRegex::Outcome::Match) ...
//   const auto typed = BoundedRegex::compile(filter, {.caseless = true, .utf = true});
//   switch (typed.find(record)) { ... }
//
// A compiled pattern is immutable and may be matched from any number of threads at once; copies
// share it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::common::control {

// A pattern that does not compile: PCRE2's reason and the offset in the pattern it names.
class RegexSyntaxError : public std::invalid_argument {
public:
    RegexSyntaxError(std::string reason, std::size_t offset)
        : std::invalid_argument(reason), reason_(std::move(reason)), offset_(offset) {}
    const std::string& reason() const noexcept { return reason_; }
    std::size_t offset() const noexcept { return offset_; }

private:
    std::string reason_;
    std::size_t offset_;
};

class BoundedRegex {
public:
    struct Options {
        // The pattern is a text to search for as it stands (no pattern syntax).
        bool literal = false;
        bool caseless = false;
        // Pattern and texts are UTF-8, and classes such as \d and \w follow Unicode (except for a
        // literal, whose case folding needs no such rules). A text that is not valid UTF-8
        // holds no match.
        bool utf = false;
        std::uint32_t matchLimit = 100000;
        std::uint32_t depthLimit = 5000;
    };

    enum class Outcome { Match, NoMatch, LimitReached };

    // RegexSyntaxError for a pattern that does not compile.
    static BoundedRegex compile(std::string_view pattern, const Options& options);

    // A match anywhere in the text. Any failure of the matcher other than these outcomes (no
    // memory) throws std::runtime_error with PCRE2's message.
    Outcome find(std::string_view text) const;
    // A match of the whole text; with `groups`, on a match, the captured groups (0 the whole
    // text, an unset group as the empty text).
    Outcome matchWhole(std::string_view text, std::vector<std::string>* groups = nullptr) const;

    const std::string& source() const noexcept { return source_; }

private:
    struct Code;
    BoundedRegex(std::string source, std::shared_ptr<const Code> code)
        : source_(std::move(source)), code_(std::move(code)) {}
    Outcome run(std::string_view text, bool whole, std::vector<std::string>* groups) const;

    std::string source_;
    std::shared_ptr<const Code> code_;
};

}  // namespace mervane::common::control
