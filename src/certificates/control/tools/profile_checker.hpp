#pragma once

// Whether the after-sales profile is active: who may start a certificate update depends on it.

#include <string>
#include <vector>

namespace mervane::certificates::control::tools::profile_checker {

// Some profile is exactly "AFTERSALES" (letter case counts).
bool isAfterSales(const std::vector<std::string>& profiles);

}  // namespace mervane::certificates::control::tools::profile_checker
