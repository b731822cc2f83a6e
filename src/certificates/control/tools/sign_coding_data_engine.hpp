#pragma once

// Signs bytes with the private key that the current user's store keeps for a certificate, and
// packs the signature with the certificate's data into the result of each use case (ownership
// proof, ECU challenge, coding data, secure variant coding).
//
//   MervaneSignCodingDataEngine engine({session, search, factory, logger, messages, userCrypto});
//   entity::Ownership proof = engine.signCodingDataWithDiagCert(diagnostic, challenge);
//
// ETM ECU certificates sign with pure Ed25519, every other certificate (also one without type)
// with Ed25519ph. The key row's private key is deciphered with the session's container key for
// one signature only: the deciphered bytes are zeroed right after, whether the signature
// succeeded or failed. No transaction of its own (the key pair lookup runs in the caller's), no
// lock, no state between calls.

#include <cstdint>
#include <exception>
#include <optional>
#include <span>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/request_records.hpp"
#include "common/control/bytes.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::crypto {
class UserCryptoEngine;
}
namespace mervane::users {
class UserKeyPair;
}
namespace mervane::certificates::control::search {
class SearchEngine;
class SearchSession;
}  // namespace mervane::certificates::control::search
namespace mervane::certificates::control::importing {
class AbstractCertificateFactory;
}

namespace mervane::certificates::control::tools {

using common::control::Bytes;

class MervaneSignCodingDataEngine {
public:
    struct Services {
        search::SearchSession& session;
        search::SearchEngine& searchEngine;
        importing::AbstractCertificateFactory& factory;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        const crypto::UserCryptoEngine& userCrypto;
    };

    explicit MervaneSignCodingDataEngine(Services services) : s_(services) {}
    MervaneSignCodingDataEngine(const MervaneSignCodingDataEngine&) = delete;
    MervaneSignCodingDataEngine& operator=(const MervaneSignCodingDataEngine&) = delete;

    // The current user's key pair row of the certificate signs (CertificateSigningException
    // "noKeyPairFoundForCert" without one).
    Bytes signDataWithCertificatePrivateKey(const entity::CertificatePtr& certificate,
                                            std::span<const std::uint8_t> data);
    // A key that does not decipher: the UserCryptoException unchanged. A key the signature
    // refuses, or a failed signature: CertificateSigningException "signChallengeWithPrivateKeyFailed"
    // after a FINEST line and the WARNING record "000074X".
    Bytes signDataWithPrivateKey(const users::UserKeyPair& keyPair, std::span<const std::uint8_t> data,
                                 bool etm);

    entity::Ownership signCodingDataWithDiagCert(const entity::CertificatePtr& certificate,
                                                 std::span<const std::uint8_t> challenge);
    entity::ExtendedEcuSignRequestResult signCodingDataWithEcuCert(const entity::CertificatePtr& certificate,
                                                                   std::span<const std::uint8_t> challenge);
    entity::MervaneCreateSignatureResult signCodingDataWithVarCodUsrCert(
        const entity::CertificatePtr& certificate, std::span<const std::uint8_t> codingData);
    entity::VariantCoding secureVariantCodingSigning(const entity::CertificatePtr& certificate,
                                                     std::span<const std::uint8_t> data);

    static constexpr const char* kClass = "MervaneSignCodingDataEngine";

private:
    entity::CertificateSigningException signingFailed(const std::exception& error);

    Services s_;
};

namespace signing {

// Signs with the PKCS#8 bytes of an Ed25519 key (pure Ed25519 when `pureEd25519`, else Ed25519ph)
// and zeroes every byte of `pkcs8` before it returns or throws; its length is kept.
Bytes signAndWipe(Bytes& pkcs8, std::span<const std::uint8_t> data, bool pureEd25519);

// Milliseconds since 1970-01-01T00:00:00Z; absent when the certificate has no end of validity.
std::optional<std::int64_t> validToMillis(const entity::Certificate& certificate);

}  // namespace signing

}  // namespace mervane::certificates::control::tools
