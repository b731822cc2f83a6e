#pragma once

// The header set of one HTTP request or answer: names in the order they were first added, each
// with its values in order. Names compare ignoring letter case, as HTTP wants.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane::common::control {

class HttpHeaders {
public:
    // Appends a value; a name already present (in any letter case) keeps its place and spelling.
    void add(std::string name, std::string value);
    bool contains(std::string_view name) const;
    // First value of the header, when present.
    std::optional<std::string> getFirst(std::string_view name) const;
    const std::vector<std::string>* get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

}  // namespace mervane::common::control
