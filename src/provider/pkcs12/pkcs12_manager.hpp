#pragma once

// PKCS#12 import: reads a file, pairs every private key with the certificate under the same local
// key id, keeps the certificates without key, and takes the ZK number from the friendly names.

#include <memory>
#include <mutex>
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

// Decides whether a text is a ZK number: the whole text matches the composition's one ZK-number
// pattern. It holds "^A?\d{10}$" until the store service installs the setting "zk.no.regexp";
// everything that tests ZK numbers holds a reference to the same validator, so the installed
// pattern serves all of them. The pattern is swapped whole under a lock and read as a shared
// snapshot, so a test running during the swap sees the old or the new one.
//
//   ZkNoValidator zkNumbers;              // "^A?\d{10}$"
//   zkNumbers.install(read("zk.no.regexp"));
//   if (zkNumbers.isZkNo(identifier)) ...
//
// The texts tested come from requests: the match runs under PCRE2's match and depth limits, and
// a text that exceeds them counts as no ZK number.
class ZkNoValidator {
public:
    static constexpr std::string_view kBuiltInPattern = "^A?\\d{10}$";

    ZkNoValidator();
    ~ZkNoValidator();
    ZkNoValidator(const ZkNoValidator&) = delete;
    ZkNoValidator& operator=(const ZkNoValidator&) = delete;

    // Replaces the pattern; an empty text keeps the one held. A pattern that does not compile
    // throws std::invalid_argument with the compiler's message and changes nothing.
    void install(std::string_view pattern);
    std::string pattern() const;

    // True when the text is present and matches the pattern as a whole; never fails.
    bool isZkNo(std::optional<std::string_view> text) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> current() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const Compiled> compiled_;
};

struct PKCS12DTO {
    std::optional<std::string> zkNo;
    // In the order in which the keys' local key ids first occur; each value an X.509 certificate.
    std::vector<std::pair<PrivateKeyRef, CertificateRef>> privateKeysWithCertificates;
    std::vector<CertificateRef> remainingCertificates;
};

namespace pkcs12_contents {

// Reader failures pass unchanged; a key without exactly one certificate (or one id with several
// keys) fails with crypto::KeyStoreException; an attribute certificate under a key's id fails
// with crypto::ArgumentError. The friendly names are tested with `zkNumbers`; the ZK-number
// warnings go to the file log of `log` (category "PKCS12Manager"), when there is one.
PKCS12DTO getPkcs12DTO(ByteView pkcs12, const std::optional<std::string>& password,
                       const ZkNoValidator& zkNumbers, common::control::Logger* log = nullptr);
std::optional<std::string> getZkNoFromFriendlyNames(const Pkcs12Object& object,
                                                    const ZkNoValidator& zkNumbers,
                                                    common::control::Logger* log = nullptr);

}  // namespace pkcs12_contents

}  // namespace mervane::provider::pkcs12
