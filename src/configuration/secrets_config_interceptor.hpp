#pragma once

// The "secret." indirection of the settings layer: a key K is first looked up as "secret." + K,
// whose value is Base64 of AES-256-CBC (PKCS#5 padding) ciphertext under the deployment's key
// and initialisation vector.

#include <optional>
#include <string>
#include <string_view>

#include "common/control/bytes.hpp"

namespace mervane::configuration {

class SecretsConfigInterceptor {
public:
    // Either may be absent (not configured); deciphering then fails with a clear message.
    SecretsConfigInterceptor(std::optional<common::control::Bytes> key,
                             std::optional<common::control::Bytes> iv);

    // Builds the interceptor from the two Base64 settings texts (absent or empty: not set).
    // Throws KAVROException when a text is not Base64 of the right length.
    static SecretsConfigInterceptor fromSettings(const std::optional<std::string>& keyBase64,
                                                 const std::optional<std::string>& ivBase64);

    // The deciphered text; null/empty stays as it is. Throws KAVROException
    // "Could not decrypt secret <secretKey>: <cause>" on any failure. Each call uses its own
    // cipher state, so concurrent lookups are safe.
    std::string decryptValue(std::string_view secretKey, const std::string& value) const;

    // The inverse, for tools and tests: Base64 of the ciphertext of the text.
    std::string encryptValue(std::string_view plainText) const;

private:
    std::optional<common::control::Bytes> key_;
    std::optional<common::control::Bytes> iv_;
};

}  // namespace mervane::configuration
