#pragma once

// Zeroing texts that held passwords, salts or container keys once they are no longer needed.

#include <sodium.h>

#include <string>

namespace mervane::users {

inline void wipeText(std::string& text) noexcept {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace mervane::users
