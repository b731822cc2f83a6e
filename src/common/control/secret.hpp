#pragma once

// Secret: a key, a password, a salt, a container key or a runtime secret. It owns one buffer that
// never grows or moves (so no stale copy is left in freed memory) and zeroes it when it goes, when
// it is assigned over, when it is moved from and on wipe(). Copies are explicit (copy()); a stream
// shows the length only, so a secret cannot end up in a log by accident.
//
//   Secret password(std::move(text));        // takes over: `text` is zeroed and emptied
//   Secret salt(view);                       // copies the viewed characters
//   crypto.hash(password.text(), salt.text());
//
// An API that has to hand its caller's buffer on by reference (a key spec over the caller's PKCS#8
// bytes) wipes that buffer with wipe() or WipeOnExit instead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"

namespace mervane::common::control {

class Secret {
public:
    Secret() noexcept = default;
    // `size` zero bytes, to be filled through data().
    explicit Secret(std::size_t size);
    explicit Secret(std::string_view text);
    explicit Secret(const char* text) : Secret(std::string_view(text)) {}
    explicit Secret(std::span<const std::uint8_t> bytes);
    // Take the content over; the source is zeroed and emptied.
    explicit Secret(std::string&& text);
    explicit Secret(Bytes&& bytes);

    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(); }

    Secret copy() const { return Secret(bytes()); }

    std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_.get()), size_}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    std::uint8_t* data() noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Zeroes the bytes from `size` on and keeps the first `size` (a cipher that wrote fewer bytes
    // than it was given room for).
    void shrink(std::size_t size) noexcept;
    // Zeroes and releases the buffer; the secret is empty afterwards.
    void wipe() noexcept;

    // Compares in time that depends on the lengths only.
    friend bool operator==(const Secret& a, const Secret& b) noexcept;
    friend bool operator==(const Secret& a, std::string_view b) noexcept;
    friend std::ostream& operator<<(std::ostream& out, const Secret& secret);

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Where a service gets a secret it must not keep (the runtime secret): a fresh copy on each call,
// absent while there is none.
using SecretSource = std::function<std::optional<Secret>()>;

// The text of a secret that may be absent, as the crypto functions take it.
inline std::optional<std::string_view> textOf(const std::optional<Secret>& secret) {
    if (!secret) return std::nullopt;
    return secret->text();
}

// Zeroes a buffer that belongs to the caller (the old Bytes and text interfaces); the text is
// emptied as well.
void wipe(Bytes& bytes) noexcept;
void wipe(std::string& text) noexcept;
// Zeroes the bytes from `size` on and keeps the first `size`: a cipher's output buffer, sized
// for the most it could write, cut to what it wrote.
void shrink(Bytes& bytes, std::size_t size) noexcept;

// Zeroes the caller's buffer when the scope ends, also when the code that used it throws:
//
//   Bytes key = pbkdf2(password, salt, iterations, 256, prf);
//   const WipeOnExit wipeKey(key);
//   return decrypt(key, input);
class WipeOnExit {
public:
    explicit WipeOnExit(Bytes& bytes) noexcept : bytes_(&bytes) {}
    explicit WipeOnExit(std::string& text) noexcept : text_(&text) {}
    ~WipeOnExit() {
        if (bytes_) wipe(*bytes_);
        if (text_) wipe(*text_);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Bytes* bytes_ = nullptr;
    std::string* text_ = nullptr;
};

}  // namespace mervane::common::control
