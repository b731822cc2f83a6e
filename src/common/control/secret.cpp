/*
 * Keeps sensitive bytes in a buffer that is zeroed before it is released or replaced, and offers
 * the same clearing for buffers owned by callers. The copying constructors lead to the one that
 * allocates, and the clearing functions share zero(). data_ and size_ change together, so an
 * emptied Secret reports no length.
 */
#include "common/control/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>

namespace mervane::common::control {

namespace {

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away.
void zero(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace

Secret::Secret(std::size_t size) : data_(size > 0 ? new std::uint8_t[size]() : nullptr), size_(size) {}

Secret::Secret(std::span<const std::uint8_t> bytes) : Secret(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
}

Secret::Secret(std::string_view text)
    : Secret(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
}

// The qualifier is needed: inside the class, wipe alone finds the member, which takes no argument.
Secret::Secret(std::string&& text) : Secret(std::string_view(text)) { control::wipe(text); }

Secret::Secret(Bytes&& bytes) : Secret(std::span<const std::uint8_t>(bytes)) {
    control::wipe(bytes);
    bytes.clear();
}

Secret::Secret(Secret&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
    // The moved pointer is now null, so a length left behind would describe memory that is gone.
    other.size_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // The old content must be zeroed before the pointer assignment frees it.
        wipe();
        data_ = std::move(other.data_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

void Secret::shrink(std::size_t size) noexcept {
    if (size >= size_) return;
    // The allocation keeps its size, but a later wipe() covers only size_ bytes, so the tail must
    // be zeroed now.
    zero(data_.get() + size, size_ - size);
    size_ = size;
}

void Secret::wipe() noexcept {
    zero(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

bool operator==(const Secret& a, const Secret& b) noexcept { return a == b.text(); }

bool operator==(const Secret& a, std::string_view b) noexcept {
    if (a.size_ != b.size()) return false;
    // CRYPTO_memcmp does not stop at the first difference, so the time taken does not reveal where
    // the contents part.
    return a.size_ == 0 || CRYPTO_memcmp(a.data_.get(), b.data(), a.size_) == 0;
}

std::ostream& operator<<(std::ostream& out, const Secret& secret) {
    return out << "Secret(" << secret.size() << " bytes)";
}

void wipe(Bytes& bytes) noexcept { zero(bytes.data(), bytes.size()); }

void shrink(Bytes& bytes, std::size_t size) noexcept {
    if (size >= bytes.size()) return;
    // Zeroed before resize, after which these bytes lie outside the vector's reach though still in
    // its memory.
    zero(bytes.data() + size, bytes.size() - size);
    bytes.resize(size);
}

void wipe(std::string& text) noexcept {
    zero(text.data(), text.size());
    text.clear();
}

}  // namespace mervane::common::control
