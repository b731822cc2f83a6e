#include "provider/pkcs12/pkcs12_key_store_pbes2.hpp"

#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "provider/pkcs12/oids.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::provider::pkcs12 {

namespace asn1 = crypto::asn1;
using crypto::IOFailure;
using crypto::KeyStoreException;
using crypto::RuntimeFailure;

namespace {

const asn1::DecodeOptions kBer{asn1::Encoding::Ber};

[[noreturn]] void malformed(const std::string& what) { throw IOFailure("malformed PKCS#12 data: " + what); }

const asn1::Element& sequence(const asn1::Element& e, std::size_t minSize, const char* what) {
    if (!e.isSequence() || e.size() < minSize) malformed(std::string(what) + " is not the expected SEQUENCE");
    return e;
}

std::string oidOf(const asn1::Element& algorithm) {
    if (!algorithm.isSequence() || algorithm.size() < 1) malformed("algorithm identifier");
    return algorithm.child(0).asOid().toString();
}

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
    if (!isBelowPkcs12PbeArc(oid) && oid != oids::pbes2) throw IOFailure("unknown PBE algorithm: " + oid);
    try {
        return cryptByAlgorithm(algorithm, oid, encrypt ? CipherMode::Encrypt : CipherMode::Decrypt, password,
                                twoZeroBytes, data);
    } catch (const std::exception& e) {
        throw IOFailure("exception decrypting data - " + describeError(e), std::current_exception());
    }
}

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

struct AttributeResult {
    std::optional<std::string> alias;
    std::optional<Bytes> localId;
    bool emptyFriendlyName = false;
};

// Records every attribute on `target` (checking repeats) and collects alias and local id.
AttributeResult handleAttributes(const asn1::Element& bag, BagAttributes* target, bool skipEmptySets) {
    AttributeResult out;
    if (bag.size() < 3) return out;
    const asn1::Element& set = bag.child(2);
    if (!set.isSet()) malformed("bag attributes are not a SET");
    for (const asn1::Element& attribute : set.children()) {
        if (!attribute.isSequence() || attribute.size() < 2 || !attribute.child(1).isSet())
            malformed("bag attribute");
        const std::string oid = attribute.child(0).asOid().toString();
        const asn1::Element& values = attribute.child(1);
        if (values.size() == 0 && skipEmptySets) continue;
        if (values.size() > 0 && target != nullptr) {
            const Bytes value = values.child(0).encodedBytes();
            if (const Bytes* existing = target->get(oid)) {
                if (*existing != value)
                    throw IOFailure("attempt to add existing attribute with different value");
            } else {
                target->set(oid, value);
            }
        }
        if (oid == oids::friendlyName) {
            if (values.size() == 0) {
                out.alias = "nullAttr";
                out.emptyFriendlyName = true;
            } else {
                out.alias = readBmpString(values.child(0));
            }
        } else if (oid == oids::localKeyId) {
            out.localId =
                values.size() == 0 ? std::nullopt : std::optional<Bytes>(values.child(0).asOctetString());
        }
    }
    return out;
}

Bytes publicKeyOf(const CertificateObject& cert) { return cert.publicKeyInfo(); }

}  // namespace

Bytes createSubjectKeyId(ByteView spki) {
    try {
        const asn1::Element info = asn1::decode(spki);
        if (!info.isSequence() || info.size() != 2) throw crypto::ArgumentError("not a SubjectPublicKeyInfo");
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

void PKCS12KeyStorePBES2::engineDeleteEntry(const std::string& alias) {
    const std::optional<PrivateKeyRef> key = keys_.remove(alias);
    if (const std::optional<CertificateRef> cert = certs_.remove(alias))
        chainCerts_.erase(CertId::fromPublicKey(publicKeyOf(**cert)));
    if (key) {
        auto id = localIds_.find(alias);
        if (id != localIds_.end()) {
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

CertificateRef PKCS12KeyStorePBES2::getCFromStream(ByteView authorityKeyIdentifier) const {
    try {
        const asn1::Element aki = asn1::decode(authorityKeyIdentifier);
        if (!aki.isSequence()) throw crypto::ArgumentError("AuthorityKeyIdentifier is not a SEQUENCE");
        const asn1::Element* keyId = aki.findContext(0);
        if (keyId == nullptr) return nullptr;
        const ByteView content = keyId->content();
        auto it = chainCerts_.find(CertId{Bytes(content.begin(), content.end())});
        return it == chainCerts_.end() ? nullptr : it->second;
    } catch (const std::exception& e) {
        std::cerr << describeError(e) << std::endl;
        return nullptr;
    }
}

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
        if (!next && X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) != 0) {
            for (const auto& [id, candidate] : chainCerts_) {
                if (X509_NAME_cmp(X509_get_subject_name(candidate->x509()), X509_get_issuer_name(x)) != 0)
                    continue;
                EVP_PKEY* issuerKey = X509_get0_pubkey(candidate->x509());
                if (issuerKey != nullptr && X509_verify(x, issuerKey) == 1) {
                    next = candidate;
                    break;
                }
                openSslError("");
            }
        }
        if (std::any_of(chain.begin(), chain.end(), [&](const CertificateRef& e) { return e->equals(*c); }))
            break;
        chain.push_back(c);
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
    return certs_.contains(alias) && !keys_.contains(alias);
}

bool PKCS12KeyStorePBES2::engineIsKeyEntry(const std::string& alias) const { return keys_.contains(alias); }

void PKCS12KeyStorePBES2::engineSetCertificateEntry(const std::string& alias, CertificateRef certificate) {
    if (keys_.contains(alias)) throw KeyStoreException("There is a key entry with the name " + alias + ".");
    if (!certificate || !certificate->isX509())
        throw KeyStoreException("only X.509 certificates can be stored");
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
    if (keys_.contains(alias)) engineDeleteEntry(alias);
    keys_.put(alias, std::move(key));
    certs_.put(alias, chain->front());
    for (const CertificateRef& cert : *chain) chainCerts_[CertId::fromPublicKey(publicKeyOf(*cert))] = cert;
}

std::optional<std::string> PKCS12KeyStorePBES2::engineGetCertificateAlias(
    const CertificateObject& certificate) const {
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

void PKCS12KeyStorePBES2::load(ByteView inputBytes, const std::string& passwordText) {
    const std::optional<ByteView> input = inputBytes;
    const std::optional<std::string> password = passwordText;
    if (input->empty() || (*input)[0] != 0x30)
        throw IOFailure("stream does not represent a PKCS12 key store");
    std::size_t consumed = 0;
    const asn1::Element pfx = asn1::decodePrefix(*input, consumed, kBer);
    sequence(pfx, 2, "PFX");
    if (pfx.child(0).asInt64() != 3) throw IOFailure("wrong version for PFX PDU");
    const asn1::Element& authSafe = sequence(pfx.child(1), 1, "authSafe");
    const std::string contentType = authSafe.child(0).asOid().toString();
    const asn1::Element* authContent = authSafe.findContext(0);

    bool twoZeroBytes = false;
    if (pfx.size() >= 3) {
        if (authContent == nullptr) malformed("authSafe without content");
        twoZeroBytes =
            verifyPfxMac(pfx.child(2), authContent->explicitInner().asOctetString(), *password, true);
    }

    keys_ = {};
    localIds_.clear();
    std::vector<asn1::Element> certBags;
    bool unmarkedKey = false;

    // Places a decrypted key by its attributes; `encrypted` selects the rules of encrypted contents.
    auto placeKey = [&](const asn1::Element& bag, const PrivateKeyRef& key, bool encrypted,
                        bool skipEmptySets) {
        if (encrypted && bag.size() < 3) throw IOFailure("a key bag without attributes cannot be placed");
        const AttributeResult attributes = handleAttributes(bag, &key->attributes(), skipEmptySets);
        if (attributes.alias) keys_.put(*attributes.alias, key);
        std::optional<std::string> idText;
        if (attributes.localId) {
            idText = lowerHex(*attributes.localId);
        } else if (!encrypted) {
            keys_.put("unmarked", key);
            unmarkedKey = true;
        } else {
            idText = "unknownlocalId";
        }
        if (idText) {
            if (!attributes.alias)
                keys_.put(*idText, key);
            else
                localIds_[*attributes.alias] = *idText;
        }
    };
    auto shroudedKey = [&](const asn1::Element& bag, bool encrypted) {
        const asn1::Element& info = sequence(bag.child(1).explicitInner(), 2, "encrypted private-key info");
        const PrivateKeyRef key =
            unwrapKey(info.child(0), info.child(1).asOctetString(), *password, twoZeroBytes);
        placeKey(bag, key, encrypted, false);
    };

    if (contentType == oids::data) {
        if (authContent == nullptr) malformed("authSafe without content");
        const asn1::Element safes = asn1::decode(authContent->explicitInner().asOctetString(), kBer);
        sequence(safes, 0, "authenticated safe");
        for (const asn1::Element& info : safes.children()) {
            sequence(info, 1, "content info");
            const std::string type = info.child(0).asOid().toString();
            const asn1::Element* body = info.findContext(0);
            if (type == oids::data) {
                if (body == nullptr) malformed("data content info without content");
                const asn1::Element bags = asn1::decode(body->explicitInner().asOctetString(), kBer);
                sequence(bags, 0, "safe contents");
                for (const asn1::Element& bag : bags.children()) {
                    sequence(bag, 2, "safe bag");
                    const std::string bagId = bag.child(0).asOid().toString();
                    if (bagId == oids::pkcs8ShroudedKeyBag)
                        shroudedKey(bag, false);
                    else if (bagId == oids::certBag)
                        certBags.push_back(bag);
                    else
                        std::cout << "extra in data " << bagId << '\n' << dumpSkippedBag(bag) << std::endl;
                }
            } else if (type == oids::encryptedData) {
                if (body == nullptr) malformed("encrypted data content info without content");
                const asn1::Element& encryptedData = sequence(body->explicitInner(), 2, "encrypted data");
                const asn1::Element& eci = sequence(encryptedData.child(1), 2, "encrypted content info");
                const asn1::Element* encrypted = eci.findContext(0);
                if (encrypted == nullptr) malformed("encrypted data without content");
                const Bytes plain = cryptData(false, eci.child(1), *password, twoZeroBytes,
                                              encrypted->asImplicit(asn1::tag::OctetString).asOctetString());
                const asn1::Element bags = asn1::decode(plain, kBer);
                sequence(bags, 0, "safe contents");
                for (const asn1::Element& bag : bags.children()) {
                    sequence(bag, 2, "safe bag");
                    const std::string bagId = bag.child(0).asOid().toString();
                    if (bagId == oids::certBag) {
                        certBags.push_back(bag);
                    } else if (bagId == oids::pkcs8ShroudedKeyBag) {
                        shroudedKey(bag, true);
                    } else if (bagId == oids::keyBag) {
                        placeKey(bag,
                                 PrivateKeyObject::fromPkcs8(bag.child(1).explicitInner().encodedBytes()),
                                 true, true);
                    } else {
                        std::cout << "extra in encryptedData " << bagId << '\n'
                                  << dumpSkippedBag(bag) << std::endl;
                    }
                }
            } else {
                std::cout << "extra " << type << '\n'
                          << "extra " << (body != nullptr ? body->dump() : std::string("(no content)"))
                          << std::endl;
            }
        }
    }

    certs_ = {};
    chainCerts_.clear();
    keyCerts_.clear();
    for (const asn1::Element& bag : certBags) {
        const asn1::Element& certBag = sequence(bag.child(1).explicitInner(), 2, "certificate bag");
        const std::string certId = certBag.child(0).asOid().toString();
        if (certId != oids::x509Certificate) throw RuntimeFailure("Unsupported certificate type: " + certId);
        const asn1::Element* value = certBag.findContext(0);
        if (value == nullptr) malformed("certificate bag without value");
        const Bytes der = value->explicitInner().asOctetString();
        CertificateRef cert;
        try {
            cert = CertificateObject::parseX509(der);
        } catch (const std::exception&) {
            AttributeCertificate::parse(
                der);  // an attribute certificate is skipped; anything else fails the load
            continue;
        }
        const AttributeResult attributes = handleAttributes(bag, &cert->attributes(), true);
        const Bytes spki = publicKeyOf(*cert);
        chainCerts_[CertId::fromPublicKey(spki)] = cert;
        if (unmarkedKey) {
            if (keyCerts_.empty()) {
                const std::string t = lowerHex(createSubjectKeyId(spki));
                keyCerts_[t] = cert;
                if (std::optional<PrivateKeyRef> key = keys_.remove("unmarked")) keys_.put(t, *key);
            }
        } else {
            if (attributes.localId) keyCerts_[lowerHex(*attributes.localId)] = cert;
            if (attributes.alias) certs_.put(*attributes.alias, cert);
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
