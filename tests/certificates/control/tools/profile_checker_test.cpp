#include "certificates/control/tools/profile_checker.hpp"

#include <gtest/gtest.h>

namespace mervane::certificates::control::tools {
namespace {

TEST(ProfileCheckerTest, AfterSalesOnlyByItsExactName) {
    EXPECT_TRUE(profile_checker::isAfterSales({"plant", "AFTERSALES"}));
    EXPECT_FALSE(profile_checker::isAfterSales({"aftersales"}));
    EXPECT_FALSE(profile_checker::isAfterSales({"AFTERSALES-test"}));
    EXPECT_FALSE(profile_checker::isAfterSales({}));
}

}  // namespace
}  // namespace mervane::certificates::control::tools
