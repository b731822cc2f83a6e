#include "system/allocator_settings.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

namespace mervane::system {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// Left to itself, glibc serves blocks up to the size of the largest one freed so far from the
// heap; every whole-store answer then left megabytes behind in some worker's heap.
TEST(AllocatorSettings, AQuarterMegabyteIsAMappingOfItsOwnAfterALargerBlockWasFreed) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
    fixAllocatorThresholds();
    {
        std::vector<char> large(8 << 20);
        large.back() = 1;
    }
    const std::size_t before = ::mallinfo2().hblkhd;
    auto* block = static_cast<volatile char*>(std::malloc(256 << 10));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    const std::size_t during = ::mallinfo2().hblkhd;
    std::free(const_cast<char*>(block));
    EXPECT_GE(during - before, std::size_t{256} << 10);
    EXPECT_LE(::mallinfo2().hblkhd, before) << "its mapping went back when it was freed";
}

}  // namespace
}  // namespace mervane::system
