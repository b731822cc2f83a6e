#pragma once

// Hash codes in the platform's classic scheme, so values hash the same as the records that
// earlier releases wrote into logs and caches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mervane::certificates::entity::java_hash {

inline std::int32_t ofText(const std::string& text) {
    std::uint32_t h = 0;
    for (unsigned char c : text) h = 31 * h + c;
    return static_cast<std::int32_t>(h);
}

inline std::int32_t ofList(const std::vector<std::string>& texts) {
    std::uint32_t h = 1;
    for (const auto& text : texts) h = 31 * h + static_cast<std::uint32_t>(ofText(text));
    return static_cast<std::int32_t>(h);
}

// Accumulates hash = hash * 59 + v, with 43 for absent values and 79/97 for true/false.
class Builder {
public:
    Builder& add(bool flag) { return mix(flag ? 79 : 97); }
    Builder& add(const std::optional<std::string>& text) { return mix(text ? ofText(*text) : 43); }
    Builder& add(const std::optional<std::vector<std::string>>& texts) {
        return mix(texts ? ofList(*texts) : 43);
    }
    Builder& addHash(std::optional<std::int32_t> hash) { return mix(hash ? *hash : 43); }
    std::int32_t value() const { return static_cast<std::int32_t>(h_); }

private:
    Builder& mix(std::int32_t v) {
        h_ = h_ * 59u + static_cast<std::uint32_t>(v);
        return *this;
    }
    std::uint32_t h_ = 1;
};

}  // namespace mervane::certificates::entity::java_hash
