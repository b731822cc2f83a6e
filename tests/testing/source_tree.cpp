#include "testing/source_tree.hpp"

#ifndef MERVANE_SOURCE_DIR
#error "MERVANE_SOURCE_DIR names the checked-out tree"
#endif

namespace mervane::testing {

namespace {
// scripts/test runs a test program that holds this text again after any change to a C++ source,
// since its tests read the tree (tests/testing/test_cache).
[[gnu::used]] constexpr char kReadsTheSourceTree[] = "mervane-test-reads-the-source-tree";
}  // namespace

std::filesystem::path sourceTree() { return MERVANE_SOURCE_DIR; }

}  // namespace mervane::testing
