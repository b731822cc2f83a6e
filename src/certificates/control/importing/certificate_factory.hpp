#pragma once

// The one reader of certificate bytes from outside: DER, PEM or Base64 of either, X.509 first
// and, when that fails and bytes are at hand, as an attribute certificate. For the import it
// turns one input into holders (PKCS#12 inputs through the PKCS#12 import reader) and records
// an unreadable input as a failed row instead of failing the import. Nothing here is stored.

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/chain/certificate_private_key_holder.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_factories.hpp"
#include "certificates/entity/request_records.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::control::importing {

using common::control::Bytes;
using Holder = chain::CertificatePrivateKeyHolder;
using HolderList = std::vector<std::optional<Holder>>;
using ImportResultList = std::vector<entity::ImportResult>;

class AbstractCertificateFactory {
public:
    using CurrentUser = std::function<entity::UserPtr()>;

    // `zkNumbers` tests the ZK numbers of PKCS#12 friendly names.
    AbstractCertificateFactory(common::control::Logger& logger,
                               const common::control::MetadataManager& messages, CurrentUser currentUser,
                               const provider::pkcs12::ZkNoValidator& zkNumbers);
    virtual ~AbstractCertificateFactory() = default;

    // Empty when the input could not be read; a row explaining why is appended to `results`.
    HolderList createCertificatePrivateKeyHolder(std::istream* stream, const std::optional<Bytes>& bytes,
                                                 const entity::UserPtr& owner, bool pkcs12,
                                                 const std::optional<std::string>& password,
                                                 ImportResultList& results, const std::string& fileName);
    // KAVROCertificateException when neither kind can be read.
    entity::MervaneCertificatePtr createCertificate(std::istream* stream, const std::optional<Bytes>& bytes,
                                                    const entity::UserPtr& owner);
    entity::MervaneCertificatePtr getCertificateFromBytes(const Bytes& bytes);
    // std::invalid_argument for text that is not strict Base64.
    entity::MervaneCertificatePtr getCertificateFromBase64(std::string_view base64);
    // The bytes kept when the certificate was read, else its encoding.
    Bytes getCertificateBytes(const entity::Certificate& certificate);

    const entity::MervaneCertificateHolderFactory& holderFactory() const { return holderFactory_; }

protected:
    // The log of the certificates this factory makes: its logger's.
    entity::ModelLog modelLog() const { return entity::ModelLog(logger_); }

    virtual entity::MervaneCertificatePtr getCertificateInstance(const entity::X509Ptr& certificate,
                                                                 const Bytes& originalBytes,
                                                                 const entity::UserPtr& owner) = 0;
    virtual entity::MervaneCertificatePtr getCertificateInstance(
        const entity::AttributeCertificatePtr& holder, const Bytes& bytes, const entity::UserPtr& owner) = 0;

private:
    entity::X509Ptr getCertificate(const Bytes& content);
    entity::MervaneCertificatePtr createCertificateAsAttribute(const Bytes& bytes,
                                                               const entity::UserPtr& owner);

    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    CurrentUser currentUser_;
    const provider::pkcs12::ZkNoValidator& zkNumbers_;
    entity::MervaneCertificateHolderFactory holderFactory_;
};

class MervaneCertificateFactory : public AbstractCertificateFactory {
public:
    using AbstractCertificateFactory::AbstractCertificateFactory;

protected:
    entity::MervaneCertificatePtr getCertificateInstance(const entity::X509Ptr& certificate,
                                                         const Bytes& originalBytes,
                                                         const entity::UserPtr& owner) override;
    entity::MervaneCertificatePtr getCertificateInstance(const entity::AttributeCertificatePtr& holder,
                                                         const Bytes& bytes,
                                                         const entity::UserPtr& owner) override;
};

// The PEM body of a text (between "-----BEGIN ...-----" and "-----END"), whitespace dropped;
// the input unchanged when it carries no PEM header.
Bytes pemToDer(const Bytes& content);

// PKCS#12 files of an import: every certificate paired with a key becomes a holder with it,
// every other X.509 certificate a holder without key, every attribute certificate a holder.
namespace pkcs12_import {

// An unreadable file yields no holders and a failed row; a refused public key and any other
// failure of the reader pass to the caller.
HolderList readPKCS12(std::istream* stream, const std::optional<Bytes>& bytes,
                      const std::optional<std::string>& password, const entity::UserPtr& owner,
                      common::control::Logger& logger, const entity::MervaneCertificateHolderFactory& factory,
                      ImportResultList& results, const std::string& fileName,
                      const common::control::MetadataManager& messages,
                      const provider::pkcs12::ZkNoValidator& zkNumbers);
// KAVROException "thePublicKeyIsInvalid" unless the key is a 32-byte Ed25519 key.
void checkPublicKey(const common::control::MetadataManager& messages, common::control::Logger& logger,
                    const Bytes& certificateDer);
// With the installation's package IV (16 bytes).
Bytes decryptPKCS12(const Bytes& package, const crypto::PrivateKey& privateKey,
                    std::span<const std::uint8_t> iv);

}  // namespace pkcs12_import

// The whole remaining content of a stream.
Bytes readAll(std::istream& stream);

}  // namespace mervane::certificates::control::importing
