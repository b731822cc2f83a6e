// Well-formed UTF-8 and the replacement of what is not: the store of the audit log keeps its
// texts so (its records are JSON).

#include "common/control/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace mervane::common::control {
namespace {

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacementCharacter) {
    const std::string replacement = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"well-formed \x01 \xC3\xA4 \xF0\x9F\x98\x80", "well-formed \x01 \xC3\xA4 \xF0\x9F\x98\x80"},
        {"a\x80z", "a" + replacement + "z"},
        // ED is not followed by A0 in UTF-8: each of the three bytes is a subpart of its own.
        {"\xED\xA0\x80", replacement + replacement + replacement},
        // The lead byte and the continuation that fitted are one subpart.
        {"\xE2\x82x", replacement + "x"},
        {"\xC0\xAF", replacement + replacement},
        {"\xFF", replacement},
    };
    for (const auto& [text, stored] : cases) {
        EXPECT_EQ(toWellFormedUtf8(text), stored) << text;
        EXPECT_TRUE(isWellFormedUtf8(toWellFormedUtf8(text))) << text;
    }
}

}  // namespace
}  // namespace mervane::common::control
