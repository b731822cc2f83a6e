#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace mervane::crypto {

// The unchecked failure of the cryptographic layer. Not part of the KAVROException family: the
// certificate model turns it into its own certificate error with the same text.
class CryptoException : public std::runtime_error {
public:
    explicit CryptoException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// Failure kinds of the platform and the toolkit. Each carries a message and, optionally, a cause.
#define MERVANE_CRYPTO_FAILURE(Name, Base)                                            \
    class Name : public Base {                                                        \
    public:                                                                           \
        explicit Name(const std::string& message, std::exception_ptr cause = nullptr) \
            : Base(message), cause_(std::move(cause)) {}                              \
        const std::exception_ptr& cause() const noexcept { return cause_; }           \
                                                                                      \
    private:                                                                          \
        std::exception_ptr cause_;                                                    \
    };

// Bytes that cannot be read: not the expected ASN.1/DER, a wrong MAC, a failed decryption.
MERVANE_CRYPTO_FAILURE(IOFailure, std::runtime_error)
// A value of the wrong kind or form, a malformed structure, an invalid key.
MERVANE_CRYPTO_FAILURE(ArgumentError, std::invalid_argument)
// A read or copy past the end of a byte array.
MERVANE_CRYPTO_FAILURE(RangeError, std::out_of_range)
// An absent value where one is required.
MERVANE_CRYPTO_FAILURE(AbsentValueError, std::invalid_argument)
// Content that the system refuses.
MERVANE_CRYPTO_FAILURE(RuntimeFailure, std::runtime_error)

// The key, signature and algorithm failures share one base so callers can catch them together.
MERVANE_CRYPTO_FAILURE(GeneralSecurityException, std::runtime_error)
#define MERVANE_SECURITY_FAILURE(Name)                            \
    class Name : public GeneralSecurityException {                \
    public:                                                       \
        using GeneralSecurityException::GeneralSecurityException; \
    };
MERVANE_SECURITY_FAILURE(InvalidKeySpecException)
MERVANE_SECURITY_FAILURE(InvalidKeyException)
MERVANE_SECURITY_FAILURE(InvalidParameterException)
MERVANE_SECURITY_FAILURE(InvalidAlgorithmParameterException)
MERVANE_SECURITY_FAILURE(SignatureException)
MERVANE_SECURITY_FAILURE(KeyStoreException)
MERVANE_SECURITY_FAILURE(NoSuchAlgorithmException)
#undef MERVANE_SECURITY_FAILURE
#undef MERVANE_CRYPTO_FAILURE

}  // namespace mervane::crypto
