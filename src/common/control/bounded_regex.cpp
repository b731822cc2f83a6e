/*
 * Wraps PCRE2 so that compiling happens once and matching many times. compile turns the options
 * into flags and stores the limits in a match context beside the compiled code; find and
 * matchWhole both go through run, which passes that context to the matcher and sorts its return
 * codes into outcomes or exceptions. Compiled state is shared between copies, while match results
 * live in a block made for each call.
 */
#include "common/control/bounded_regex.hpp"

// Must precede the include: it makes the unsuffixed PCRE2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

namespace mervane::common::control {

namespace {

std::string pcre2Message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // PCRE2 answers with a negative value for a code it doesn't know, so the bare number is
    // reported.
    if (length < 0) return "pattern error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

}  // namespace

// Owns both PCRE2 handles. Copying is off because two destructors would free the same handles; the
// null checks cover a compile that throws before both are set.
struct BoundedRegex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;

    Code() = default;
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    ~Code() {
        if (context) pcre2_match_context_free(context);
        if (code) pcre2_code_free(code);
    }
};

BoundedRegex BoundedRegex::compile(std::string_view pattern, const Options& options) {
    auto code = std::make_shared<Code>();
    std::uint32_t flags = 0;
    // PCRE2 refuses PCRE2_UCP together with PCRE2_LITERAL, so a literal gets PCRE2_UTF alone.
    if (options.utf) flags |= PCRE2_UTF | (options.literal ? 0 : PCRE2_UCP);
    if (options.literal) flags |= PCRE2_LITERAL;
    if (options.caseless) flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                               &offset, nullptr);
    if (!code->code) throw RegexSyntaxError(pcre2Message(error), offset);
    code->context = pcre2_match_context_create(nullptr);
    if (!code->context) throw std::bad_alloc();
    pcre2_set_match_limit(code->context, options.matchLimit);
    pcre2_set_depth_limit(code->context, options.depthLimit);
    return BoundedRegex(std::string(pattern), std::move(code));
}

BoundedRegex::Outcome BoundedRegex::find(std::string_view text) const { return run(text, false, nullptr); }

BoundedRegex::Outcome BoundedRegex::matchWhole(std::string_view text,
                                               std::vector<std::string>* groups) const {
    return run(text, true, groups);
}

BoundedRegex::Outcome BoundedRegex::run(std::string_view text, bool whole,
                                        std::vector<std::string>* groups) const {
    // A match writes its results here, so a block for each call lets threads share one compiled
    // pattern.
    const std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr));
    if (!data) throw std::bad_alloc();
    // The end anchor takes part in the search: "a|ab" on "ab" backtracks to the second branch,
    // where checking the end of a plain match afterwards would see just "a".
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                               whole ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0, data.get(), code_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        return Outcome::LimitReached;
    // Text that is not valid UTF-8 cannot hold a match of a UTF-8 pattern.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return Outcome::NoMatch;
    if (rc < 0) throw std::runtime_error(pcre2Message(rc));
    if (groups) {
        const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
        groups->clear();
        // rc is one more than the highest group that was set. "(a)|(b)" gives "b", "", "b" on "b",
        // but just "a", "a" on "a", so check the size before indexing.
        for (int i = 0; i < rc; ++i) {
            if (offsets[2 * i] == PCRE2_UNSET)
                groups->emplace_back();
            else
                groups->emplace_back(text.substr(offsets[2 * i], offsets[2 * i + 1] - offsets[2 * i]));
        }
    }
    return Outcome::Match;
}

}  // namespace mervane::common::control
