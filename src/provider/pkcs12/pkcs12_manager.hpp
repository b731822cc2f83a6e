#pragma once

// PKCS#12 import: reads a file, pairs every private key with the certificate under the same local
// key id, keeps the certificates without key, and takes the ZK number from the friendly names.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "provider/pkcs12/pkcs12_object.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::provider::pkcs12 {

class ZkNoValidator {
public:
    // "A" (optional) and exactly ten digits 0-9, nothing else.
    static bool isZkNo(std::optional<std::string_view> text);
};

struct PKCS12DTO {
    std::optional<std::string> zkNo;
    // In the order in which the keys' local key ids first occur; each value an X.509 certificate.
    std::vector<std::pair<PrivateKeyRef, CertificateRef>> privateKeysWithCertificates;
    std::vector<CertificateRef> remainingCertificates;
};

class PKCS12Manager {
public:
    // Reader failures pass unchanged; a key without exactly one certificate (or one id with several
    // keys) fails with crypto::KeyStoreException; an attribute certificate under a key's id fails
    // with crypto::ArgumentError. The ZK-number warnings go to the file log of `log` (category
    // "PKCS12Manager"), when there is one.
    static PKCS12DTO getPkcs12DTO(ByteView pkcs12, const std::optional<std::string>& password,
                                  common::control::Logger* log = nullptr);
    static std::optional<std::string> getZkNoFromFriendlyNames(const Pkcs12Object& object,
                                                               common::control::Logger* log = nullptr);
};

}  // namespace mervane::provider::pkcs12
