/*
 * Imports signed SecOC-IS manifests and looks them up, keeping each manifest's hash, signature and
 * ECU instance name as a row of the certificate that signed it. Both paths hash the decoded
 * manifest, read the instance name from its length prefix and verify the signature before a row is
 * stored. Import adds the row to a certificate the user already has, or stores the sent one with
 * its first row. Lookup searches by hash and turns to the content server only when nothing is
 * found, then stores what it fetched. Import reports most failures per element, while lookup ends
 * with an exception.
 */
#include "certificates/service/secocis_certificate_manifest_service.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/crypto_exception.hpp"
#include "db/persistence_exception.hpp"

namespace mervane::certificates::service {

namespace base64 = common::control::base64;
using common::control::Bytes;
using common::control::InvalidInputException;
using common::control::Level;
using entity::CertificateNotFoundException;
using entity::CertificateType;
using integration::SecOCISManifestImport;
using integration::SecOCISManifestImportRequest;
using integration::SecOCISManifestImportResult;

namespace {

// Serves both paths: as the message of a failed import result, and as the message key of the
// lookup's exception, where kNotFound is the main text.
constexpr const char* kInvalidSignature = "Invalid hash/signature.";
constexpr const char* kInvalidCertificate = "Invalid Certificate";
constexpr const char* kAlreadyExists = "Hash and Signature already exists for the certificate";
constexpr const char* kNotFound = "NOT_FOUND";

// White space is not blank: a field of one space passes the mandatory check and is left to the
// later Base64 and signature steps.
bool blank(const std::optional<std::string>& text) { return !text || text->empty(); }

bool base64Character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }

// Padded standard Base64, no white space, at least one group of four.
bool paddedBase64(std::string_view text) {
    // The minimum of four also keeps the look at the last two characters below within the text.
    if (text.size() < 4 || text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    // At most two "=" are taken off, so any further one stays in the body and fails the character
    // test. "AAA=" leaves "AAA" and passes; "A===" leaves "A=" and is refused.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::string_view body = text.substr(0, text.size() - padding);
    return std::all_of(body.begin(), body.end(), base64Character);
}

// Folds the chain's errors into the one message a result or exception can carry, in list order:
// "a" and "b" become "a, b", and an empty list gives an empty text.
std::string joined(const control::chain::ErrorList& errors) {
    std::string out;
    for (const auto& error : errors) {
        if (!out.empty()) out += ", ";
        out += error.errorMessage;
    }
    return out;
}

// Echoes the item's hash, signature and certificate in success and failure alike, so that a caller
// can match a result to its request by content as well as by position.
SecOCISManifestImportResult resultOf(const SecOCISManifestImport& item, bool success,
                                     std::optional<std::string> message) {
    return SecOCISManifestImportResult{item.hash, item.signature, item.certificate, success,
                                       std::move(message)};
}

}  // namespace

// ---- steps

std::string SecocisCertificateManifestService::getSHA512EncodedHash(
    const std::optional<std::string>& manifest) {
    // The strict shape test comes before the decoder, so acceptance does not depend on how lenient
    // tryDecode is about white space or missing padding.
    if (!manifest || !paddedBase64(*manifest))
        throw InvalidInputException(std::string("Invalid Base64 input."));
    const auto bytes = base64::tryDecode(*manifest);
    if (!bytes) throw InvalidInputException(std::string("Invalid Base64 input."));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest reports success as 1. The size test guarantees the 128 hex digits that the rows
    // and the content server are asked by. "YWJj" decodes to the bytes of "abc", whose hash starts
    // with ddaf35a1.
    if (EVP_Digest(bytes->data(), bytes->size(), digest, &size, EVP_sha512(), nullptr) != 1 || size != 64)
        throw common::control::KAVROException(std::string("SHA-512 algorithm not found"));
    return common::control::hex::lowerHex(std::span<const std::uint8_t>(digest, size));
}

// Works on decoded bytes: 00 03 41 42 43 gives length 3, the 3 bytes after the prefix suffice, and
// the result is "ABC". Length 0 gives an empty name, and bytes after the name are ignored.
std::string SecocisCertificateManifestService::readEcuInstance(std::span<const std::uint8_t> manifest) {
    // Must come first: the sizes are unsigned, so subtracting 2 from a shorter manifest would wrap
    // to a huge number and let the next check pass.
    if (manifest.size() < 2)
        throw InvalidInputException(std::string("Invalid manifest: no ECU instance length."));
    // Unsigned: FF FF is 65535 bytes.
    const std::size_t length = (static_cast<std::size_t>(manifest[0]) << 8) | manifest[1];
    if (manifest.size() - 2 < length)
        throw InvalidInputException("Invalid manifest: the ECU instance name has " + std::to_string(length) +
                                    " bytes, the manifest holds " + std::to_string(manifest.size() - 2) +
                                    ".");
    return std::string(manifest.begin() + 2, manifest.begin() + 2 + static_cast<std::ptrdiff_t>(length));
}

// Decodes again on its own, as it can be called without getSHA512EncodedHash. "AAJBQg==" decodes
// to 00 02 41 42 and gives "AB".
std::string SecocisCertificateManifestService::getEcuInstanceFromManifest(std::string_view manifest) const {
    const auto bytes = base64::tryDecode(manifest);
    if (!bytes) refuse("invalidInputNotBase64EncodedNoPlaceholder");
    return readEcuInstance(*bytes);
}

Bytes SecocisCertificateManifestService::signatureBytes(std::string_view text) {
    namespace hex = common::control::hex;
    // One character outside hex digits and "-" discards the whole text instead of being skipped,
    // so a damaged signature is never checked in part.
    const bool digitsOnly =
        std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || hex::isHexDigit(c); });
    return digitsOnly ? hex::hexToBytesUnchecked(text) : Bytes();
}

// A plain mismatch comes back as false, but a certificate without a readable key throws. Callers
// therefore have to handle both, and the two import outcomes carry different messages.
bool SecocisCertificateManifestService::verify(const entity::Certificate& certificate,
                                               std::string_view hashHex, std::string_view signatureHex) {
    const auto* data = certificate.getRawData();
    const auto x509 = data ? data->getCert() : nullptr;
    if (!x509) throw crypto::InvalidKeyException("the certificate carries no public key");
    // The hash text is turned back into its 64 bytes; those bytes, not the 128 hex characters, are
    // the message that was signed.
    const Bytes digest = signatureBytes(hashHex);
    const Bytes signature = signatureBytes(signatureHex);
    return crypto::certificate_crypto::checkMessageSignature(x509->getPublicKey(), digest, signature);
}

SecOCISManifestImportResult SecocisCertificateManifestService::getSecOCISManifestImportResult(
    const SecOCISManifestImport& item, const entity::CertificatePtr& certificate, bool added,
    bool invalidSignature) const {
    // The flags are read in a fixed order. An invalid signature wins over everything else; then
    // added without a certificate means an invalid certificate; what remains, not added, means the
    // row was already there.
    if (certificate && added && !invalidSignature) return resultOf(item, true, std::nullopt);
    if (invalidSignature) return resultOf(item, false, std::string(kInvalidSignature));
    if (added) return resultOf(item, false, std::string(kInvalidCertificate));
    return resultOf(item, false, std::string(kAlreadyExists));
}

SecOCISManifestImportResult SecocisCertificateManifestService::getSecOCISManifestImportErrorResult(
    const SecOCISManifestImport& item, const control::chain::ErrorList& errors) const {
    return resultOf(item, false, joined(errors));
}

entity::MervaneCertificatePtr SecocisCertificateManifestService::manifestCertificate(
    const std::string& base64) {
    // Tested separately so that text which is not Base64 gets a translated message with a key,
    // rather than whatever error the factory has for it.
    if (!base64::tryDecode(base64)) refuse("invalidInputNotBase64EncodedNoPlaceholder");
    auto certificate = c_.factory.getCertificateFromBase64(base64);
    // Set before the certificate reaches the chain of trust, so that it is stored as a manifest
    // certificate and not under the type the factory gave it.
    certificate->store.storedType = CertificateType::SEC_OC_MANIFEST_CERTIFICATE;
    return certificate;
}

entity::CertificatePtr SecocisCertificateManifestService::latest(
    const std::vector<entity::CertificatePtr>& certificates) {
    entity::CertificatePtr best;
    for (const auto& candidate : certificates) {
        if (!candidate) continue;
        // A candidate without an end date wins only while nothing else has been seen. With ends
        // none, 2030, 2035, 2035 the choice moves to 2030 and then to the first 2035. The result
        // is null only when the list holds no certificate.
        if (!best || (candidate->x509.validTo &&
                      (!best->x509.validTo || *best->x509.validTo < *candidate->x509.validTo)))
            best = candidate;
    }
    return best;
}

void SecocisCertificateManifestService::refuse(const std::string& key,
                                               const std::vector<std::string>& arguments) const {
    // The exception carries the key beside the translated text, so callers can tell the cases
    // apart whatever the language.
    throw InvalidInputException(c_.messages.getMessage(key, arguments), key);
}

// Callers compare with size(), so the limit counts bytes: a name of 26 two-byte UTF-8 letters
// counts as 52 and exceeds 50.
void SecocisCertificateManifestService::tooLong(const std::string& what, std::size_t limit) {
    throw InvalidInputException("Invalid manifest data: the " + what + " is longer than " +
                                std::to_string(limit) + " characters.");
}

// ---- import

std::vector<SecOCISManifestImportResult> SecocisCertificateManifestService::importSecOCISManifestData(
    const std::vector<SecOCISManifestImportRequest>& requests) {
    // The whole list shares one transaction. An exception that leaves this block undoes elements
    // already handled, while one caught inside the loop costs only its own element.
    return c_.transactions.run(db::Propagation::Required, [&] {
        // Refused as a whole before any element is handled: nothing of the call is stored.
        for (const auto& request : requests)
            if (blank(request.manifest) || blank(request.signature) || blank(request.certificate))
                refuse("wrongInputAllParamsMandatory");
        std::vector<SecOCISManifestImportResult> results;
        for (const auto& request : requests) {
            // Unguarded: these failures end the call and roll it back.
            auto certificate = manifestCertificate(*request.certificate);
            // Computed here and never taken from the caller, so the signature is checked against
            // the manifest that was actually sent.
            const std::string hash = getSHA512EncodedHash(request.manifest);
            c_.logger.logToFile(Level::INFO, kClass, "Manifest hash: " + hash);
            const SecOCISManifestImport item{hash, request.signature, request.certificate};
            try {
                // Nothing is written before this check succeeds. A false answer is reported
                // through the invalidSignature flag, which outranks the other outcomes.
                if (verify(*certificate, hash, *request.signature))
                    importSecocManifestDataIntoDB(results, request, item, certificate);
                else
                    results.push_back(getSecOCISManifestImportResult(item, certificate, false, true));
            } catch (const crypto::GeneralSecurityException& error) {
                // A key or signature that could not be processed, as opposed to one that merely
                // did not match. The result carries the error's own text.
                c_.logger.logToFile(Level::INFO, kClass,
                                    "Invalid hash/signature. Error while adding manifest data into DB",
                                    &error);
                results.push_back(resultOf(item, false, std::string(error.what())));
            } catch (const db::PersistenceException&) {
                throw;  // the transaction itself failed: nothing of the call can stay
            } catch (const std::exception& error) {
                // Takes in, among others, a manifest shorter than its prefix and the length limits
                // of importSecocManifestDataIntoDB. Both are raised before that method writes, so
                // the loop can go on with the next element.
                c_.logger.logToFile(Level::INFO, kClass, " Error while adding manifest data into DB", &error);
                results.push_back(resultOf(item, false, std::string(error.what())));
            }
        }
        return results;
    });
}

std::vector<SecOCISManifestImportResult>& SecocisCertificateManifestService::importSecocManifestDataIntoDB(
    std::vector<SecOCISManifestImportResult>& results, const SecOCISManifestImportRequest& request,
    const SecOCISManifestImport& item, const entity::MervaneCertificatePtr& certificate) {
    const auto user = c_.session.getCurrentUser();
    // Both key identifiers of the sent certificate must match, which ties the manifest to a
    // certificate the user already holds instead of storing that certificate again.
    const auto existing = c_.lookups.findSecOCISManifestCertificates(
        user, certificate->getSubjectKeyIdentifier(), certificate->getAuthorityKeyIdentifier());
    const std::string ecuInstance = getEcuInstanceFromManifest(*request.manifest);
    c_.logger.logToFile(Level::INFO, kClass, "ECU Instance Name: " + ecuInstance);
    // The rows cannot hold more; refused here so that the store is never asked to.
    if (ecuInstance.size() > kMaxEcuInstance) tooLong("ECU instance name", kMaxEcuInstance);
    if (item.signature->size() > kMaxSignature) tooLong("signature", kMaxSignature);

    // With several matches the row goes to the one valid longest, the same preference the lookup
    // applies. The sent certificate object is then dropped; only its text returns in the result.
    if (const auto owner = latest(existing)) {
        // False means no row was added, which the result reports as an existing hash and signature
        // rather than as an exception.
        const bool added = c_.certificates.addManifestDataToCertificate(
            owner, std::vector<std::optional<repository::ManifestData>>{
                       repository::ManifestData{item.hash, item.signature, std::nullopt, ecuInstance}});
        results.push_back(getSecOCISManifestImportResult(item, owner, added, false));
        return results;
    }
    // The row is attached before the store call so that certificate and row are handed over
    // together. The holder below gets no private key, as only the public certificate was sent.
    certificate->manifestData.set(
        {std::make_shared<entity::ManifestDataEntity>(certificate, item.hash, item.signature, ecuInstance)});
    control::chain::CertificatePrivateKeyHolder holder(certificate, nullptr);
    const auto errors = c_.chainOfTrust.addCertificateToUserStore(user->getCertificates(), holder, false);
    // Chain errors are values, not exceptions: they become this element's failed result, and the
    // transaction goes on for the other elements.
    results.push_back(errors.empty() ? getSecOCISManifestImportResult(item, certificate, true, false)
                                     : getSecOCISManifestImportErrorResult(item, errors));
    return results;
}

// ---- lookup

SecOCISManifestImport SecocisCertificateManifestService::getSecManifestData(
    const integration::SecOCISManifest& manifest) {
    return c_.transactions.run(db::Propagation::Required, [&] {
        // Has to run first: it refuses a missing manifest, and the next statement dereferences
        // that optional.
        const std::string hash = getSHA512EncodedHash(manifest.manifest);
        // Read before anything is sent: a manifest shorter than its prefix is refused here.
        const std::string ecuInstance = getEcuInstanceFromManifest(*manifest.manifest);
        const auto user = c_.session.getCurrentUser();
        const auto found = c_.lookups.findSecOCISManifestByHash(user, hash);
        if (!found.empty()) {
            // Null only if the search returned nothing but null entries. That is reported as not
            // found and does not lead to a download.
            const auto owner = latest(found);
            if (!owner)
                throw entity::MervaneCertificateNotFoundForExportPublicKeyFileException(
                    std::string("certificateNotFound"));
            return mapCertificateToSecOCISManifestImport(owner, hash);
        }
        c_.logger.logToFile(Level::INFO, kClass,
                            "SecOc Manifest Certificate not found in the database. Importing from CDN.");
        // Both files are requested by the hash alone. An error of either call passes through
        // unchanged, before anything has been stored.
        const std::string signature = c_.pki.fetchManifestSignature(hash);
        const std::string certificate = c_.pki.fetchManifestCertificate(hash);
        return processManifestDataAndStore(SecOCISManifestImport{hash, signature, certificate}, certificate,
                                           ecuInstance);
    });
}

SecOCISManifestImport SecocisCertificateManifestService::processManifestDataAndStore(
    const SecOCISManifestImport& item, const std::string& certificateText, const std::string& ecuInstance) {
    try {
        // Inside the try block, unlike in the import: text that is no certificate reaches the
        // caller as NOT_FOUND, not as an input error.
        auto certificate = manifestCertificate(certificateText);
        c_.logger.logToFile(Level::INFO, kClass, "ECU Instance Name: " + ecuInstance);
        if (ecuInstance.size() > kMaxEcuInstance) tooLong("ECU instance name", kMaxEcuInstance);
        if (item.signature->size() > kMaxSignature) tooLong("signature", kMaxSignature);
        // What the content server serves is stored only when it proves the manifest.
        bool valid = false;
        try {
            // Unlike the import, a mismatch and a provider error end alike: the error is logged,
            // valid stays false, and the exception below names the invalid signature.
            valid = verify(*certificate, *item.hash, *item.signature);
        } catch (const crypto::GeneralSecurityException& error) {
            c_.logger.logToFile(Level::INFO, kClass, kInvalidSignature, &error);
        }
        if (!valid)
            throw CertificateNotFoundException(std::string(kNotFound), std::string(kInvalidSignature));
        // From here the steps match the import of a new certificate: attach the row, wrap without
        // a private key, let the chain of trust store it.
        certificate->manifestData.set({std::make_shared<entity::ManifestDataEntity>(
            certificate, item.hash, item.signature, ecuInstance)});
        control::chain::CertificatePrivateKeyHolder holder(certificate, nullptr);
        const auto errors = c_.chainOfTrust.addCertificateToUserStore(
            c_.session.getCurrentUser()->getCertificates(), holder, false);
        if (!errors.empty()) throw CertificateNotFoundException(std::string(kNotFound), joined(errors));
        return SecOCISManifestImport{item.hash, item.signature, item.certificate};
    } catch (const CertificateNotFoundException& error) {
        // This handler must stand before the one for std::exception, which would log the refusal
        // as SEVERE and replace its reason. Here the message key, which holds the reason, is kept.
        throw CertificateNotFoundException(std::string(kNotFound), error.getMessageKey());
    } catch (const db::PersistenceException&) {
        // A failed transaction must not be disguised as NOT_FOUND, so it passes unchanged.
        throw;
    } catch (const std::exception& error) {
        c_.logger.logToFile(Level::SEVERE, kClass,
                            std::string("Error while adding manifest data to certificate: ") + error.what());
        throw CertificateNotFoundException(std::string(kNotFound), std::string(error.what()));
    }
}

SecOCISManifestImport SecocisCertificateManifestService::mapCertificateToSecOCISManifestImport(
    const entity::CertificatePtr& certificate, const std::string& hash) {
    std::string encoded;
    try {
        // The text is encoded anew from the stored certificate, so it may differ in form from the
        // text once imported; a freshly fetched one is returned as received.
        encoded = base64::encode(c_.factory.getCertificateBytes(*certificate));
    } catch (const std::exception&) {
        throw common::control::MervaneConfigurationException(
            std::string("certificateStructureValidationFailed"));
    }
    // The row of the manifest asked for, not merely the certificate's first one.
    for (const auto& row : certificate->getManifestDataList()) {
        // An exact text comparison, which works because hashes are written as lower-case hex by
        // getSHA512EncodedHash. Rows without a hash are passed over.
        if (row && row->manifestHash && *row->manifestHash == hash)
            return SecOCISManifestImport{hash, row->manifestSignature, encoded};
    }
    // Reached when the certificate was found but none of its loaded rows carries the hash.
    throw entity::MervaneCertificateNotFoundForExportPublicKeyFileException(
        std::string("certificateNotFound"));
}

// ---- rows of one certificate

std::vector<repository::ManifestData> SecocisCertificateManifestService::getManifestData(
    const std::string& certificateId) {
    return c_.transactions.run(db::Propagation::Required, [&] {
        std::vector<repository::ManifestData> out;
        // The search is bound to the current user as well as to the identifier. The hash is left
        // unset in every entry, so callers cannot use these rows to look up a manifest.
        for (const auto& row : c_.manifests.findByCertificateId(c_.session.getCurrentUser(), certificateId))
            out.push_back(repository::ManifestData{std::nullopt, row->manifestSignature, std::nullopt,
                                                   row->ecuInstance});
        return out;
    });
}

}  // namespace mervane::certificates::service
