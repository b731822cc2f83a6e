#pragma once

// The checked-out tree the tests were built from, for tests that read its files (the code's
// message keys, the npm clients). Kept out of the compile flags of the test sources so that the
// same sources compile alike in every checkout.

#include <filesystem>

namespace mervane::testing {

std::filesystem::path sourceTree();

}  // namespace mervane::testing
