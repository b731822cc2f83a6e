#include "system/coupling_cipher.hpp"

#include "common/control/base64.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/crypto_tools.hpp"

namespace mervane::system {

namespace {

using crypto::CryptoException;

// The toolkit's cipher failures, as the one error type of this layer.
template <class F>
auto guarded(F&& action) -> decltype(action()) {
    try {
        return action();
    } catch (const CryptoException&) {
        throw;
    } catch (const std::exception& e) {
        throw CryptoException(e.what(), std::current_exception());
    }
}

}  // namespace

Bytes coupling_cipher::encryptAES(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return guarded([&] {
        Bytes plain(data.begin(), data.end());
        return crypto::encryptAES(Bytes(key.begin(), key.end()), plain);
    });
}

Bytes coupling_cipher::decryptAES(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    return guarded(
        [&] { return crypto::decryptAES(Bytes(key.begin(), key.end()), Bytes(data.begin(), data.end())); });
}

std::string coupling_cipher::encryptText(std::string_view key, std::string_view text) {
    if (key.empty() || text.empty()) throw CryptoException("Key and text to encrypt must not be empty");
    return common::control::base64::encode(encryptAES(utf8(key), utf8(text)));
}

std::string coupling_cipher::decryptText(std::string_view key, std::string_view base64) {
    if (key.empty()) throw CryptoException("Key to decrypt with must not be empty");
    auto bytes = common::control::base64::tryDecode(base64);
    if (!bytes) throw CryptoException("The encrypted text is not valid Base64");
    return textOf(decryptAES(utf8(key), *bytes));
}

std::string coupling_cipher::pkdf(std::string_view password, std::string_view salt, int lengthInBits,
                                  int iterations) {
    return guarded([&] { return crypto::pkdf(password, salt, lengthInBits, iterations); });
}

}  // namespace mervane::system
