#pragma once

#include <cstdint>
#include <vector>

namespace mervane::common::control {

using Bytes = std::vector<std::uint8_t>;

}  // namespace mervane::common::control
