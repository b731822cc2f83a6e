/*
 * Loads a password-protected PKCS#12 file into alias tables and answers key, certificate and chain
 * look-ups from them. Loading decrypts the safes and places keys as their bags turn up, while
 * certificate bags wait for the end of the walk, because their placing depends on the keys found.
 * keys_ and certs_ go by alias; localIds_ leads from an alias to a hex key id, keyCerts_ from that
 * id to the key's certificate, and chainCerts_ from the SHA-1 of a public key to a certificate,
 * which is how issuers are found. Methods that change entries must keep these tables in step.
 */
#include "provider/pkcs12/pkcs12_key_store_pbes2.hpp"

#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "common/control/hex.hpp"
#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pfx_safes.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::provider::pkcs12 {

namespace asn1 = crypto::asn1;
namespace hex = common::control::hex;
using crypto::IOFailure;
using crypto::KeyStoreException;
using crypto::RuntimeFailure;

namespace {

// Chooses between the two password schemes by OID. Callers must already have turned away an OID of
// neither kind, since whatever is not below the PKCS#12 PBE arc is read here as PBES2.
Bytes cryptByAlgorithm(const asn1::Element& algorithm, const std::string& oid, CipherMode mode,
                       std::string_view password, bool twoZeroBytes, ByteView data) {
    if (isBelowPkcs12PbeArc(oid)) {
        if (algorithm.size() < 2 || !algorithm.child(1).isSequence() || algorithm.child(1).size() != 2)
            throw crypto::ArgumentError("malformed PKCS#12 PBE parameters");
        const asn1::Element& params = algorithm.child(1);
        return pkcs12PbeCrypt(oid, mode, password, twoZeroBytes, params.child(0).asOctetString(),
                              params.child(1).asInt64(), data);
    }
    return pbes2Crypt(readPbes2Parameters(algorithm), mode, password, data);
}

Bytes cryptData(bool encrypt, const asn1::Element& algorithm, std::string_view password, bool twoZeroBytes,
                ByteView data) {
    const std::string oid = oidOf(algorithm);
    // Tested outside the try block so that an unknown algorithm keeps its own message and is not
    // wrapped in the one below.
    if (!isBelowPkcs12PbeArc(oid) && oid != oids::pbes2) throw IOFailure("unknown PBE algorithm: " + oid);
    try {
        return cryptByAlgorithm(algorithm, oid, encrypt ? CipherMode::Encrypt : CipherMode::Decrypt, password,
                                twoZeroBytes, data);
    } catch (const std::exception& e) {
        throw IOFailure("exception decrypting data - " + describeError(e), std::current_exception());
    }
}

// Decrypts and parses in one try block: a wrong password may show up only when the decrypted bytes
// fail to parse as PKCS#8, and both failures then reach the caller as an IOFailure with the cause
// attached.
PrivateKeyRef unwrapKey(const asn1::Element& algorithm, ByteView wrapped, std::string_view password,
                        bool twoZeroBytes) {
    const std::string oid = oidOf(algorithm);
    if (!isBelowPkcs12PbeArc(oid) && oid != oids::pbes2)
        throw IOFailure("exception unwrapping private key - cannot recognise: " + oid);
    try {
        return PrivateKeyObject::fromPkcs8(
            cryptByAlgorithm(algorithm, oid, CipherMode::Unwrap, password, twoZeroBytes, wrapped));
    } catch (const std::exception& e) {
        throw IOFailure("exception unwrapping private key - " + describeError(e), std::current_exception());
    }
}

Bytes publicKeyOf(const CertificateObject& cert) { return cert.publicKeyInfo(); }

}  // namespace

Bytes createSubjectKeyId(ByteView spki) {
    try {
        const asn1::Element info = asn1::decode(spki);
        if (!info.isSequence() || info.size() != 2) throw crypto::ArgumentError("not a SubjectPublicKeyInfo");
        // Only the key bits are hashed, without the algorithm identifier, so the 20-byte result
        // can equal the key identifier that many CAs put into certificates. For an issuer whose
        // identifier is formed differently, engineGetCertificateChain goes by name and signature
        // instead.
        const Bytes key = info.child(1).asBitString().bytes;
        Bytes digest(SHA_DIGEST_LENGTH);
        SHA1(key.data(), key.size(), digest.data());
        return digest;
    } catch (const std::exception&) {
        throw RuntimeFailure("error creating key", std::current_exception());
    }
}

CertId CertId::fromPublicKey(ByteView spki) { return CertId{createSubjectKeyId(spki)}; }

std::unique_ptr<PKCS12KeyStorePBES2> createKeyStore(std::string_view type) {
    if (type == "P12" || type == "QuenfarP12") return std::make_unique<PKCS12KeyStorePBES2>();
    return nullptr;
}

// ---- entries ------------------------------------------------------------------------------------

std::vector<std::string> PKCS12KeyStorePBES2::engineAliases() const {
    std::vector<std::string> out = certs_.keys();
    for (const std::string& alias : keys_.keys())
        if (std::find(out.begin(), out.end(), alias) == out.end()) out.push_back(alias);
    return out;
}

bool PKCS12KeyStorePBES2::engineContainsAlias(const std::string& alias) const {
    return certs_.contains(alias) || keys_.contains(alias);
}

// A key's certificate can be in certs_ under the same alias, as engineSetKeyEntry leaves it, or in
// keyCerts_ behind a local id, as load leaves it. Both places are cleared, each with its
// chainCerts_ index entry. An unknown alias changes nothing.
void PKCS12KeyStorePBES2::engineDeleteEntry(const std::string& alias) {
    const std::optional<PrivateKeyRef> key = keys_.remove(alias);
    if (const std::optional<CertificateRef> cert = certs_.remove(alias))
        chainCerts_.erase(CertId::fromPublicKey(publicKeyOf(**cert)));
    if (key) {
        auto id = localIds_.find(alias);
        if (id != localIds_.end()) {
            // Copied first, because the erase destroys the string, which is still needed to search
            // keyCerts_.
            const std::string idText = id->second;
            localIds_.erase(id);
            auto keyCert = keyCerts_.find(idText);
            if (keyCert != keyCerts_.end()) {
                const CertificateRef removed = keyCert->second;
                keyCerts_.erase(keyCert);
                chainCerts_.erase(CertId::fromPublicKey(publicKeyOf(*removed)));
            }
        }
    }
}

// Searches in a fixed order: certs_ by alias, then keyCerts_ through the alias's local id, then
// keyCerts_ with the alias itself as the id. The last step serves keys loaded without a friendly
// name: a key filed as "010a" finds its certificate in keyCerts_ under "010a". An alias that has a
// local id does not reach the last step, even if no certificate is filed under that id.
CertificateRef PKCS12KeyStorePBES2::engineGetCertificate(const Alias& alias) const {
    if (!alias) throw crypto::ArgumentError("null alias passed to getCertificate.");
    if (auto cert = certs_.get(*alias)) return *cert;
    if (auto id = localIds_.find(*alias); id != localIds_.end()) {
        auto it = keyCerts_.find(id->second);
        return it == keyCerts_.end() ? nullptr : it->second;
    }
    auto it = keyCerts_.find(*alias);
    return it == keyCerts_.end() ? nullptr : it->second;
}

// Matches only if the identifier equals the SHA-1 id under which chainCerts_ holds the issuer.
// nullptr covers a missing identifier, an unknown one and undecodable data alike, which lets the
// chain walk fall back on names.
CertificateRef PKCS12KeyStorePBES2::getCFromStream(ByteView authorityKeyIdentifier) const {
    try {
        const asn1::Element aki = asn1::decode(authorityKeyIdentifier);
        if (!aki.isSequence()) throw crypto::ArgumentError("AuthorityKeyIdentifier is not a SEQUENCE");
        const asn1::Element* keyId = aki.findContext(0);
        if (keyId == nullptr) return nullptr;
        // The identifier is implicitly tagged [0], so its content octets are the id itself.
        const ByteView content = keyId->content();
        auto it = chainCerts_.find(CertId{Bytes(content.begin(), content.end())});
        return it == chainCerts_.end() ? nullptr : it->second;
    } catch (const std::exception& e) {
        std::cerr << describeError(e) << std::endl;
        return nullptr;
    }
}

// Walks from the key's certificate towards the root, looking for the issuer of c in chainCerts_ at
// each turn. The result is absent, not empty, when the alias holds no key or the key has no
// certificate. If an issuer is not held the chain just ends, so its last element need not be a
// root.
std::optional<std::vector<CertificateRef>> PKCS12KeyStorePBES2::engineGetCertificateChain(
    const Alias& alias) const {
    if (!alias) throw crypto::ArgumentError("null alias passed to getCertificateChain.");
    if (!keys_.contains(*alias)) return std::nullopt;
    CertificateRef c = engineGetCertificate(alias);
    if (!c) return std::nullopt;
    std::vector<CertificateRef> chain;
    while (c) {
        CertificateRef next;
        X509* x = c->x509();
        const int index = X509_get_ext_by_NID(x, NID_authority_key_identifier, -1);
        if (index >= 0) {
            const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(x, index));
            if (value == nullptr) throw RuntimeFailure("unreadable authority key identifier");
            next = getCFromStream(
                ByteView(ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))));
        }
        // Fallback when the key identifier gave nothing. A certificate that names itself as issuer
        // is taken as the end of the chain and skips this search.
        if (!next && X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) != 0) {
            for (const auto& [id, candidate] : chainCerts_) {
                if (X509_NAME_cmp(X509_get_subject_name(candidate->x509()), X509_get_issuer_name(x)) != 0)
                    continue;
                // Several certificates can share a subject name, so the signature decides which
                // one is the issuer. The key is borrowed from candidate and must not be freed.
                EVP_PKEY* issuerKey = X509_get0_pubkey(candidate->x509());
                if (issuerKey != nullptr && X509_verify(x, issuerKey) == 1) {
                    next = candidate;
                    break;
                }
                openSslError("");
            }
        }
        // Guards against loops: if A names B as issuer and B names A, the walk adds A, then B, and
        // stops when A comes round again, giving [A, B].
        if (std::any_of(chain.begin(), chain.end(), [&](const CertificateRef& e) { return e->equals(*c); }))
            break;
        chain.push_back(c);
        // A self-signed root whose key identifier points to itself finds itself as next; it has
        // just been added, so the walk ends.
        if (next && next->equals(*c)) break;
        c = next;
    }
    return chain;
}

PrivateKeyRef PKCS12KeyStorePBES2::engineGetKey(const Alias& alias, const std::optional<std::string>&) const {
    if (!alias) throw crypto::ArgumentError("null alias passed to getKey.");
    return keys_.get(*alias).value_or(nullptr);
}

bool PKCS12KeyStorePBES2::engineIsCertificateEntry(const std::string& alias) const {
    // certs_ alone does not settle it, since a key entry can have its leaf certificate there under
    // the same alias.
    return certs_.contains(alias) && !keys_.contains(alias);
}

bool PKCS12KeyStorePBES2::engineIsKeyEntry(const std::string& alias) const { return keys_.contains(alias); }

void PKCS12KeyStorePBES2::engineSetCertificateEntry(const std::string& alias, CertificateRef certificate) {
    if (keys_.contains(alias)) throw KeyStoreException("There is a key entry with the name " + alias + ".");
    if (!certificate || !certificate->isX509())
        throw KeyStoreException("only X.509 certificates can be stored");
    // Indexed first, since the next statement moves certificate away.
    chainCerts_[CertId::fromPublicKey(publicKeyOf(*certificate))] = certificate;
    certs_.put(alias, std::move(certificate));
}

void PKCS12KeyStorePBES2::engineSetKeyEntry(const std::string& alias, PrivateKeyRef key,
                                            const std::optional<std::string>&,
                                            const std::optional<std::vector<CertificateRef>>& chain) {
    if (!key) throw KeyStoreException("PKCS12 does not support non-PrivateKeys");
    // An empty chain would leave a key without the certificate the rest of the store expects.
    if (!chain || chain->empty() ||
        std::any_of(chain->begin(), chain->end(), [](const CertificateRef& c) { return !c || !c->isX509(); }))
        throw KeyStoreException("no certificate chain for private key");
    // The checks above have passed by now, so a bad chain cannot cost the caller the existing key.
    // Removing the old entry also drops its local id link.
    if (keys_.contains(alias)) engineDeleteEntry(alias);
    keys_.put(alias, std::move(key));
    // The first certificate is taken as the key's own, so callers must pass the leaf first. The
    // others get no alias and are found only through chainCerts_, when a chain is built.
    certs_.put(alias, chain->front());
    for (const CertificateRef& cert : *chain) chainCerts_[CertId::fromPublicKey(publicKeyOf(*cert))] = cert;
}

std::optional<std::string> PKCS12KeyStorePBES2::engineGetCertificateAlias(
    const CertificateObject& certificate) const {
    // An alias from certs_ wins over a hex id. A certificate found only in keyCerts_ is answered
    // with its id.
    for (const auto& [alias, cert] : certs_.entries())
        if (cert->equals(certificate)) return alias;
    for (const auto& [id, cert] : keyCerts_)
        if (cert->equals(certificate)) return id;
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> PKCS12KeyStorePBES2::engineGetCreationDate(
    const Alias& alias, std::chrono::system_clock::time_point now) const {
    if (!alias) throw crypto::AbsentValueError("alias == null");
    if (keys_.contains(*alias) || certs_.contains(*alias)) return now;
    return std::nullopt;
}

// ---- loading ------------------------------------------------------------------------------------

void PKCS12KeyStorePBES2::engineLoad(std::optional<ByteView> input,
                                     const std::optional<std::string>& password) {
    if (!input) return;
    if (!password) throw crypto::AbsentValueError("No password supplied for PKCS#12 KeyStore.");
    try {
        load(*input, *password);
    } catch (const crypto::RangeError& e) {
        // An INTEGER too large or a read past the end: a bad file. Argument errors (a certificate
        // bag that is neither X.509 nor an attribute certificate) keep their own kind.
        throw IOFailure(std::string("malformed PKCS#12 data: ") + e.what(), std::current_exception());
    }
}

void PKCS12KeyStorePBES2::load(ByteView input, const std::string& password) {
    // Nothing is cleared until openPfx has returned, so a file it rejects leaves the present
    // contents untouched.
    const OpenedPfx pfx = openPfx(input, password, MacRules::KeyStore);
    const bool twoZeroBytes = pfx.emptyPasswordVariant;

    keys_ = {};
    localIds_.clear();
    std::vector<asn1::Element> certBags;
    bool unmarkedKey = false;

    // Places a decrypted key by its attributes; `encrypted` selects the rules of encrypted contents.
    auto placeKey = [&](const asn1::Element& bag, const PrivateKeyRef& key, bool encrypted,
                        bool skipEmptySets) {
        if (encrypted && bag.size() < 3) throw IOFailure("a key bag without attributes cannot be placed");
        const BagNames names = readBagAttributes(bag, &key->attributes(), skipEmptySets);
        // With friendly name "web" and local id bytes 01 0A, the key is filed as "web" and
        // localIds_["web"] becomes "010a"; without the friendly name the key itself goes under
        // "010a".
        if (names.friendlyName) keys_.put(*names.friendlyName, key);
        std::optional<std::string> idText;
        if (names.localKeyId) {
            idText = hex::lowerHex(*names.localKeyId);
        } else if (!encrypted) {
            // A temporary name: the certificate loop at the end of load renames this key to the
            // hex SHA-1 id of the first certificate.
            keys_.put("unmarked", key);
            unmarkedKey = true;
        } else {
            // In an encrypted safe a missing id becomes this fixed text, which also serves as the
            // alias when there is no friendly name.
            idText = "unknownlocalId";
        }
        if (idText) {
            if (!names.friendlyName)
                keys_.put(*idText, key);
            else
                localIds_[*names.friendlyName] = *idText;
        }
    };
    // The key has an encryption layer of its own whether or not the enclosing safe is encrypted;
    // the flag describes the safe and only selects the placing rules.
    auto shroudedKey = [&](const asn1::Element& bag, bool encrypted) {
        const ShroudedKey shrouded = shroudedKeyOf(bag);
        const PrivateKeyRef key = unwrapKey(shrouded.algorithm, shrouded.wrapped, password, twoZeroBytes);
        placeKey(bag, key, encrypted, false);
    };

    walkSafes(pfx, {.plainBag =
                        [&](const asn1::Element& bag, const std::string& bagId) {
                            if (bagId == oids::pkcs8ShroudedKeyBag)
                                shroudedKey(bag, false);
                            else if (bagId == oids::certBag)
                                certBags.push_back(bag);
                            else
                                return false;
                            return true;
                        },
                    .decrypt =
                        [&](const EncryptedSafe& safe) {
                            return cryptData(false, safe.algorithm, password, twoZeroBytes, safe.cipherText);
                        },
                    .encryptedBag =
                        [&](const asn1::Element& bag, const std::string& bagId) {
                            if (bagId == oids::certBag) {
                                certBags.push_back(bag);
                            } else if (bagId == oids::pkcs8ShroudedKeyBag) {
                                shroudedKey(bag, true);
                            } else if (bagId == oids::keyBag) {
                                // This key has no layer of its own: decrypting the safe already
                                // exposed the PKCS#8 structure, so unwrapKey is not involved.
                                placeKey(
                                    bag,
                                    PrivateKeyObject::fromPkcs8(bag.child(1).explicitInner().encodedBytes()),
                                    true, true);
                            } else {
                                return false;
                            }
                            return true;
                        }});

    certs_ = {};
    chainCerts_.clear();
    keyCerts_.clear();
    // Runs after the walk because a certificate bag can come before the key bag that sets
    // unmarkedKey, and that flag must be final before a branch is chosen below.
    for (const asn1::Element& bag : certBags) {
        const Bytes der = certificateOf(bag);
        CertificateRef cert;
        try {
            cert = CertificateObject::parseX509(der);
        } catch (const std::exception&) {
            AttributeCertificate::parse(
                der);  // an attribute certificate is skipped; anything else fails the load
            continue;
        }
        const BagNames names = readBagAttributes(bag, &cert->attributes(), true);
        const Bytes spki = publicKeyOf(*cert);
        // Done whatever the attributes say, since an intermediate certificate may carry neither
        // name nor id and is then found only here.
        chainCerts_[CertId::fromPublicKey(spki)] = cert;
        if (unmarkedKey) {
            // Only the first X.509 certificate is tied to the unmarked key. Both are filed under
            // its 40-digit hex id, so engineGetCertificate finds the certificate by the key's new
            // alias; later certificates stay in chainCerts_ alone.
            if (keyCerts_.empty()) {
                const std::string t = hex::lowerHex(createSubjectKeyId(spki));
                keyCerts_[t] = cert;
                if (std::optional<PrivateKeyRef> key = keys_.remove("unmarked")) keys_.put(t, *key);
            }
        } else {
            // A local id ties the certificate to a key, and a friendly name gives it an alias.
            // With both it lands in both tables; with neither it serves only for building chains.
            if (names.localKeyId) keyCerts_[hex::lowerHex(*names.localKeyId)] = cert;
            if (names.friendlyName) certs_.put(*names.friendlyName, cert);
        }
    }
}

// ---- storing ------------------------------------------------------------------------------------

void PKCS12KeyStorePBES2::engineStore(const LoadStoreParameter* parameter) {
    if (parameter == nullptr) throw crypto::ArgumentError("'param' arg cannot be null");
    throw crypto::AbsentValueError("No password supplied for PKCS#12 KeyStore.");
}

void PKCS12KeyStorePBES2::engineStore(std::ostream& out, const std::optional<std::string>& password) {
    doStore(out, password, false);
}

// Collects what the entries still lead to: the chain of each key and the certificate under each
// alias of certs_. doStore checks chainCerts_ against this, so indexed certificates that no entry
// reaches are not written. Duplicates are judged by equals, so two objects for the same
// certificate count once.
std::vector<CertificateRef> PKCS12KeyStorePBES2::getUsedCertificateSet() const {
    std::vector<CertificateRef> used;
    auto add = [&used](const CertificateRef& cert) {
        if (cert &&
            std::none_of(used.begin(), used.end(), [&](const CertificateRef& c) { return c->equals(*cert); }))
            used.push_back(cert);
    };
    for (const std::string& alias : keys_.keys())
        if (auto chain = engineGetCertificateChain(alias))
            for (const CertificateRef& cert : *chain) add(cert);
    for (const std::string& alias : certs_.keys()) add(engineGetCertificate(alias));
    return used;
}

}  // namespace mervane::provider::pkcs12
