#include "system/allocator_settings.hpp"

#include <malloc.h>

namespace mervane::system {

namespace {

// glibc's own starting value; setting it at all turns the raising off.
constexpr int kMmapThreshold = 128 * 1024;

}  // namespace

void fixAllocatorThresholds() { ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold); }

}  // namespace mervane::system
