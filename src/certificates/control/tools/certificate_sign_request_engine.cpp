#include "certificates/control/tools/certificate_sign_request_engine.hpp"

#include <algorithm>
#include <chrono>

#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/importing/attribute_holder.hpp"
#include "certificates/control/validation/sign_request_checks.hpp"
#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/input_checks.hpp"
#include "certificates/control/validation/duration_parser.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/entity/user_role.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/secret.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_tools.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "db/entity_manager.hpp"
#include "users/user_mappings.hpp"

namespace mervane::certificates::control::tools {

namespace base64 = common::control::base64;
namespace hex = common::control::hex;
using common::control::Bytes;
using common::control::Level;
using entity::CertificateType;
using OptionalOctet = crypto::OptionalOctet;

namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The signing request of a CSR request of a kind other than ETM: the roles as octets, the nonce
// as its bytes, the target key identifier as lower-case text without "-".
crypto::certificate_crypto::SigningRequest signingRequest(const entity::CertificateSignRequest& request,
                                                          CertificateType type) {
    OptionalOctet pkiRole;
    if (const auto role = entity::pki_role::getPKIRoleFromCertificateType(type))
        pkiRole = static_cast<std::uint8_t>(*role);
    OptionalOctet userRole;
    if (type == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE ||
        type == CertificateType::TIME_CERTIFICATE)
        userRole = static_cast<std::uint8_t>(entity::user_roles::getByteFromText(request.userRole));
    std::optional<Bytes> nonce;
    if (present(request.nonce)) nonce = base64::decode(*request.nonce);
    std::optional<std::string> targetSki;
    if (present(request.targetSubjectKeyIdentifier))
        targetSki = hex::lowerCaseWithoutDashes(*request.targetSubjectKeyIdentifier);
    return {.subject = request.subject.value_or(""),
            .type = type,
            .pkiRole = pkiRole,
            .userRole = userRole,
            .targetVin = request.targetVIN,
            .targetEcu = request.targetECU,
            .nonce = std::move(nonce),
            .uniqueEcuId = request.uniqueECUID,
            .specialEcu = request.specialECU,
            .services = request.services,
            .targetSubjectKeyIdentifier = std::move(targetSki),
            .prodQualifier = static_cast<std::uint8_t>(request.retrieveProdQualifierForCSR()),
            .targetEcuPublicKey = request.targetECUPubKey};
}

std::string pemOf(const Bytes& der) {
    return crypto::certificate_crypto::convertSignedCSRToBase64EncodedPemFormat(der);
}

std::string createPKCS10SignRequest(const entity::CertificateSignRequest& request, CertificateType type,
                                    const crypto::KeyPair& keyPair) {
    return pemOf(crypto::certificate_crypto::createCertificateSignRequestAsPKCS10(
        signingRequest(request, type), keyPair));
}

std::string createEnhancePKCS10SignRequest(const entity::CertificateSignRequest& request,
                                           CertificateType type, const crypto::KeyPair& keyPair) {
    return pemOf(crypto::certificate_crypto::createCertificateSignRequestAsPKCS10New(
        signingRequest(request, type), keyPair));
}

// The ETM variant checks no kind of its own: a text that names none reaches the builder as
// NO_TYPE, which refuses it.
std::string createETMPKCS10SignRequest(const entity::CertificateSignRequest& request,
                                       const crypto::KeyPair& keyPair) {
    const auto type = entity::certificateTypeFromText(request.certificateType.value_or(""));
    return pemOf(crypto::certificate_crypto::createETMCertificateSignRequestAsPKCS10(
        {.subject = request.subject.value_or(""),
         .type = type.value_or(CertificateType::NO_TYPE),
         .uniqueEcuId = request.uniqueECUID,
         .specialEcu = request.specialECU},
        keyPair));
}

}  // namespace

std::string renewalTimeFor(db::Timestamp validTo, const std::string& period) {
    const auto parsed = validation::DurationParser::parse(period);
    const auto local = validation::toLocalDateTime(validTo);
    const auto renewal = validation::fromLocalDateTime(parsed.minusFrom(local));
    return std::to_string(renewal.time_since_epoch().count());
}

// ---------------------------------------------------------------- entries

entity::MervaneCertificatePtr CertificateSignRequestEngine::createCertificateInSignRequestState(
    entity::CertificateSignRequest& request, bool checkRights, validation::ValidationFailureOutput& output,
    bool keyStorage, const OptText& renewalPeriod, const OptText& enrollmentId) {
    return s_.transactions.run(db::Propagation::Required, [&]() -> entity::MervaneCertificatePtr {
        validation::input::validateCreateCertificateSignRequest(
            request, s_.messages, s_.logger, validation::ValidationFailureOutput::outputFailureWithThrow());
        // Cleared before any later check can fail: a stale report must not outlive the attempt.
        s_.session.clearSystemIntegrityCheckResult();
        const auto user = s_.session.getCurrentUser();
        if (!request.isValid()) invalidType(request);
        const auto type = entity::valueFromString(request.certificateType.value_or(""));
        const auto offered = s_.policy.availableCertificateTypesForCSRCreation();
        if (std::find(offered.begin(), offered.end(), type) == offered.end()) invalidType(request);
        setDefaultValidTo(request);
        validation::sign_request::validate(request, s_.logger, s_.messages, output);
        if (!request.isValid()) return nullptr;
        return create(request, checkRights, user, keyStorage, renewalPeriod, enrollmentId);
    });
}

entity::MervaneCertificatePtr CertificateSignRequestEngine::createCertificateInSignRequestStateNewTransaction(
    entity::CertificateSignRequest& request, bool checkRights, validation::ValidationFailureOutput& output,
    const OptText& renewalPeriod, const OptText& enrollmentId) {
    return s_.transactions.run(db::Propagation::RequiresNew, [&] {
        return createCertificateInSignRequestState(request, checkRights, output, true, renewalPeriod,
                                                   enrollmentId);
    });
}

entity::MervaneCertificatePtr CertificateSignRequestEngine::createETMCertificateInSignRequestState(
    entity::ETMCertificateSigningRequest& request, bool checkRights, validation::ValidationFailureOutput&,
    bool keyStorage) {
    return s_.transactions.run(db::Propagation::Required, [&] {
        s_.session.clearSystemIntegrityCheckResult();
        const auto user = s_.session.getCurrentUser();
        setDefaultValidTo(request);
        validateRights(checkRights);

        crypto::WipeKeyOnExit destroy;
        const crypto::KeyPair keyPair = s_.userCrypto.generateKeyPairUsingEd25519();
        destroy.hold(keyPair.privateKey);
        const std::string publicHex = s_.userCrypto.getPublicKeyDataInHex(*keyPair.publicKey);
        // The record's validity starts now, on the clock its row is stamped with.
        const entity::DateTime createdAt = s_.transactions.clock().wallMillis();

        entity::MervaneCertificatePtr row;
        if (keyStorage) {
            auto pkcs8 = keyPair.privateKey->getEncoded();
            common::control::WipeOnExit wipePkcs8(pkcs8);
            std::string sealed = s_.userCrypto.encodePrivateKeyUsingContainerKey(
                common::control::textOf(s_.session.getContainerKey()), pkcs8);
            request.signature = createETMPKCS10SignRequest(request, keyPair);
            row = std::make_shared<entity::MervaneCertificate>(publicHex, request, createdAt, user,
                                                               entity::ModelLog(s_.logger));
            // No user name reaches an ETM request; the row shows the request's subject until the
            // issued certificate replaces it.
            if (present(request.subject)) row->x509.subject = request.subject;
            row->workstation.storedStatus = std::string("0");
            s_.repository.create(row);
            storeKeyPair(publicHex, std::move(sealed), user, row);
        } else {
            request.signature = createETMPKCS10SignRequest(request, keyPair);
            row = std::make_shared<entity::MervaneCertificate>(publicHex, request, createdAt, user,
                                                               entity::ModelLog(s_.logger));
            if (present(request.subject)) row->x509.subject = request.subject;
            row->workstation.storedStatus = std::string("0");
        }
        s_.logger.logWithTranslation(Level::INFO, "000049", "etmCsrCreatedType",
                                     {request.certificateType.value_or(""), publicHex}, kClass);
        return row;
    });
}

// ---------------------------------------------------------------- core creation

entity::MervaneCertificatePtr CertificateSignRequestEngine::create(
    entity::CertificateSignRequest& request, bool checkRights, const users::UserPtr& user, bool keyStorage,
    const OptText& renewalPeriod, const OptText& enrollmentId) {
    request.userId = user ? user->getUserName() : std::nullopt;
    validateRights(checkRights);
    const auto parent = getParent(request, user);
    s_.repository.refresh(parent);

    const auto type = entity::valueFromString(request.certificateType.value_or(""));
    if (parent->getType() == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE &&
        type != CertificateType::ENHANCED_RIGHTS_CERTIFICATE) {
        s_.logger.logWithTranslation(Level::WARNING, "000097X", "diagCertOnlyEnhRightsCSRUnderIt", {},
                                     "CertificateSigningReqEnhRightsException");
        throw entity::CertificateSigningReqEnhRightsException(
            s_.messages.getMessage("diagCertOnlyEnhRightsCSRUnderIt"),
            std::string("diagCertOnlyEnhRightsCSRUnderIt"));
    }

    crypto::WipeKeyOnExit destroy;
    // The record's validity (and an attribute holder's) starts now, on the clock its row is
    // stamped with.
    const entity::DateTime createdAt = s_.transactions.clock().wallMillis();
    entity::MervaneCertificatePtr row;
    std::string publicHex;
    auto linkAndRenew = [&] {
        row->setParent(parent);
        // The row holds the link; a children list not loaded yet finds the row when it loads.
        // Loading it here would read every sibling (all CSRs of a backend) for each new row.
        if (parent->children.loaded()) parent->getChildren().push_back(row);
        if (renewalPeriod && row->x509.validTo)
            row->workstation.renewal = renewalTimeFor(*row->x509.validTo, *renewalPeriod);
        row->store.enrollmentId = enrollmentId;
    };

    if (type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE) {
        if (parent->getType() != CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE) {
            s_.logger.logWithTranslation(Level::WARNING, "000098X", "enhRightsExistsOnlyInContextOfDiagAuth",
                                         {}, "CertificateSigningReqEnhRightsException");
            throw entity::CertificateSigningReqEnhRightsException(
                s_.messages.getMessage("enhRightsExistsOnlyInContextOfDiagAuth"),
                std::string("enhRightsExistsOnlyInContextOfDiagAuth"));
        }
        const auto holder =
            importing::attribute_holder::generate(*parent, request, createdAt, s_.logger, s_.messages);
        const crypto::KeyPair keyPair = getKeyPairForCertificate(user, parent);
        destroy.hold(keyPair.privateKey);
        request.signature = createEnhancePKCS10SignRequest(request, type, keyPair);
        row = std::make_shared<entity::MervaneCertificate>(std::string(), request, createdAt, holder, user,
                                                           entity::ModelLog(s_.logger));
        row->workstation.storedStatus = std::string("0");
        row->extensions.targetPublicKey = request.targetECUPubKey;
        if (keyStorage) {
            linkAndRenew();
            s_.repository.create(row);
        }
    } else {
        const crypto::KeyPair keyPair = s_.userCrypto.generateKeyPair();
        destroy.hold(keyPair.privateKey);
        publicHex = s_.userCrypto.getPublicKeyDataInHex(*keyPair.publicKey);
        if (keyStorage) {
            auto pkcs8 = keyPair.privateKey->getEncoded();
            common::control::WipeOnExit wipePkcs8(pkcs8);
            std::string sealed = s_.userCrypto.encodePrivateKeyUsingContainerKey(
                common::control::textOf(s_.session.getContainerKey()), pkcs8);
            request.signature = createPKCS10SignRequest(request, type, keyPair);
            row = std::make_shared<entity::MervaneCertificate>(publicHex, request, createdAt, user,
                                                               entity::ModelLog(s_.logger));
            row->workstation.storedStatus = std::string("0");
            linkAndRenew();
            s_.repository.create(row);
            storeKeyPair(publicHex, std::move(sealed), user, row);
        } else {
            request.signature = createPKCS10SignRequest(request, type, keyPair);
            row = std::make_shared<entity::MervaneCertificate>(publicHex, request, createdAt, user,
                                                               entity::ModelLog(s_.logger));
            row->workstation.storedStatus = std::string("0");
        }
    }
    s_.logger.logWithTranslation(
        Level::INFO, "000049", "csrCreatedType",
        {request.certificateType.value_or(""), parent->getSubjectKeyIdentifier().value_or(""), publicHex},
        kClass);
    return row;
}

entity::CertificatePtr CertificateSignRequestEngine::getParent(entity::CertificateSignRequest& request,
                                                               const users::UserPtr& user) {
    entity::CertificatePtr parent;
    if (present(request.parentId)) {
        if (auto found = s_.repository.findCertificate(*request.parentId)) parent = *found;
    } else if (present(request.authorityKeyIdentifier)) {
        const std::string ski = hex::bytesToHex(base64::decode(*request.authorityKeyIdentifier));
        parent = s_.searchEngine.findCertificate<entity::Certificate>(user, ski);
    }
    if (!parent) {
        s_.logger.logWithTranslation(Level::WARNING, "000094X", "backendNotFound", {},
                                     "CertificateNotFoundException");
        throw entity::CertificateNotFoundException(s_.messages.getMessage("backendNotFound"),
                                                   std::string("backendNotFound"));
    }
    if (!present(request.parentId)) request.parentId = parent->getEntityId();

    const auto parentType = parent->getType();
    if (parentType != CertificateType::BACKEND_CA_CERTIFICATE &&
        parentType != CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE) {
        const std::string typeText(entity::getText(parentType.value_or(CertificateType::NO_TYPE)));
        s_.logger.logWithTranslation(Level::WARNING, "000095X",
                                     "parentCertInvalidBackendAndDiagSupportedForEnhRights", {typeText},
                                     "CertificateSigningReqParentTypeInvalidException");
        throw entity::CertificateSigningReqParentTypeInvalidException(
            s_.messages.getMessage("parentCertInvalidBackendAndDiagSupportedForEnhRights", {typeText}),
            std::string("parentCertInvalidBackendAndDiagSupportedForEnhRights"));
    }
    if (!validation::isInStore(*parent, user ? user->getEntityId() : std::nullopt)) {
        s_.logger.logWithTranslation(Level::WARNING, "000096X", "providedCertParentNotExist", {},
                                     "CertificateSigningReqParentNotExistsException");
        throw entity::CertificateSigningReqParentNotExistsException(
            s_.messages.getMessage("providedCertParentNotExist"), std::string("providedCertParentNotExist"));
    }
    return parent;
}

crypto::KeyPair CertificateSignRequestEngine::getKeyPairForCertificate(const users::UserPtr& user,
                                                                       const entity::CertificatePtr& parent) {
    const auto stored = s_.searchEngine.getUserKeyPairForCertificate(user, parent);
    auto pkcs8 = s_.userCrypto.decodePrivateKeyAndDecryptToByteArray(
        common::control::textOf(s_.session.getContainerKey()), stored->getPrivateKey().value_or(""));
    common::control::WipeOnExit wipePkcs8(pkcs8);
    crypto::KeyPair pair;
    pair.privateKey = crypto::certificate_crypto::generatePrivateKey(pkcs8);
    const entity::RawData* data = parent->getRawData();
    const auto x509 = data ? data->getCert() : nullptr;
    if (x509) pair.publicKey = x509->getPublicKey();
    return pair;
}

void CertificateSignRequestEngine::validateRights(bool checkRights) {
    if (checkRights && s_.session.isDefaultUser()) throw getUnauthorizedUserException();
}

common::control::KAVROCertificateException CertificateSignRequestEngine::getUnauthorizedUserException() {
    s_.logger.logWithTranslation(Level::WARNING, "000010X", "registeredUserNeedsToBeLoggedIn", {},
                                 "KAVROCertificateException");
    return common::control::KAVROCertificateException(
        s_.messages.getMessage("registeredUserNeedsToBeLoggedIn"),
        std::string("registeredUserNeedsToBeLoggedIn"));
}

void CertificateSignRequestEngine::invalidType(const entity::CertificateSignRequest& request) {
    const std::string typeText = request.certificateType.value_or("");
    s_.logger.logWithTranslation(Level::WARNING, "000152X", "cannotCreateCSR", {typeText},
                                 "CertificateSigningReqInvalidTypeException");
    throw entity::CertificateSigningReqInvalidTypeException(
        s_.messages.getMessage("cannotCreateCSR", {typeText}), std::string("cannotCreateCSR"));
}

void CertificateSignRequestEngine::setDefaultValidTo(entity::CertificateSignRequest& request) {
    if (!request.validTo)
        request.validTo = std::chrono::time_point_cast<std::chrono::milliseconds>(s_.policy.getCSRValidTo());
}

void CertificateSignRequestEngine::storeKeyPair(const std::string& publicKeyHex, std::string sealedPrivateKey,
                                                const users::UserPtr& user,
                                                const entity::MervaneCertificatePtr& row) {
    auto* tx = s_.repository.transactionManager().current();
    if (!tx) throw db::TransactionRequiredException("key pair stored outside a transaction");
    auto keyPair = std::make_shared<users::UserKeyPair>(publicKeyHex, std::move(sealedPrivateKey), user, row);
    db::EntityManager::of(*tx).persist(keyPair, db::entityMeta<users::UserKeyPair>());
    // As with the children: only a loaded list needs the new pair, an unloaded one reads it.
    if (user && user->keyPairsLoaded()) user->getKeyPairs().push_back(keyPair);
}

}  // namespace mervane::certificates::control::tools
