#include "certificates/control/tools/profile_checker.hpp"

#include <algorithm>

namespace mervane::certificates::control::tools::profile_checker {

bool isAfterSales(const std::vector<std::string>& profiles) {
    return std::find(profiles.begin(), profiles.end(), "AFTERSALES") != profiles.end();
}

}  // namespace mervane::certificates::control::tools::profile_checker
