#pragma once

// The key store offered as type "P12" (alias "QuenfarP12"): private keys with their certificate
// chains and trusted certificates under aliases, loaded from and stored to password-protected
// PKCS#12 files. Keys are held decrypted once loaded; the password of getKey is not used.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/ascii.hpp"
#include "common/control/bytes.hpp"
#include "crypto/asn1.hpp"
#include "crypto/crypto_exception.hpp"
#include "provider/pkcs12/key_material.hpp"
#include "provider/pkcs12/pbe.hpp"

namespace mervane::provider::pkcs12 {

// Case-insensitive keys (ASCII A-Z folded) that keep the spelling under which they were put.
template <class V>
class IgnoresCaseHashtable {
public:
    std::optional<V> put(const std::string& key, V value) {
        const std::string lower = fold(key);
        auto spelling = keys_.find(lower);
        if (spelling != keys_.end() && spelling->second != key) orig_.erase(spelling->second);
        keys_[lower] = key;
        std::optional<V> previous;
        if (auto it = orig_.find(key); it != orig_.end()) previous = it->second;
        orig_[key] = std::move(value);
        return previous;
    }
    std::optional<V> get(const std::string& key) const {
        auto spelling = keys_.find(fold(key));
        if (spelling == keys_.end()) return std::nullopt;
        auto it = orig_.find(spelling->second);
        if (it == orig_.end()) return std::nullopt;
        return it->second;
    }
    bool contains(const std::string& key) const { return get(key).has_value(); }
    std::optional<V> remove(const std::string& key) {
        auto spelling = keys_.find(fold(key));
        if (spelling == keys_.end()) return std::nullopt;
        const std::string original = spelling->second;
        keys_.erase(spelling);
        auto it = orig_.find(original);
        if (it == orig_.end()) return std::nullopt;
        std::optional<V> removed = std::move(it->second);
        orig_.erase(it);
        return removed;
    }
    // In the spelling under which they were put.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& entry : orig_) out.push_back(entry.first);
        return out;
    }
    const std::map<std::string, V>& entries() const noexcept { return orig_; }
    std::size_t size() const noexcept { return orig_.size(); }

    static std::string fold(std::string_view text) { return common::control::ascii::lowerCase(text); }

private:
    std::map<std::string, V> orig_;
    std::map<std::string, std::string> keys_;
};

// A subject key identifier used as a table key.
struct CertId {
    Bytes id;
    static CertId fromPublicKey(ByteView subjectPublicKeyInfo);
    friend auto operator<=>(const CertId&, const CertId&) = default;
};

// SHA-1 of the subjectPublicKey BIT STRING contents (RFC 5280 4.2.1.2 method 1). Throws
// crypto::RuntimeFailure "error creating key".
Bytes createSubjectKeyId(ByteView subjectPublicKeyInfo);

// The store operation's parameter object; no form of it carries a password.
struct LoadStoreParameter {};

class PKCS12KeyStorePBES2 {
public:
    using Alias = std::optional<std::string>;

    PKCS12KeyStorePBES2() = default;

    std::vector<std::string> engineAliases() const;
    bool engineContainsAlias(const std::string& alias) const;
    void engineDeleteEntry(const std::string& alias);
    CertificateRef engineGetCertificate(const Alias& alias) const;
    std::optional<std::vector<CertificateRef>> engineGetCertificateChain(const Alias& alias) const;
    PrivateKeyRef engineGetKey(const Alias& alias, const std::optional<std::string>& password) const;
    bool engineIsCertificateEntry(const std::string& alias) const;
    bool engineIsKeyEntry(const std::string& alias) const;
    // Replaces the contents with those of a PKCS#12 file; an absent input leaves the store as it is.
    void engineLoad(std::optional<ByteView> input, const std::optional<std::string>& password);
    // Structure errors come as crypto::IOFailure.
    void engineSetCertificateEntry(const std::string& alias, CertificateRef certificate);
    // `key` must be a private key (nullptr stands for any other kind of key).
    void engineSetKeyEntry(const std::string& alias, PrivateKeyRef key,
                           const std::optional<std::string>& password,
                           const std::optional<std::vector<CertificateRef>>& chain);
    void engineStore(const LoadStoreParameter* parameter);
    std::optional<std::string> engineGetCertificateAlias(const CertificateObject& certificate) const;
    // A PKCS#12 file keeps no creation dates: an entry's is `now`, the time of the question.
    std::optional<std::chrono::system_clock::time_point> engineGetCreationDate(
        const Alias& alias, std::chrono::system_clock::time_point now) const;
    std::size_t engineSize() const { return engineAliases().size(); }
    // BER, as the key-store interface's store operation writes it.
    void engineStore(std::ostream& out, const std::optional<std::string>& password);
    void doStore(std::ostream& out, const std::optional<std::string>& password, bool der);

private:
    IgnoresCaseHashtable<PrivateKeyRef> keys_;
    std::map<std::string, std::string> localIds_;
    IgnoresCaseHashtable<CertificateRef> certs_;
    std::map<CertId, CertificateRef> chainCerts_;
    std::map<std::string, CertificateRef> keyCerts_;

    void load(ByteView input, const std::string& password);
    CertificateRef getCFromStream(ByteView authorityKeyIdentifier) const;
    std::vector<CertificateRef> getUsedCertificateSet() const;
};

// A new key store for a type name: "P12" or "QuenfarP12"; nullptr for any other.
std::unique_ptr<PKCS12KeyStorePBES2> createKeyStore(std::string_view type);

}  // namespace mervane::provider::pkcs12
