#pragma once

// PKCS#10 request information, built once and signed once, byte-exact DER.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/bytes.hpp"
#include "crypto/key.hpp"
#include "crypto/x500_name.hpp"

namespace mervane::crypto {

// One non-critical extension of a request: identifier and the DER of its value.
struct RequestExtension {
    std::string oid;
    Bytes valueDer;
    bool critical = false;
};

// Ordered extension list that refuses a second extension with the same identifier.
class ExtensionsGenerator {
public:
    void addExtension(std::string_view oid, bool critical, Bytes valueDer);  // ArgumentError on duplicates
    const std::vector<RequestExtension>& extensions() const noexcept { return extensions_; }
    bool empty() const noexcept { return extensions_.empty(); }
    // Extensions ::= SEQUENCE OF Extension, critical flag written only when true.
    Bytes encoded() const;

private:
    std::vector<RequestExtension> extensions_;
};

class UnsignedCertificationRequest {
public:
    // ArgumentError "Subject Common Name (subject CN) can't be null" / "Public key can't be null".
    UnsignedCertificationRequest(const X500Name* subject, const std::shared_ptr<PublicKey>& publicKey,
                                 const ExtensionsGenerator* extensions);
    // DER of CertificationRequestInfo.
    const Bytes& requestInfo() const noexcept { return info_; }
    // Signs the request information; returns the DER of the CertificationRequest. Algorithm OID
    // 1.3.6.1.4.1.2916.3.6.509.5.110 signs with Ed25519ph and the system's EdDSA key, 1.3.101.112
    // with pure Ed25519 and a standard key; other OIDs throw NoSuchAlgorithmException without
    // message, a key of the wrong kind InvalidKeyException.
    Bytes signRequest(const std::shared_ptr<PrivateKey>& privateKey, std::string_view algorithmOid) const;

private:
    Bytes info_;
};

}  // namespace mervane::crypto
