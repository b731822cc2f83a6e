#include "testing/source_tree.hpp"

#ifndef MERVANE_SOURCE_DIR
#error "MERVANE_SOURCE_DIR names the checked-out tree"
#endif

namespace mervane::testing {

std::filesystem::path sourceTree() { return MERVANE_SOURCE_DIR; }

}  // namespace mervane::testing
