#pragma once

// Key objects and encoded-key carriers.

#include <memory>
#include <string>

#include "common/control/bytes.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::crypto {

using common::control::Bytes;

class Key {
public:
    virtual ~Key() = default;
    virtual std::string getAlgorithm() const = 0;
    // "PKCS#8", "X.509", or empty when the key has no encoding.
    virtual std::string getFormat() const = 0;
    // A fresh copy of the encoding; empty when the key has none.
    virtual Bytes getEncoded() const = 0;
    // Short identification for messages; never the secret.
    virtual std::string toString() const { return getAlgorithm() + " key"; }
};

class PublicKey : public Key {};

// Thrown when a key cannot or will not wipe itself.
class DestroyFailedException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PrivateKey : public Key {
public:
    // Erases the secret material. The default refuses, like a key type without erasure.
    virtual void destroy() { throw DestroyFailedException("Destroy failed"); }
    virtual bool isDestroyed() const { return false; }
};

struct KeyPair {
    std::shared_ptr<PublicKey> publicKey;
    std::shared_ptr<PrivateKey> privateKey;
    std::shared_ptr<PublicKey> getPublic() const { return publicKey; }
    std::shared_ptr<PrivateKey> getPrivate() const { return privateKey; }
};

// ---- Key specifications ---------------------------------------------------------------------

// How general a requested specification is: a request for a more general kind is served by a
// more specific encoding.
enum class KeySpecKind { KeySpec, EncodedKeySpec, PKCS8EncodedKeySpec, X509EncodedKeySpec, Other };

class KeySpec {
public:
    virtual ~KeySpec() = default;
    virtual std::string kindName() const { return "KeySpec"; }
};

class EncodedKeySpec : public KeySpec {
public:
    explicit EncodedKeySpec(Bytes encoded) : encoded_(std::move(encoded)) {}
    // A fresh copy (the custom PKCS#8 holder returns the caller's buffer instead).
    virtual Bytes getEncoded() const { return encoded_; }
    virtual std::string getFormat() const = 0;
    std::string kindName() const override { return "EncodedKeySpec"; }

protected:
    Bytes encoded_;
};

class PKCS8EncodedKeySpec : public EncodedKeySpec {
public:
    explicit PKCS8EncodedKeySpec(Bytes encoded) : EncodedKeySpec(std::move(encoded)) {}
    std::string getFormat() const override { return "PKCS#8"; }
    std::string kindName() const override { return "PKCS8EncodedKeySpec"; }
    // The bytes a key factory reads (a view, no copy).
    virtual const Bytes& keyBytes() const { return encoded_; }
};

// PKCS#8 holder over the caller's buffer, never copied: whoever wipes the buffer wipes the only
// copy the key factory reads. The buffer must outlive the holder.
class CustomPKCS8EncodedKeySpec : public PKCS8EncodedKeySpec {
public:
    explicit CustomPKCS8EncodedKeySpec(Bytes& buffer) : PKCS8EncodedKeySpec(Bytes{}), buffer_(buffer) {}
    Bytes getEncoded() const override { return buffer_; }
    Bytes& buffer() const { return buffer_; }
    const Bytes& keyBytes() const override { return buffer_; }
    std::string kindName() const override { return "CustomPKCS8EncodedKeySpec"; }

private:
    Bytes& buffer_;
};

class X509EncodedKeySpec : public EncodedKeySpec {
public:
    explicit X509EncodedKeySpec(Bytes encoded) : EncodedKeySpec(std::move(encoded)) {}
    std::string getFormat() const override { return "X.509"; }
    std::string kindName() const override { return "X509EncodedKeySpec"; }
};

}  // namespace mervane::crypto
