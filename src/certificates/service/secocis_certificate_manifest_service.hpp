#pragma once

// SecOC-IS manifest data of the current user's manifest certificates: the import of signed
// manifests and the lookup by manifest, which asks the content server when the store does not
// know the manifest. One instance per composition; every public operation joins the caller's
// transaction or starts one, and a failure that ends a call rolls back everything it stored.
//
//   SecocisCertificateManifestService manifests({transactions, logger, messages, session, ...});
//   auto results = manifests.importSecOCISManifestData(requests);   // one result per request
//   auto found = manifests.getSecManifestData({base64Manifest});     // stored or fetched
//
// A manifest is Base64 of: a 16-bit big-endian unsigned length N, N bytes of UTF-8 naming the
// ECU instance, then bytes this service does not read. Its hash is SHA-512 over the decoded
// bytes as 128 lower-case hex digits; its signature is Ed25519ph over the 64 digest bytes (the
// digest is the message, hashed again by Ed25519ph), checked with the manifest certificate's key.
// Signatures arrive as hex in either case, "-" between bytes allowed, and are stored as sent.
//
// Records go to the file log only, under the class name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/chain/chain_of_trust.hpp"
#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/repository/certificate_lookups.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/permission_repository.hpp"
#include "certificates/service/service_ports.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::service {

class SecocisCertificateManifestService {
public:
    static constexpr const char* kClass = "SecocisCertificateManifestService";
    // The longest ECU instance name and signature text the manifest rows hold.
    static constexpr std::size_t kMaxEcuInstance = 50;
    static constexpr std::size_t kMaxSignature = 2048;

    struct Collaborators {
        db::TransactionManager& transactions;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        users::Session& session;
        repository::CertificateRepository& certificates;
        repository::CertificateLookups& lookups;
        repository::ManifestDataRepository& manifests;
        control::chain::ChainOfTrustManager& chainOfTrust;
        control::importing::AbstractCertificateFactory& factory;
        // The content server's manifest files.
        PkiBackend& pki;
    };

    explicit SecocisCertificateManifestService(Collaborators collaborators) : c_(collaborators) {}

    // One result per request, in request order. A request lacking a field, a certificate that
    // cannot be read or a manifest that is not padded Base64 ends the whole call (nothing of it
    // stays stored); every other failure of an element becomes its result.
    std::vector<integration::SecOCISManifestImportResult> importSecOCISManifestData(
        const std::vector<integration::SecOCISManifestImportRequest>& requests);
    // The certificate and signature of the manifest: the current user's stored ones (the row
    // whose hash matched, of the certificate valid longest), else the content server's, which
    // are stored once the signature verifies with the fetched certificate. Failures:
    // InvalidInputException for a manifest that is not Base64 or is shorter than its length
    // prefix (before the content server is asked), the client's content-server errors, and
    // CertificateNotFoundException "NOT_FOUND" (message key: why) when the fetched files cannot
    // be stored.
    integration::SecOCISManifestImport getSecManifestData(const integration::SecOCISManifest& manifest);
    // The manifest rows of the current user's certificate with that identifier (signature and
    // ECU instance only); empty for none or for another user's certificate.
    std::vector<repository::ManifestData> getManifestData(const std::string& certificateId);

    // ---- steps

    // Lower-case hex SHA-512 of the decoded manifest. InvalidInputException "Invalid Base64
    // input." unless the text is padded standard Base64 of at least four characters.
    static std::string getSHA512EncodedHash(const std::optional<std::string>& manifest);
    // The ECU instance named by the manifest (Base64). InvalidInputException for text that is
    // not Base64 and for a manifest shorter than its length prefix.
    std::string getEcuInstanceFromManifest(std::string_view manifest) const;
    // The same over the decoded bytes; InvalidInputException for fewer bytes than the prefix says.
    static std::string readEcuInstance(std::span<const std::uint8_t> manifest);
    // Hex in either case with optional "-" to bytes; an odd count of digits or a non-hex
    // character gives no bytes (a signature that cannot verify).
    static common::control::Bytes signatureBytes(std::string_view hex);
    // Whether the signature (hex) over the hash (hex) verifies with the certificate's key; the
    // provider's key and signature errors pass.
    static bool verify(const entity::Certificate& certificate, std::string_view hashHex,
                       std::string_view signatureHex);

    integration::SecOCISManifestImportResult getSecOCISManifestImportResult(
        const integration::SecOCISManifestImport& item, const entity::CertificatePtr& certificate, bool added,
        bool invalidSignature) const;
    integration::SecOCISManifestImportResult getSecOCISManifestImportErrorResult(
        const integration::SecOCISManifestImport& item, const control::chain::ErrorList& errors) const;

private:
    std::vector<integration::SecOCISManifestImportResult>& importSecocManifestDataIntoDB(
        std::vector<integration::SecOCISManifestImportResult>& results,
        const integration::SecOCISManifestImportRequest& request,
        const integration::SecOCISManifestImport& item, const entity::MervaneCertificatePtr& certificate);
    integration::SecOCISManifestImport processManifestDataAndStore(
        const integration::SecOCISManifestImport& item, const std::string& certificateText,
        const std::string& ecuInstance);
    integration::SecOCISManifestImport mapCertificateToSecOCISManifestImport(
        const entity::CertificatePtr& certificate, const std::string& hash);
    // The certificate read from Base64 (InvalidInputException for text that is not Base64; the
    // factory's error for bytes that are no certificate), typed as a manifest certificate.
    entity::MervaneCertificatePtr manifestCertificate(const std::string& base64);
    // The one with the latest validTo; the first of equals.
    static entity::CertificatePtr latest(const std::vector<entity::CertificatePtr>& certificates);
    [[noreturn]] static void tooLong(const std::string& what, std::size_t limit);
    // InvalidInputException with the text of the key (no record).
    [[noreturn]] void refuse(const std::string& key, const std::vector<std::string>& arguments = {}) const;

    Collaborators c_;
};

}  // namespace mervane::certificates::service
