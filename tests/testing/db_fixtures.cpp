#include "testing/db_fixtures.hpp"

#include <random>
#include <system_error>

namespace mervane::testing {

namespace {
std::string randomHex(std::size_t bytes) {
    static thread_local std::random_device device;
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        auto b = static_cast<unsigned>(device()) & 0xffU;
        out += digits[b >> 4];
        out += digits[b & 0xfU];
    }
    return out;
}
}  // namespace

TemporaryDirectory::TemporaryDirectory() {
    path_ = std::filesystem::temp_directory_path() / ("mervane-test-" + randomHex(8));
    std::filesystem::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string randomDatabaseKey() { return randomHex(16); }

}  // namespace mervane::testing
