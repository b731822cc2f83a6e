#include "certificates/update/update_errors.hpp"

#include <gtest/gtest.h>

namespace mervane::certificates::update {
namespace {

// Known by its text wherever it was wrapped: the message is the type's name.
TEST(UpdateErrors, EmptyPermissionsNamesItselfAndItsDetail) {
    const EmptyPermissionsException empty;
    EXPECT_STREQ(empty.what(), "EmptyPermissionsException");
    EXPECT_EQ(empty.toString(),
              "EmptyPermissionsException: No permissions retrieved from PKI, apply for rights in BRUX.");
}

}  // namespace
}  // namespace mervane::certificates::update
