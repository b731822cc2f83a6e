#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace mervane::testing {

// A fresh directory under the system temporary directory, removed with the object.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// A key made fresh for each test database.
std::string randomDatabaseKey();

}  // namespace mervane::testing
