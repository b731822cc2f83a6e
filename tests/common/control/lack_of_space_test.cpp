// Which failures count as a lack of disk space: the marked error types and the system errors of
// a full disk or a used-up quota, thrown themselves or anywhere among the causes of what was
// thrown; nothing else, however it reads.

#include "common/control/lack_of_space.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {
namespace {

class MarkedFull : public std::runtime_error, public LackOfSpace {
public:
    MarkedFull() : std::runtime_error("database or disk is full") {}
};

std::exception_ptr thrown(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(LackOfSpace, TheMarkedTypesAndTheFullDiskErrorsWhereverTheyAreInTheChain) {
    const auto full = std::make_exception_ptr(MarkedFull());
    const auto noSpace = std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write"));
    struct Case {
        const char* why;
        std::exception_ptr error;
        bool lackOfSpace;
    };
    const Case cases[] = {
        {"a marked error", full, true},
        {"ENOSPC", noSpace, true},
        {"a used-up quota", std::make_exception_ptr(std::system_error(EDQUOT, std::system_category())), true},
        {"a file system error of a full disk",
         std::make_exception_ptr(
             std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::no_space_on_device))),
         true},
        {"a wrapper whose cause is one",
         std::make_exception_ptr(KAVROException("import failed", std::nullopt, full)), true},
        {"two wrappers deep",
         std::make_exception_ptr(KAVROException(
             "outer", std::nullopt, std::make_exception_ptr(KAVROException("inner", std::nullopt, noSpace)))),
         true},
        {"a nested exception", thrown([&] {
             try {
                 std::rethrow_exception(noSpace);
             } catch (...) {
                 std::throw_with_nested(std::runtime_error("outer"));
             }
         }),
         true},
        {"another system error", std::make_exception_ptr(std::system_error(EACCES, std::generic_category())),
         false},
        {"an error that only says so", std::make_exception_ptr(std::runtime_error("No space left on device")),
         false},
        {"a wrapper without a cause", std::make_exception_ptr(KAVROException("database or disk is full")),
         false},
        {"nothing", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLackOfSpace(c.error), c.lackOfSpace) << c.why;
        if (!c.error) continue;
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(isLackOfSpace(e), c.lackOfSpace) << c.why << " (as the error itself)";
        }
    }
}

}  // namespace
}  // namespace mervane::common::control
