#include "certificates/control/importing/certificate_factory.hpp"

#include <iterator>
#include <sstream>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"
#include "crypto/crypto_parser.hpp"
#include "crypto/x509_certificate.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::control::importing {

using common::control::KAVROCertificateException;
using common::control::KAVROException;
using common::control::Level;

namespace {
constexpr const char* kFactory = "AbstractCertificateFactory";
constexpr const char* kPkcs12 = "PKCS12Manager";
}  // namespace

Bytes readAll(std::istream& stream) {
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

Bytes pemToDer(const Bytes& content) {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    const auto begin = text.find("-----BEGIN");
    if (begin == std::string_view::npos) return content;
    const auto bodyStart = text.find("-----", begin + 10);
    if (bodyStart == std::string_view::npos) return content;
    const auto end = text.find("-----END", bodyStart + 5);
    if (end == std::string_view::npos) return content;
    std::string body;
    for (char ch : text.substr(bodyStart + 5, end - bodyStart - 5))
        if (ch != '\r' && ch != '\n' && ch != ' ' && ch != '\t') body += ch;
    return common::control::base64::decode(body);
}

AbstractCertificateFactory::AbstractCertificateFactory(common::control::Logger& logger,
                                                       const common::control::MetadataManager& messages,
                                                       CurrentUser currentUser,
                                                       const provider::pkcs12::ZkNoValidator& zkNumbers)
    : logger_(logger),
      messages_(messages),
      currentUser_(std::move(currentUser)),
      zkNumbers_(zkNumbers),
      holderFactory_(entity::ModelLog(logger)) {}

entity::X509Ptr AbstractCertificateFactory::getCertificate(const Bytes& content) {
    try {
        const Bytes der = pemToDer(content);
        return crypto::X509Certificate::fromDer(der);
    } catch (const std::exception& refused) {
        const std::vector<std::string> args{refused.what()};
        logger_.log(Level::FINE, "000050", messages_.getEnglishMessage("couldNotCreateCertFormBytes", args),
                    kFactory);
        throw KAVROCertificateException(messages_.getMessage("couldNotCreateCertFormBytes", args),
                                        "couldNotCreateCertFormBytes");
    }
}

entity::MervaneCertificatePtr AbstractCertificateFactory::createCertificateAsAttribute(
    const Bytes& bytes, const entity::UserPtr& owner) {
    entity::AttributeCertificatePtr holder;
    try {
        holder = crypto::AttributeCertificateHolder::fromDer(bytes);
    } catch (const std::exception& failure) {
        const std::vector<std::string> args{failure.what()};
        logger_.log(Level::WARNING, "000075",
                    messages_.getEnglishMessage("certificateBytesCannotBeRead", args), kFactory);
        throw KAVROCertificateException(messages_.getMessage("certificateBytesCannotBeRead", args),
                                        "certificateBytesCannotBeRead");
    }
    return getCertificateInstance(holder, bytes, owner);
}

entity::MervaneCertificatePtr AbstractCertificateFactory::createCertificate(std::istream* stream,
                                                                            const std::optional<Bytes>& bytes,
                                                                            const entity::UserPtr& owner) {
    const bool noBytes = !bytes || bytes->empty();
    if (!stream && noBytes) {
        const std::string text = messages_.getMessage("wrongInputCreatingCertificate");
        logger_.log(Level::INFO, "000591", text, kFactory);
        throw KAVROCertificateException(text, "wrongInputCreatingCertificate");
    }
    entity::X509Ptr certificate;
    Bytes content;
    try {
        if (!stream) {
            const std::vector<std::string> args{"no input stream"};
            logger_.log(Level::FINE, "000050",
                        messages_.getEnglishMessage("couldNotCreateCertFormBytes", args), kFactory);
            throw KAVROCertificateException(messages_.getMessage("couldNotCreateCertFormBytes", args),
                                            "couldNotCreateCertFormBytes");
        }
        content = readAll(*stream);
        certificate = getCertificate(content);
    } catch (const KAVROException& refused) {
        logger_.logToFile(Level::FINEST, kFactory, refused.getMessage());
        if (!noBytes) return createCertificateAsAttribute(*bytes, owner);
        throw KAVROCertificateException(refused.getMessage(), refused.getMessageKey());
    }
    try {
        return getCertificateInstance(certificate, pemToDer(content), owner);
    } catch (const std::invalid_argument& invalid) {
        logger_.logToFile(Level::FINE, kFactory,
                          std::string("Exception when building X509: ") + invalid.what());
        if (!crypto::parsing::validatePublicKey(certificate->getEncoded())) {
            const std::vector<std::string> args{invalid.what()};
            logger_.log(Level::SEVERE, "000417X", messages_.getEnglishMessage("thePublicKeyIsInvalid", args),
                        "KAVROException");
            throw KAVROCertificateException(messages_.getMessage("thePublicKeyIsInvalid", args),
                                            "thePublicKeyIsInvalid");
        }
        throw KAVROCertificateException(std::string(invalid.what()));
    }
}

entity::MervaneCertificatePtr AbstractCertificateFactory::getCertificateFromBytes(const Bytes& bytes) {
    auto stream = std::make_shared<std::istringstream>(std::string(bytes.begin(), bytes.end()));
    return createCertificate(stream.get(), bytes, currentUser_ ? currentUser_() : nullptr);
}

entity::MervaneCertificatePtr AbstractCertificateFactory::getCertificateFromBase64(std::string_view base64) {
    return getCertificateFromBytes(common::control::base64::decode(base64));
}

Bytes AbstractCertificateFactory::getCertificateBytes(const entity::Certificate& certificate) {
    try {
        if (const auto* data = certificate.getRawData()) {
            if (auto original = data->getOriginalBytes()) return *original;
            if (auto x509 = data->getCert()) return x509->getEncoded();
            if (auto holder = data->getAttributesCertificateHolder()) return holder->getEncoded();
        }
        throw crypto::IOFailure("the certificate carries no encoded data");
    } catch (const std::exception& failure) {
        logger_.logToFile(Level::FINEST, kFactory, failure.what());
        const std::vector<std::string> args{failure.what()};
        logger_.log(Level::WARNING, "000058X",
                    messages_.getEnglishMessage("errorGettingEncodedCertificateBytes", args),
                    "CertificateNotFoundException");
        throw certificates::entity::CertificateNotFoundException(
            messages_.getMessage("errorGettingEncodedCertificateBytes", args),
            "errorGettingEncodedCertificateBytes");
    }
}

HolderList AbstractCertificateFactory::createCertificatePrivateKeyHolder(
    std::istream* stream, const std::optional<Bytes>& bytes, const entity::UserPtr& owner, bool pkcs12,
    const std::optional<std::string>& password, ImportResultList& results, const std::string& fileName) {
    if (pkcs12) {
        return pkcs12_import::readPKCS12(stream, bytes, password, owner, logger_, holderFactory_, results,
                                         fileName, messages_, zkNumbers_);
    }
    try {
        HolderList holders;
        holders.emplace_back(Holder(fileName, createCertificate(stream, bytes, owner)));
        return holders;
    } catch (const std::exception& failure) {
        logger_.logToFile(Level::FINEST, kFactory, failure.what());
        results.emplace_back(fileName, std::string(), std::string(),
                             messages_.getMessage("cannotReadFile") + ": " + fileName + ", " + failure.what(),
                             false);
        return {};
    }
}

entity::MervaneCertificatePtr MervaneCertificateFactory::getCertificateInstance(
    const entity::X509Ptr& certificate, const Bytes& originalBytes, const entity::UserPtr& owner) {
    return std::make_shared<entity::MervaneCertificate>(certificate, originalBytes, owner, modelLog());
}

entity::MervaneCertificatePtr MervaneCertificateFactory::getCertificateInstance(
    const entity::AttributeCertificatePtr& holder, const Bytes& bytes, const entity::UserPtr& owner) {
    return std::make_shared<entity::MervaneCertificate>(holder, bytes, owner, modelLog());
}

// ---- PKCS#12 files

void pkcs12_import::checkPublicKey(const common::control::MetadataManager& messages,
                                   common::control::Logger& logger, const Bytes& certificateDer) {
    bool valid = true;
    std::string reason = "the subject public key is no 32-byte Ed25519 key";
    try {
        valid = crypto::parsing::validatePublicKey(certificateDer);
    } catch (const std::invalid_argument& refused) {
        valid = false;
        reason = refused.what();
    } catch (const std::exception& unreadable) {
        logger.logToFile(Level::FINEST, kPkcs12, unreadable.what());
        return;
    }
    if (valid) return;
    const std::vector<std::string> args{reason};
    logger.log(Level::WARNING, "000417X", messages.getEnglishMessage("thePublicKeyIsInvalid", args), kPkcs12);
    throw KAVROException(messages.getMessage("thePublicKeyIsInvalid", args), "thePublicKeyIsInvalid");
}

HolderList pkcs12_import::readPKCS12(std::istream* stream, const std::optional<Bytes>& bytes,
                                     const std::optional<std::string>& password, const entity::UserPtr& owner,
                                     common::control::Logger& logger,
                                     const entity::MervaneCertificateHolderFactory& factory,
                                     ImportResultList& results, const std::string& fileName,
                                     const common::control::MetadataManager& messages,
                                     const provider::pkcs12::ZkNoValidator& zkNumbers) {
    provider::pkcs12::PKCS12DTO dto;
    auto unreadable = [&](const std::exception& failure, const char* code, const char* logKey) {
        logger.logToFile(Level::FINEST, kPkcs12, failure.what());
        const std::vector<std::string> args{failure.what()};
        results.emplace_back(fileName, std::string(), std::string(),
                             messages.getMessage("couldNotReadPrivateKey", args), false);
        logger.log(Level::SEVERE, code, messages.getEnglishMessage(logKey, args), kPkcs12);
    };
    try {
        const Bytes content = stream ? readAll(*stream) : bytes.value_or(Bytes());
        dto = provider::pkcs12::pkcs12_contents::getPkcs12DTO(content, password, zkNumbers, &logger);
    } catch (const crypto::KeyStoreException& failure) {
        unreadable(failure, "000144X", "couldNotReadPrivateKey");
        return {};
    } catch (const crypto::IOFailure& failure) {
        unreadable(failure, "000121X", "errorGettingEncodedCertificateBytes");
        return {};
    } catch (const crypto::CertificateException& failure) {
        unreadable(failure, "000121X", "errorGettingEncodedCertificateBytes");
        return {};
    }
    HolderList holders;
    for (const auto& [key, certificate] : dto.privateKeysWithCertificates) {
        checkPublicKey(messages, logger, certificate->getEncoded());
        const auto x509 = crypto::X509Certificate::fromDer(certificate->getEncoded());
        holders.emplace_back(
            Holder::from(factory.createCertificateHolder(fileName, x509, key, dto.zkNo, owner)));
    }
    for (const auto& object : dto.remainingCertificates) {
        if (object->isX509()) {
            checkPublicKey(messages, logger, object->getEncoded());
            const auto x509 = crypto::X509Certificate::fromDer(object->getEncoded());
            holders.emplace_back(
                Holder::from(factory.createCertificateHolder(fileName, x509, dto.zkNo, owner)));
        } else if (auto holder = factory.createCertificateHolder(fileName, *object, owner)) {
            holders.emplace_back(Holder::from(*holder));
        } else {
            holders.emplace_back(std::nullopt);
        }
    }
    return holders;
}

Bytes pkcs12_import::decryptPKCS12(const Bytes& package, const crypto::PrivateKey& privateKey,
                                   std::span<const std::uint8_t> iv) {
    return crypto::certificate_crypto::decryptECIES(package, privateKey, iv);
}

}  // namespace mervane::certificates::control::importing
