#include "logs/log_user_pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace mervane::logs {

struct UserPattern::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Code() {
        if (context) pcre2_match_context_free(context);
        if (code) pcre2_code_free(code);
    }
};

namespace {

std::string errorMessage(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return "pattern error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

UserPattern UserPattern::compile(std::string_view pattern, bool literal, bool caseless) {
    if (pattern.size() > MAX_PATTERN_LENGTH) throw std::invalid_argument("The pattern is too long");
    auto code = std::make_shared<Code>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Literal patterns take no UCP; case folding of UTF-8 works without it.
    std::uint32_t options = PCRE2_UTF | (literal ? PCRE2_LITERAL : PCRE2_UCP);
    if (caseless) options |= PCRE2_CASELESS;
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                               &offset, nullptr);
    if (!code->code) {
        throw std::invalid_argument(errorMessage(error) + " near index " + std::to_string(offset) + "\n" +
                                    std::string(pattern));
    }
    code->context = pcre2_match_context_create(nullptr);
    if (!code->context) throw std::bad_alloc();
    pcre2_set_match_limit(code->context, MATCH_LIMIT);
    pcre2_set_depth_limit(code->context, DEPTH_LIMIT);
    return UserPattern(std::string(pattern), std::move(code));
}

int UserPattern::run(std::string_view text, std::uint32_t options, void* data) const {
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                               options, static_cast<pcre2_match_data*>(data), code_->context);
    if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) return rc;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        throw std::invalid_argument("The pattern is too complex: " + source_);
    }
    // Text that is not valid UTF-8 cannot hold a match of a UTF-8 pattern.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return PCRE2_ERROR_NOMATCH;
    throw std::invalid_argument(errorMessage(rc));
}

bool UserPattern::find(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    return run(text, 0, data.get()) >= 0;
}

std::optional<std::vector<std::string>> UserPattern::matchWhole(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    const int rc = run(text, PCRE2_ANCHORED | PCRE2_ENDANCHORED, data.get());
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    std::vector<std::string> groups;
    for (int i = 0; i < rc; ++i) {
        if (offsets[2 * i] == PCRE2_UNSET) {
            groups.emplace_back();
        } else {
            groups.emplace_back(text.substr(offsets[2 * i], offsets[2 * i + 1] - offsets[2 * i]));
        }
    }
    return groups;
}

}  // namespace mervane::logs
