/*
 * Checks one ETM root replacement package and returns nothing: a package that passes gets through
 * quietly, and the first failing stage throws. The stages run from the holder's backend CA over
 * the two contained certificates to the two signatures, so signature work starts only once both
 * certificates have been read and accepted. The backend CA reached through the holder also
 * supplies the key for the last signature. Texts are decoded afresh from the package for each
 * signature instead of being handed on from the certificate stage.
 */
#include "certificates/replacement/etm_rrp_detail_validator.hpp"

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/control/validation/certificate_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/signatures.hpp"
#include "crypto/x509_certificate.hpp"

namespace mervane::certificates::replacement {

namespace {

using common::control::Bytes;
namespace hex = common::control::hex;
using entity::CertificateType;
using entity::InvalidETMRRPDetailException;

std::string orNull(const std::optional<std::string>& text) { return text.value_or("null"); }

// Signatures are computed over the decoded bytes, not over the Base64 text, so every certificate
// text goes through here before it is verified.
Bytes derOf(const std::optional<std::string>& text) {
    return common::control::base64::decode(crypto::certificate_crypto::checkPEMHeader(text));
}

// Absent text becomes an empty byte string, so refusing it is left to the key decoding or the
// signature check that receives it.
Bytes hexBytes(const std::optional<std::string>& hex) {
    return hex::hexToBytesUnchecked(hex.value_or(std::string()));
}

[[noreturn]] void notVerified(const char* which, const ETMRootReplacementPackage& p) {
    throw InvalidETMRRPDetailException(std::string(which) +
                                       " RRP Signature from ETM RRP response with catalogue id: " +
                                       orNull(p.catalogueId) + " from PKI not verified");
}

// Runs signature code; its own failures become the package's error with their message.
template <class F>
void guarded(F&& check) {
    try {
        check();
    } catch (const InvalidETMRRPDetailException&) {
        // Handlers are tried in order, so this one stands first to let a package error through as
        // the same object instead of rebuilding it from its message.
        throw;
    } catch (const std::exception& e) {
        throw InvalidETMRRPDetailException(e.what());
    }
}

}  // namespace

// The type serves only the wording of the error. A parser exception and a null result end in the
// same message, so the caller gets a non-null certificate or an exception.
entity::CertificatePtr ETMRRPDetailValidator::packageCertificate(const std::optional<std::string>& text,
                                                                 CertificateType type,
                                                                 const ETMRootReplacementPackage& package) {
    entity::CertificatePtr certificate;
    try {
        certificate = factory_.getCertificateFromBase64(crypto::certificate_crypto::checkPEMHeader(text));
    } catch (const std::exception&) {
        certificate = nullptr;
    }
    // What does not read as a certificate fails as an invalid one of the kind it should be.
    if (!certificate)
        throw InvalidETMRRPDetailException(std::string(entity::getText(type)) +
                                           " cert from ETM RRP response with catalogue id: " +
                                           orNull(package.catalogueId) + " from PKI is invalid");
    return certificate;
}

void ETMRRPDetailValidator::validateETMRRPDetail(const ETMRootReplacementPackage& package) {
    // A missing holder and a holder without a parent are reported alike. The check comes first
    // because the last stage takes its key from this backend.
    const auto holder = package.getDiagParent();
    const auto backend = holder ? holder->getParent() : nullptr;
    if (!backend)
        throw InvalidETMRRPDetailException(
            "Backend cert of diagnostic certificate is null with diagnostic entityId: " +
            orNull(package.getDiagParentId()));

    const auto ehr =
        packageCertificate(package.ehrCert, CertificateType::ENHANCED_RIGHTS_CERTIFICATE, package);
    validateETMRRPChildCert(*ehr, package);
    const auto root =
        packageCertificate(package.targetETMRoot, CertificateType::ROOT_CA_CERTIFICATE, package);
    // Set before the check below, so that the certificate is validated as a root CA.
    root->store.storedType = CertificateType::ROOT_CA_CERTIFICATE;
    validateETMRRPChildCert(*root, package);

    validateRootSignature(package);
    std::string backendKey;
    // Raw data or a certificate that is missing is raised inside the guard and so reaches the
    // caller as a package error too. The key leaves as hex because the signature check takes it as
    // text and turns it back into bytes.
    guarded([&] {
        const auto* raw = backend->getRawData();
        const auto x509 = raw ? raw->getCert() : nullptr;
        if (!x509) throw crypto::InvalidKeyException("the backend CA certificate holds no public key");
        backendKey = hex::bytesToHex(x509->getSubjectPublicKeyInfo().encodedBytes());
    });
    validateKavroRRPSignature(package, backendKey);
}

void ETMRRPDetailValidator::validateETMRRPChildCert(const entity::Certificate& certificate,
                                                    const ETMRootReplacementPackage& package) {
    const auto findings =
        control::validation::certificate::basicValidation(certificate, true, messages_, environment_);
    if (!control::validation::hasErrors(findings)) return;
    // The message names the type the certificate itself reports, or NO_TYPE when it reports none.
    const auto type = certificate.getType().value_or(CertificateType::NO_TYPE);
    throw InvalidETMRRPDetailException(std::string(entity::getText(type)) +
                                       " cert from ETM RRP response with catalogue id: " +
                                       orNull(package.catalogueId) + " from PKI is invalid");
}

void ETMRRPDetailValidator::validateRootSignature(const ETMRootReplacementPackage& package) {
    bool verified = false;
    guarded([&] {
        // SubjectPublicKeyInfo of the raw key under 1.3.101.112, without parameters.
        Bytes info{0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
        // The prefix fixes the lengths: 7 bytes of algorithm, 3 bytes of bit string header and 32
        // key bytes make 42, which is 0x2A. 0x21 is 33, the unused-bits byte plus the key. Only a
        // 32-byte key fits this header.
        const Bytes raw = hexBytes(package.rootReplacementPublicKey);
        info.insert(info.end(), raw.begin(), raw.end());
        const auto key = crypto::decodeEd25519PublicKeyInfo(info);
        const Bytes message = derOf(package.targetETMRoot);
        const Bytes signature = hexBytes(package.targetETMRootSignature);
        verified = crypto::ed25519::verify(key->raw(), message, signature);
    });
    // A signature that does not match gives false rather than an exception, so it is reported here
    // with the signer's name, while a thrown failure keeps its own message.
    if (!verified) notVerified("Root", package);
}

void ETMRRPDetailValidator::validateKavroRRPSignature(const ETMRootReplacementPackage& package,
                                                      const std::string& backendPublicKeyHex) {
    bool verified = false;
    guarded([&] {
        const auto key =
            entity::CertificateParser::createPublicKey(hex::hexToBytesUnchecked(backendPublicKeyHex));
        // The signature covers the three parts one after the other.
        Bytes signedParts = derOf(package.ehrCert);
        // The parts are joined without lengths or separators, so their order must be the signer's:
        // with 500, 400 and 64 bytes the message has 964, and swapping two parts changes it.
        const Bytes root = derOf(package.targetETMRoot);
        const Bytes rootSignature = hexBytes(package.targetETMRootSignature);
        signedParts.insert(signedParts.end(), root.begin(), root.end());
        signedParts.insert(signedParts.end(), rootSignature.begin(), rootSignature.end());
        // This is the prehashed variant, unlike the pure Ed25519 of the root signature. The two
        // are not interchangeable, even for the same key and bytes.
        verified = crypto::ed25519ph::verify(*key, signedParts, hexBytes(package.kavroRrpSignature));
    });
    if (!verified) notVerified("Kavro", package);
}

}  // namespace mervane::certificates::replacement
