/*
 * Checks the type that holds secret bytes, and the helpers that wipe a caller's own buffers.
 * Several tests keep a raw pointer to a buffer before it is handed over or shortened, then look
 * through that pointer to see that the old bytes are really zero, which the containers' own size
 * would not show.
 */
#include "common/control/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

namespace mervane::common::control {
namespace {

// True for an empty span as well, so a caller must pass the length the buffer had before it was
// emptied.
bool allZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(Secret, TakingOverATextZeroesTheSourceBuffer) {
    // Longer than the short-string buffer, so the characters live on the heap and stay there.
    std::string text = "a password long enough for the heap";
    // Pointer and length are taken before the move: afterwards the text is empty and its size
    // would be 0.
    const char* storage = text.data();
    const std::size_t length = text.size();
    const Secret secret(std::move(text));
    EXPECT_EQ(secret, "a password long enough for the heap");
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(allZero({reinterpret_cast<const std::uint8_t*>(storage), length}));
}

TEST(Secret, TakingOverBytesZeroesThemAndCopyingLeavesThemAlone) {
    Bytes key{1, 2, 3, 4};
    // A span is copied and its source left as it was; the moved vector below is taken over and
    // zeroed.
    const Secret copied{std::span<const std::uint8_t>(key)};
    EXPECT_EQ(key, (Bytes{1, 2, 3, 4}));
    const std::uint8_t* storage = key.data();
    const Secret taken(std::move(key));
    EXPECT_TRUE(key.empty());
    EXPECT_TRUE(allZero({storage, 4}));
    EXPECT_EQ(taken, copied);
}

TEST(Secret, MovingLeavesTheSourceEmptyAndAssigningWipesTheOldValue) {
    Secret a("first");
    Secret b("second");
    b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b, "first");
    Secret c(std::move(b));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.text(), "first");
}

TEST(Secret, CopyIsIndependentAndWipeEmpties) {
    Secret original("container-key");
    const Secret copy = original.copy();
    // Wiping the original shows that the copy has storage of its own.
    original.wipe();
    EXPECT_TRUE(original.empty());
    EXPECT_EQ(copy, "container-key");
}

TEST(Secret, ShrinkKeepsThePrefixAndClearsTheRest) {
    // The explicit std::size_t selects the constructor that takes a length.
    Secret buffer(std::size_t{8});
    std::fill(buffer.data(), buffer.data() + 8, std::uint8_t{7});
    std::uint8_t* storage = buffer.data();
    buffer.shrink(3);
    EXPECT_EQ(buffer.size(), 3U);
    // Bytes 3 to 7 held the value 7 before the call and must be cleared, not just cut off by the
    // smaller size.
    EXPECT_TRUE(allZero({storage + 3, 5}));
    EXPECT_EQ(buffer.bytes()[2], 7);
    buffer.shrink(5);  // never grows
    EXPECT_EQ(buffer.size(), 3U);
}

// The caller's own buffers: wiped on every way out of a scope, a cipher's output cut to size.
TEST(Secret, CallersBuffersAreWipedWhenTheScopeEnds) {
    Bytes key{1, 2, 3, 4};
    std::string text = "a derived key long enough for the heap";
    const char* storage = text.data();
    const std::size_t length = text.size();
    try {
        // The guards are destroyed while the exception unwinds the block, so both buffers are
        // wiped before the handler is entered.
        const WipeOnExit wipeKey(key);
        const WipeOnExit wipeText(text);
        throw std::runtime_error("the code that used them failed");
    } catch (const std::runtime_error&) {
    }
    // A wiped vector keeps its length and holds zeros, whereas a wiped string also becomes empty.
    EXPECT_EQ(key, (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(allZero({reinterpret_cast<const std::uint8_t*>(storage), length}));

    Bytes out{7, 7, 7, 7, 7};
    shrink(out, 2);
    EXPECT_EQ(out, (Bytes{7, 7}));
    shrink(out, 4);  // never grows
    EXPECT_EQ(out, (Bytes{7, 7}));
}

TEST(Secret, ComparesByContentAndLength) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},  // a prefix is not the secret
    };
    // Each pair is compared twice, against another Secret and against plain text, and both must
    // agree.
    for (const auto& c : cases) {
        EXPECT_EQ(Secret(c.a) == Secret(c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(Secret(c.a) == std::string_view(c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(Secret, StreamShowsTheLengthOnly) {
    std::ostringstream out;
    out << Secret("hunter2");
    EXPECT_EQ(out.str(), "Secret(7 bytes)");
}

TEST(Secret, OptionalTextForTheCryptoFunctions) {
    // An absent secret stays absent and does not turn into an empty text.
    EXPECT_FALSE(textOf(std::nullopt));
    EXPECT_EQ(textOf(std::optional(Secret("runtime"))), "runtime");
}

}  // namespace
}  // namespace mervane::common::control
