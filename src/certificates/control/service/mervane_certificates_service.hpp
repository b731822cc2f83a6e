#pragma once

// The certificate store service: the use-case operations on the current user's store that the
// REST resources call. One instance per composition, built once by the composition root with
// its collaborators; it keeps nothing between calls beyond them and the settings read when it
// is built.
//
//   MervaneCertificatesService service(MervaneCertificatesService::Collaborators{...});
//   auto rows = service.getFilteredCertificates(parameters, validFrom, validTo);
//
// Rules every operation follows:
// - It joins the caller's transaction or starts one (900 s), through inTransaction().
// - It works on the store of the session's current user at the moment of the call
//   (currentUser()); an identifier of another user's certificate is treated as unknown.
// - Work that must leave the request thread runs through awaitAsync(): on the shared pool with
//   the caller's logging context, never inside the caller's transaction, and the wait ends at
//   the latest when the caller's transaction runs out of time.
//
// The operations are grouped by area below; each area is implemented in a file of its own
// (named beside its section). Records name the class the operation belongs to
// (kCertificatesService, kAbstractService, kService) or the error type they precede.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "certificates/control/backend_identifiers.hpp"
#include "certificates/control/certificate_tools_provider.hpp"
#include "certificates/control/chain/chain_services.hpp"
#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/control/extended_validation.hpp"
#include "certificates/control/importing/import_certificates_engine.hpp"
#include "certificates/control/importing/import_session.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/control/repository/certificate_repository.hpp"
#include "certificates/control/repository/filter.hpp"
#include "certificates/control/repository/permission_repository.hpp"
#include "certificates/control/service/service_ports.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/etm_root_replacement_package.hpp"
#include "certificates/entity/pki_exceptions.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/log_level.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "crypto/key.hpp"
#include "db/transaction.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "users/authentificator.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::configuration {
class AbstractConfigurator;
}
namespace mervane::certificates::control::repository {
class ETMRootReplacementPackageRepository;
}
namespace mervane::certificates::replacement {
class ReplacementPackageFactory;
class ReplacementTargetDetermination;
}  // namespace mervane::certificates::replacement

namespace mervane::certificates::control::service {

using entity::CertificatePtr;
using entity::MervaneCertificatePtr;
using PermissionPtr = std::shared_ptr<entity::PermissionEntity>;

// The settings read once when the service is built.
struct StoreServiceSettings {
    // "feature.certificate.chain.exchange" is "true" (any case).
    bool certificateChainFeatureEnabled = false;
    // "EXCLUDED_CENTRAL_AUTH_ROLES" split at ",", entries as written (no trimming).
    std::vector<std::string> excludedRolesForCentralAuth;
    // "qualifier": the production qualifier of new CSRs ("Test" or "Production").
    std::string prodQualifierValue = "Test";

    static StoreServiceSettings read(const configuration::AbstractConfigurator& configurator);
};

// How a failed asynchronous step is reported when its failure is none of the system's own.
enum class AsyncFailureKind {
    Import,  // 000583, CertificatesImportException
    Update,  // 000583, CertificatesUpdateException (the downloads)
};

class MervaneCertificatesService {
public:
    // Class names of the records, as the operations' owners are named.
    static constexpr const char* kCertificatesService = "CertificatesService";
    static constexpr const char* kAbstractService = "AbstractMervaneCertificatesService";
    static constexpr const char* kService = "MervaneCertificatesService";
    // The client identifier of the browser interface (the update's client check).
    static constexpr const char* kClientId = "MervaneClient";

    struct Collaborators {
        db::TransactionManager& transactions;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        const configuration::AbstractConfigurator& configurator;
        users::Session& session;
        // What the validity checks read of the running system.
        const entity::EntityEnvironment& environment;
        repository::CertificateRepository& certificates;
        repository::ETMRootReplacementPackageRepository& packages;
        // Search engine, certificate factory, import and deletion engines, integrity checker and
        // the CSR engine.
        CertificateToolsProvider& tools;
        importing::ImportSession& importSession;
        // The product's store policy (summary rows of the certificate list).
        chain::MervaneCertificatesConfiguration& policy;
        configuration::SharedAsyncPool& asyncPool;
        const users::BackendLoginCheck& backendLogin;
        CouplingKeys& couplingKeys;
        PkiBackend& pki;
        UpdateTasksOnDemand& updateTasks;
        chain::UpdateStatusSource updateStatus;
        // Marks the database for the next scheduled backup.
        std::function<void()> scheduleBackup;
        // The composition's ZK-number test: building the service installs "zk.no.regexp" in it.
        provider::pkcs12::ZkNoValidator& zkNumbers;
        // Certificate and chain replacement packages and the target of version 3.
        replacement::ReplacementPackageFactory* packageFactory = nullptr;
        replacement::ReplacementTargetDetermination* targetDetermination = nullptr;
        // The one result of the store's integrity check (the integrity check fills it, store
        // changes clear it, the report download reads it); the integrity operations need it.
        importing::SystemIntegrityCheckResult* integrityResult = nullptr;
    };

    // Installs the ZK-number pattern of the settings (MervaneConfigurationException for one that
    // does not compile).

    explicit MervaneCertificatesService(Collaborators collaborators);
    virtual ~MervaneCertificatesService() = default;
    MervaneCertificatesService(const MervaneCertificatesService&) = delete;
    MervaneCertificatesService& operator=(const MervaneCertificatesService&) = delete;

    const StoreServiceSettings& settings() const noexcept { return settings_; }

    // ======================================================================================
    // Frame: transactions, the current user, shared lookups, offline checks, error builders,
    // waiting on asynchronous work (mervane_certificates_service.cpp)
    // ======================================================================================

    // Runs the work in the caller's transaction, or in a new one when there is none.
    template <class F>
    decltype(auto) inTransaction(F&& work) {
        return c_.transactions.run(db::Propagation::Required, std::forward<F>(work));
    }

    // The session's current user at this moment.
    users::UserPtr currentUser();

    // Every certificate of the current user, prepared for display (children marked when asked).
    std::vector<MervaneCertificatePtr> getCertificatesCurrentUser(bool prepareChildren = true);
    // One page of the current user's certificates matching the filters (the caller's map gets
    // the user entry; a "parent" entry naming none of the user's certificates is dropped).
    std::vector<MervaneCertificatePtr> getCertificateCurrentUser(repository::FilterMap& filters,
                                                                 std::int32_t page, std::int32_t size);
    // The current user's certificate with this identifier: InvalidInputException "000188X" for
    // an identifier that is no UUID, KAVROCertificateException "Certificate does not exist."
    // when the user has none with it.
    CertificatePtr getRequestedCertificate(const std::optional<std::string>& id);
    // getRequestedCertificate, then the extended validation, then the record "000044".
    CertificatePtr getCertificate(const std::optional<std::string>& id);
    // The first valid ECU certificate of the current user under the backend with that unique ECU
    // id, or none.
    std::optional<CertificatePtr> findCertificateInDatabase(const std::optional<std::string>& backendAki,
                                                            const std::optional<std::string>& uniqueEcuId);
    // For each requested id ("," between them, trimmed) in request order, the certificates whose
    // whole unique ECU id equals it ignoring case, in list order (ecu_certificates.cpp).
    static std::vector<CertificatePtr> getMatchingCertificatesByUniqueEcuId(
        const std::optional<std::string>& requestedIds, const std::vector<CertificatePtr>& certificates);
    // Display preparation: the VSM flag of ECU certificates, the validity colour and, when asked,
    // the has-children mark. Thresholds are decimal texts (std::invalid_argument otherwise).
    static void initializeCertificateData(entity::Certificate& certificate, bool hasKeyPair,
                                          bool prepareChildren, const std::string& yellow,
                                          const std::string& green);
    // The two validity thresholds as read now: {yellow, green}.
    std::pair<std::string, std::string> thresholds() const;
    // The certificate's validity colour under the thresholds as read now.
    void applyValidityColor(entity::Certificate& certificate) const;

    // "default user" (request language) while the default user is the session's, else the name.
    std::string composeMessageForCurrentUser();
    // InvalidInputException "000195X" for a text that is not Base64.
    std::string convertFromBase64ToHex(const std::string& base64);

    // ---- offline checks
    // Passes only while the default user is the session's ("defaultUserNotLoggedIn", 000174X).
    void checkDefaultUser();
    // True when the session holds identity-provider tokens; without them the browser's client
    // id raises getNoTokenException(), any other (or none) gives false.
    bool hasToken(const std::optional<std::string>& clientId);
    common::control::KAVROCertificateException getNoTokenException();

    // ---- error builders
    entity::CertificateNotFoundException getAndLogCertificateNotFound();
    [[noreturn]] void handleCertificateNotFoundException();
    [[noreturn]] void logAndThrowMervaneCertificateException(const std::string& messageKey,
                                                             const std::string& messageCode);
    [[noreturn]] void logCertificateNotFoundException(common::control::Level level, const std::string& text,
                                                      const std::string& messageCode);
    [[noreturn]] void logCertificateNotFoundOnDownloadException(
        const entity::DownloadRightsException& failure, const std::string& certificateKind);
    // The message of the asynchronous step's failure (as awaitAsync hands it over), logged at
    // INFO under the code, raised as CertificatesUpdateException.
    [[noreturn]] void logCertificateUpdateException(const std::exception_ptr& failure,
                                                    const std::string& messageCode);

    // ---- asynchronous work
    // Runs the work on the shared pool (with the caller's logging context, outside the caller's
    // transaction) and waits for its result. The wait ends at the latest at the deadline of the
    // caller's transaction (db::TransactionTimedOutException then, the transaction marked for
    // rollback), so the work must own what it uses (capture by value): the caller may be gone
    // before it ends. Failures as catchExecutionException and catchInterruptedException map them.
    template <class Work>
    auto awaitAsync(Work work, AsyncFailureKind kind = AsyncFailureKind::Import)
        -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        std::future<Result> future;
        try {
            future = configuration::MdcDecoratorCompletableFuture::supplyAsync(std::move(work), c_.asyncPool);
        } catch (...) {
            catchInterruptedException(std::current_exception());
        }
        waitForWorker(future);
        try {
            if constexpr (std::is_void_v<Result>)
                future.get();
            else
                return future.get();
        } catch (const std::future_error&) {
            catchInterruptedException(std::current_exception());
        } catch (...) {
            catchExecutionException(std::current_exception(), kind);
        }
        if constexpr (!std::is_void_v<Result>) throw std::logic_error("unreachable");
    }
    // A failure of the step: the system's own errors (the step's or one of its causes) pass
    // unchanged; any other is logged (INFO, 000583) and raised as the kind's error.
    [[noreturn]] void catchExecutionException(const std::exception_ptr& failure,
                                              AsyncFailureKind kind = AsyncFailureKind::Import);
    // The wait ended without a result (the pool was shut down, the work was dropped): INFO
    // 000584 with the cause's message, CertificatesImportException.
    [[noreturn]] void catchInterruptedException(const std::exception_ptr& cause);

    // ======================================================================================
    // Listing, table filter and details (store_listing.cpp)
    // ======================================================================================

    // The summary rows of the current user's certificates: every state (CSRs too) with
    // includeAll, else the issued ones; record "000448".
    std::vector<entity::MervaneCertificateSummary> listCertificateSummary(bool includeAll);
    std::vector<entity::MervaneCertificateSummary> listPaginatedCertificateSummary(
        bool includeAll, const db::PageRequest& page);
    // The caller's map gets the user entry.
    std::int64_t countCertificatesCurrentUser(repository::FilterMap& filters);
    std::int64_t countRootCertificatesCurrentUser();
    // The parent of the current user's certificate with this identifier, or nothing (also for
    // another user's identifier).
    std::vector<CertificatePtr> getCertificates(const std::string& id);
    // The current user's certificates of these types (all of them for none or an empty list),
    // as ROOT or BACKEND with their Base64 bytes; records "000619" and, per row, "000620".
    std::vector<entity::RootOrBackendResult> getCertificatesByTypeCurrentUser(
        const std::optional<std::vector<entity::CertificateType>>& types);
    // The rows of the browser's certificate table. A "validityStrengthColor" parameter replaces
    // every other filter: the whole store, kept where the row's colour occurs in its text.
    std::vector<MervaneCertificatePtr> getFilteredCertificates(
        repository::FilterParameters parameters, const std::optional<std::vector<std::string>>& validFrom,
        const std::optional<std::vector<std::string>>& validTo);
    // Two values give "first/second", one or more than two the first alone, none nothing.
    static void filterValidFrom(repository::FilterParameters& parameters,
                                const std::optional<std::vector<std::string>>& values);
    static void filterValidTo(repository::FilterParameters& parameters,
                              const std::optional<std::vector<std::string>>& values);
    // The values offered for a column of the table (a FieldName, exact case; otherwise
    // KAVROCertificateException "Invalid column"). Absent values are not offered.
    std::set<std::string> getColumnFilterOptions(const std::optional<std::string>& column);
    // The current user's certificate with its validity colour, nothing else prepared.
    CertificatePtr getCertificateForDetailPanel(const std::optional<std::string>& id);

    // ======================================================================================
    // Extended validation (extended_validation.cpp)
    // ======================================================================================

    // Nothing while the user's extended validation is off; otherwise the chain (or link) check
    // and, for the types under a backend, the key-pair check. Not passing:
    // CertificateNotFoundException "noCertificateFoundWithGivenAKIAndSN" (000059X).
    void checkAndExecuteExtendedValidation(const CertificatePtr& certificate);
    // Writes the current user's VALIDATE_CERTS ("true" or "false", whatever it held) with two
    // INFO 000618 records; "ON" or "OFF".
    std::string enableExtendedValidation(const entity::Enablement& enablement);

    // ======================================================================================
    // Imports (certificate_imports.cpp)
    // ======================================================================================

    // Every guarded import: one at a time (StoreModificationNotAllowed "000367" at once while
    // another runs), the guard released on every path once taken and never when refused, the
    // database marked for the next backup after a success only. Uploaded and local files are
    // imported on the shared pool.
    bool allowImportOfPrivateKeys() const { return true; }
    importing::ImportResultList importCertificates(const std::vector<entity::FileUploadInfo>& files);
    importing::ImportResultList importCertificatesFromLocal(
        const std::vector<entity::LocalImportInput>& inputs);
    importing::ImportResultList importRemoteCertificates(
        const std::vector<entity::RemoteCertificateImportInput>& inputs);
    // The default user only (checked before the coupling key is read), then the key, then the
    // guard; the key is wiped on every path, also when the guard is refused.
    entity::EncryptedPKCSImportResult importEncryptedPKCSPackages(
        const std::vector<entity::EncryptedPKCSPackageInput>& packages);
    entity::EncryptedPKCSETMImportResult importEncryptedPKCSETMPackages(
        const std::vector<entity::EncryptedPKCSETMPackageInput>& packages);
    // The key agreed with the sender first, then the guard; each package imported in order.
    std::vector<entity::EncryptedPKCSImportResult> importX25519EncryptedPackage(
        const entity::X25519EncryptedPackageInput& input);
    // Base64 of 32 bytes: HKDF-SHA-256 of the X25519 agreement of the workstation's key with the
    // peer's. InvalidInputException for a peer key that is no Base64, not 32 bytes or of small
    // order (an all-zero agreement); the coupling store's failures pass unchanged.
    std::string getDerivedEncryptionKey(const std::optional<std::string>& peerPublicKey);

    // ======================================================================================
    // Deletion, export and the integrity report (deletion_and_export.cpp)
    // ======================================================================================

    // All the current user's certificates, or those named by issuer key and serial; no hook.
    chain::DeleteRows deleteCertificates(const entity::DeleteCertificates& request);
    chain::DeleteSummaries deleteCertificates(const std::vector<std::string>& ids);
    chain::DeleteSummaries deleteCertificates(const std::vector<std::string>& ids,
                                              const users::UserPtr& user);
    // One row per identifier; a deleted non-VSM ECU certificate resets its backend's ECU package
    // time.
    chain::DeleteRows deleteCertificatesAdditionalLogging(const std::vector<std::string>& ids);
    // A ZK number as issuer key becomes the Base64 key identifier of its backend.
    entity::DeleteCertificateModel getDeleteCertificateModel(const entity::DeleteCertificateModel& model);
    // An issued certificate of the current user in five text forms ("certificateNotFound",
    // 000059X, for any other identifier).
    entity::CertificateHexFormatOutput exportInMultipleFormat(const std::optional<std::string>& id);
    // The public key's bytes (none without one), then the stream closed; KAVROException
    // "writingPublicKeyToFileFailed" when the stream refuses them.
    void writePublicKeyToOutputStream(const entity::Certificate& certificate, std::ostream& out);
    // The whole report in one write: SystemIntegrityEmptyReportException (000064X) when there is
    // none, KAVROException "cannotDownloadSystemIntegrityReport" (000063X) when the stream
    // refuses it, so that a cut answer is never taken for a whole one.
    void writeSystemIntegrityReportToOutputStream(std::ostream& out);
    importing::SystemIntegrityCheckResult& checkSystemIntegrity();
    bool isSystemIntegrityLogExistent();
    // Flushes (and closes a file); a failure is logged (000173X) and not passed on.
    void closeStream(std::ostream* stream);

    // ======================================================================================
    // ZK-number mapping and backend identifiers (zk_no_mapping.cpp)
    // ======================================================================================

    // Absent or empty: every backend of the current user; otherwise the checked lookup with at
    // most one refresh from the PKI backend (see BackendIdentifiers).
    std::vector<ZkNoMappingResult> getZkNoMapping(const std::optional<std::string>& identifier);
    std::vector<ZkNoMappingResult> getZkNoMappingResultsForIdentifier(
        const std::optional<std::string>& identifier, bool refreshAllowed);
    std::vector<ZkNoMappingResult> getZkNOForCert(const entity::Certificate& backend);
    // The stored hex key identifier of the backend a BSKI or ZK number names.
    std::string getHexBackendSKI(const std::optional<std::string>& identifier);
    ZkNoMappingResult resolveZkNOAndSki(const std::function<std::optional<std::string>()>& identifier,
                                        bool verify);
    BackendIdentifiers::Tuples getBackendTupleForIdentifier(const std::optional<std::string>& identifier,
                                                            const std::vector<std::string>& columns);
    static std::vector<std::string> getColumnsForIdentifierSearch();

    // ======================================================================================
    // Signing with stored keys: ECU certificates, ownership proofs, coding-data signatures,
    // the signature check and the certificate by key identifier and serial (ecu_certificates.cpp);
    // secure variant coding and payload signing (signing.cpp). Every Base64 input that does not
    // decode is refused with InvalidInputException "invalidInputNotBase64EncodedNoPlaceholder".
    // ======================================================================================

    // The latest valid ECU certificate under the backend (stored hex) with one of the requested
    // ids; expired ones are answered too. None: CertificateNotFoundException in English.
    entity::ECUCertificateResponse getECUCertificate(const std::optional<std::string>& backendAki,
                                                     const std::optional<std::string>& requestedIds);
    std::optional<CertificatePtr> getECUCertificateFromDB(const std::optional<std::string>& backendAki,
                                                          const std::optional<std::string>& requestedIds);
    // The diagnostic (else time) certificate of the backend key and serial signs the challenge.
    entity::Ownership checkOwnership(const entity::CheckOwnershipInput& input);
    // An ECU certificate (by serial, by ECU id or the one marked for testing) signs the challenge.
    entity::ExtendedEcuSignRequestResult getDataSignedByEcuPrivateKey(
        const entity::EcuSignRequestInput& input);
    CertificatePtr findEcuCertificateForSigning(const entity::EcuSignRequestInput& input);
    CertificatePtr findEcuByAKIAndSN(const std::optional<std::string>& aki,
                                     const std::optional<std::string>& serial);
    CertificatePtr findEcuUnderBackendByECUId(const std::optional<std::string>& aki,
                                              const std::optional<std::string>& ecuId);
    // One signature of the coding data per backend that has a fitting variant-coding user
    // certificate, in backend order (or with the one marked for testing).
    std::vector<entity::MervaneCreateSignatureResult> computeSignatures(
        const entity::MervaneCreateSignatureInput& input);
    // A certificate outside the user's chain of trust answers false (record 000102X).
    bool signatureCheck(const entity::SignatureCheckHolder& holder);
    // Versions 1 to 3: the certificate by authority key identifier and serial (stored hex).
    entity::ExtendedCertificateResult getCertificate(const std::optional<std::string>& aki,
                                                     const std::optional<std::string>& serial);
    CertificatePtr getCertByAuthKeyIdentAndSerialNo(const std::optional<std::string>& aki,
                                                    const std::optional<std::string>& serial);
    // The current user's certificate with the identifier (000020X when there is none).
    CertificatePtr getCertificateFromCSRId(const std::optional<std::string>& id);

    entity::ExtendedVariantCoding secureVariantCoding(const entity::SecureVariantCodingInput& input);
    CertificatePtr getSecureVariantCodingAutomaticSelection(const entity::SecureVariantCodingInput& input,
                                                            const users::UserPtr& user);
    CertificatePtr searchVarCodUsrCertificateUnderBackendForAutomaticSelection(
        const CertificatePtr& backend, const users::UserPtr& user,
        const entity::MervaneCreateSignatureInput& input);
    // ECDSA SHA-256 over the UTF-8 text with the coupling key, Base64 of the DER signature. A
    // signature that fails is recorded (SEVERE 000074X) and raised as CertificateSigningException.
    std::string signPayload(const std::string& text);

    // ======================================================================================
    // Certificate and chain replacement packages (replacement_packages.cpp)
    // ======================================================================================

    // Versions 2 and 3: the package for the request's target, built automatically or from the
    // certificates marked for testing as CERT_SELECTION says; one record before and one after.
    entity::CertificateReplacementPackageExtendedResult getCertificateReplacementPackage(
        const entity::AbstractCertificateReplacementPackageInput& request, bool chainExchange);
    // Version 1 only under manual selection (KAVROCertificateException "certificateNotFound").
    entity::CertificateReplacementPackageExtendedResult getCertificateReplacementPackageV1(
        const entity::CertificateReplacementPackageV1Input& request);
    // Version 3: the target determined and stored in the request; a VIN of the wrong length is
    // recorded (000192X) and used.
    entity::CertificateReplacementPackageExtendedResult
    getCertificateReplacementPackageWithTargetDetermination(
        entity::CertificateReplacementPackageV3Input& request);
    entity::ChainReplacementPackageResult getChainReplacementPackage(
        entity::ChainReplacementPackageInput& request);
    // "backend [x], ecu [ ], link [ ], root [x]" and "root [x], backend [x], link [ ]".
    static std::string getReplacementLoggingString(
        const entity::CertificateReplacementPackageExtendedResult& result);
    static std::string getChainReplacementLoggingMessage(const entity::ChainReplacementPackageResult& result);

    // ======================================================================================
    // Enhanced-rights certificates (enhanced_rights.cpp). Key identifiers and serial numbers in
    // the stored hex form; absent texts count as empty.
    // ======================================================================================

    // Versions 1 and 2: the stored certificates for the request; none is an error (000123X).
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> getEnhDiagCert(
        const std::optional<std::string>& aki, const std::optional<std::string>& holderSerial,
        const std::optional<std::string>& targetVIN, const std::optional<std::string>& targetECU,
        const std::optional<std::string>& services);
    // The same search with the target public key rule; none is an empty list.
    std::vector<CertificatePtr> getEnhCertFromDB(const std::optional<std::string>& aki,
                                                 const std::optional<std::string>& holderSerial,
                                                 const std::optional<std::string>& targetVIN,
                                                 const std::optional<std::string>& targetECU,
                                                 const std::optional<std::string>& services,
                                                 const std::optional<std::string>& targetPublicKey);
    // Version 3: getEnhCertFromDB; a miss without target key is CertificateNotFoundException
    // "certificateNotFound", with one the certificates come on demand from the PKI for the
    // holder's fitting enhanced-rights permissions.
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> getEnhanceCert(
        const std::optional<std::string>& aki, const std::optional<std::string>& holderSerial,
        const std::optional<std::string>& targetVIN, const std::optional<std::string>& targetECU,
        const std::optional<std::string>& services, const std::optional<std::string>& targetPublicKey);
    // One signing request (committed on its own), download and import per permission that
    // grants a requested service (all when none is requested), in permission order; each
    // certificate is put under the holder. CertificateNotFoundException when one does not
    // arrive (the later permissions are not tried) or when every permission was skipped.
    std::vector<CertificatePtr> createEnhanceCSRandDownloadCertificate(
        const std::vector<entity::EnhanceRightsPermissionPtr>& permissions, const CertificatePtr& holder,
        const std::optional<std::string>& targetPublicKey, const std::optional<std::string>& services);
    // The request sent to the PKI alone, outside an update; what it issues is imported in a
    // transaction of its own (whether it arrived is the caller's lookup).
    void downloadAndImportEnhanceCertificate(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request);
    // The requested services of the on-demand path: split at ",", trimmed, every "0x" removed,
    // letter case kept; none for a blank text.
    static std::vector<std::string> requestedEnhancedServices(const std::optional<std::string>& services);
    // Whether one of the permission's service ids, every "0x" removed, equals a requested one
    // exactly.
    static bool grantsRequestedService(const entity::EnhanceRightsPermissionEntity& permission,
                                       const std::vector<std::string>& requested);
    // The serial numbers (with their holders') of the certificates under the backend (Base64 key
    // identifier or ZK number) whose services hold every requested one; none found is an empty
    // list.
    entity::EnhancedRightsResponse getEnhancedRightIds(const std::optional<std::string>& backendIdentifier,
                                                       const std::optional<std::string>& services);

    // ======================================================================================
    // Certificates obtained on demand through dynamic permissions, the permission rows of the
    // table and the renewal (on_demand_certificates.cpp). Backend key identifiers in the stored
    // hex form; a requested VIN or ECU is named when present and not empty. The CSR rows and
    // the imports of downloads commit in transactions of their own, so they stay when the
    // caller's transaction rolls back.
    // ======================================================================================

    // The first permission that fits, trying the role codes (decimal texts) in order; its stored
    // CSR under the backend reused or a new one created; the certificate downloaded, imported and
    // found again by the CSR row's id. None fits: CertificateNotFoundException "certificateNotFound"
    // (000738X, 000739X); nothing arrived: "Certificate was not downloaded from PKI." (000740X).
    MervaneCertificatePtr createCSRandDownloadcertificate(const std::vector<PermissionPtr>& permissions,
                                                          const std::optional<std::string>& targetVIN,
                                                          const std::optional<std::string>& targetECU,
                                                          const std::vector<std::string>& roleCodes,
                                                          const std::string& backendSki);
    // The request of the user's first stored CSR of the permission under the backend that fits
    // the targets, else of a new one.
    std::shared_ptr<integration::PKICertificateRequest> checkForExistingCsrAndCreatePkiRequest(
        const PermissionPtr& permission, const users::UserPtr& user, const std::string& backendSki,
        const std::optional<std::string>& targetECU, const std::optional<std::string>& targetVIN);
    // A new CSR with the targets the permission's defined-by-CSR flags choose.
    std::shared_ptr<integration::PKICertificateRequest> createPkiCertificateRequest(
        const PermissionPtr& permission, const std::string& backendSki,
        const std::optional<std::string>& targetVIN, const std::optional<std::string>& targetECU);
    // A new CSR under the user's backend CA with exactly this subject key identifier
    // (SecureVariantCodingException "Backend not found for the given backendSKI: " otherwise).
    std::shared_ptr<integration::PKICertificateRequest> findBackendAndCreateCSR(
        const std::string& backendSki, const std::vector<std::string>& targetECUs,
        const std::vector<std::string>& targetVINs, const PermissionPtr& permission);
    // The request sent alone, what came imported; the caller looks for the result.
    void downloadAndImportCertificate(const std::shared_ptr<integration::PKICertificateRequest>& request);
    // CSR rows of the service's own operations, in the caller's transaction; validation failures
    // raised at once. The first form sets the production qualifier of the settings.
    CertificatePtr createCertificateInSignRequestState(entity::CertificateSignRequest& request,
                                                       bool checkRights);
    CertificatePtr createETMCertificateInSignRequestState(entity::ETMCertificateSigningRequest& request,
                                                          bool checkRights);

    // The listing's certificates with one unsaved row per dynamic permission and backend CA of
    // the list appended (n permissions, m backends: n times m rows, grouped by permission).
    std::vector<MervaneCertificatePtr>& addDynamicPermissionsAsCertificates(
        std::vector<MervaneCertificatePtr>& certificates);
    MervaneCertificatePtr createCertificateFromDynamicPermission(const entity::PermissionEntity& permission,
                                                                 const entity::Certificate& backend);
    // The permission for the requested targets, trying the user roles (decimal texts, 0 for
    // none) in order; null when none fits.
    PermissionPtr matchingDiagPermissions(const std::vector<PermissionPtr>& permissions,
                                          const std::optional<std::string>& targetVIN,
                                          const std::optional<std::string>& targetECU,
                                          const std::vector<std::string>& userRoles);
    // With a role the match rule decides before the position; with role 0 the position in the
    // user's role priority decides before the rule.
    PermissionPtr filterDynamicDiagnosticPermissions(const std::vector<PermissionPtr>& permissions,
                                                     const std::optional<std::string>& targetVIN,
                                                     const std::optional<std::string>& targetECU,
                                                     std::int8_t userRole);
    // Stable, by the position of each permission's role in the user's USER_ROLE.
    std::vector<PermissionPtr> sortPermissionsBasedOnUserRole(const std::vector<PermissionPtr>& permissions);
    // Rule by rule over the permissions in order, without role; null when none fits.
    PermissionPtr findDynamicPermissionByPriority(const std::vector<PermissionPtr>& permissions,
                                                  const std::optional<std::string>& targetECU,
                                                  const std::optional<std::string>& targetVIN);
    // The certificate, or its renewal from its dynamic permission once validTo is at or before
    // local now plus the permission's renewal period (the old one stays).
    CertificatePtr validateRenewal(const CertificatePtr& certificate, const std::string& backendSki);

    // ======================================================================================
    // The "active for testing" mark of manual selection (active_for_testing.cpp). Within a
    // type at most one of the user's issued certificates carries it, except plain enhanced
    // rights (any number); SecOC-IS certificates are a group of their own; an ECU certificate
    // carries it for a use case, G serving both VSM and RP. Every operation with an identifier
    // answers CertificateNotFoundException for another user's certificate as for none.
    // ======================================================================================

    // These three refuse while the user selects automatically (before the lookup).
    void setActiveForTesting(const std::string& id);
    void unsetActiveForTesting(const std::string& id);
    // Inverts the mark and resets the use case to G.
    void updateActiveForTesting(const std::string& id);
    // ECU certificates only; no mode check.
    void setActiveForTesting(const std::string& id, entity::TestingUseCaseType useCase);
    void unsetActiveForTesting(const std::string& id, entity::TestingUseCaseType useCase);
    // The ten keys, each with the identifiers of its marked certificates.
    entity::ActiveForTestingCertificates getActiveForTestingCertificates();
    // G, VSM and RP, each with the marked certificates of the type for that use case.
    entity::CertificatesUseCaseHolder getActiveForTestingBasedOnUseCase(entity::CertificateType type);
    // The marked plain enhanced-rights certificates.
    std::vector<MervaneCertificatePtr> getActiveForTestingEnhanced();
    // The certificates a user may mark for the type, the marked ones first.
    std::vector<MervaneCertificatePtr> getActiveForTestingOptions(entity::CertificateType type);
    // KAVROCertificateException "cannotChangeActiveForTestingAutomaticMode" (000590) in
    // automatic mode.
    void checkSelectionType();

    // ======================================================================================
    // Time and SecOC-IS certificates (time_and_secocis_certificates.cpp). A stored certificate,
    // else a stored CSR or one created on the pool and, while the backend login is valid, the
    // download on the pool. What runs on the pool enters through inTransaction() on the worker,
    // so the CSR row and the import commit there, before the request's own transaction ends.
    // Every answer, the not-found one too, marks the database for the next backup; a raised
    // failure marks nothing.
    // ======================================================================================

    // Backend key identifier in stored hex, nonce as Base64 of 32 bytes.
    entity::ExtendedCertificateWithSNResult getTimeCert(const std::optional<std::string>& backendSki,
                                                        const std::optional<std::string>& nonce,
                                                        const std::optional<std::string>& targetVIN,
                                                        const std::optional<std::string>& targetECU);
    // The issued certificate, or the CSR that waits for it.
    CertificatePtr getTimeCertForAutomaticSelection(const users::UserPtr& user, const std::string& backendSki,
                                                    const std::string& nonce, const std::string& targetVIN,
                                                    const std::string& targetECU);
    CertificatePtr handleTimeCertCRSEmpty(const users::UserPtr& user, const std::string& backendSki,
                                          const std::string& nonce, const std::string& targetVIN,
                                          const std::string& targetECU);
    CertificatePtr createCSRForTimeCertificate(const std::string& backendSki, const std::string& nonce,
                                               const std::string& targetVIN, const std::string& targetECU);
    // The CSR itself while the backend login is not valid.
    CertificatePtr downloadTimeCertificate(const CertificatePtr& csr);

    // Any version of the request (version 1 without target VIN).
    entity::ExtendedCertificateWithSNResult getSecOCISCert(const entity::ISecOCIsInput& request);
    CertificatePtr getSecOCISCertForAutomaticSelection(const users::UserPtr& user,
                                                       const entity::ISecOCIsInput& request);
    CertificatePtr handleSecOCISCertsResult(const std::vector<CertificatePtr>& stored,
                                            const CertificatePtr& diagnostic, const users::UserPtr& user,
                                            const CertificatePtr& ecuCertificate,
                                            const std::string& serialHex,
                                            const std::optional<std::string>& targetVIN,
                                            const std::optional<std::string>& targetECU);
    CertificatePtr createCSRSecocis(const users::UserPtr& user, const std::string& serialHex,
                                    const std::optional<std::string>& targetVIN,
                                    const std::optional<std::string>& targetECU,
                                    const CertificatePtr& diagnostic, const CertificatePtr& ecuCertificate);
    // A stored CSR for the same holder, ECU key and targets (000057), else a new one.
    CertificatePtr processCSRsSecocis(const users::UserPtr& user, const std::string& serialHex,
                                      const std::optional<std::string>& targetVIN,
                                      const std::optional<std::string>& targetECU,
                                      const CertificatePtr& diagnostic, const CertificatePtr& ecuCertificate);
    CertificatePtr createCSRForSecOCISCertificate(const CertificatePtr& diagnostic,
                                                  const std::optional<std::string>& targetVIN,
                                                  const std::optional<std::string>& targetECU,
                                                  const std::optional<std::string>& ecuSki);
    CertificatePtr downloadSecocis(const CertificatePtr& diagnostic, const CertificatePtr& csr);
    CertificatePtr downloadSecOCISCertificate(const CertificatePtr& diagnostic, const CertificatePtr& csr);
    // SecOCISException "000501X" when a field the request's version needs is absent or empty.
    void checkMandatoryParametersForSecOCIs(const entity::ISecOCIsInput& request);
    // KAVROCertificateException "noTimeCertFoundMatchingFilter" for none or a record not issued.
    void checkCertificateStateIssued(const CertificatePtr& certificate);
    // The stored certificates of the one diagnostic certificate (none: the logged not-found error,
    // several: CertificateMoreResultsFoundException 000500X).
    std::vector<CertificatePtr> getSecOCISCertificates(const users::UserPtr& user,
                                                       const std::optional<std::string>& targetECU,
                                                       const std::optional<std::string>& targetVIN,
                                                       const CertificatePtr& ecuCertificate,
                                                       const std::vector<CertificatePtr>& diagnostics);
    void logWithVsmAndEcuCertificateSKIAndPublicKey(const entity::Certificate& vsm,
                                                    const entity::Certificate& ecu);

    // How a wait on the pool for one of these steps reports a failure that is none of the
    // system's own (failed), or an end without result (interrupted; no record without a code).
    struct PoolStepCodes {
        const char* failed;
        const char* interrupted;
    };
    // awaitAsync with the step's own codes: the system's errors pass, any other failure is logged
    // and raised as CertificatesUpdateException.
    template <class Work>
    auto awaitPoolStep(Work work, PoolStepCodes codes) -> std::invoke_result_t<Work&> {
        std::future<std::invoke_result_t<Work&>> future;
        try {
            future = configuration::MdcDecoratorCompletableFuture::supplyAsync(std::move(work), c_.asyncPool);
        } catch (...) {
            poolStepInterrupted(std::current_exception(), codes);
        }
        waitForWorker(future);
        try {
            return future.get();
        } catch (const std::future_error&) {
            poolStepInterrupted(std::current_exception(), codes);
        } catch (...) {
            poolStepFailed(std::current_exception(), codes);
        }
    }
    [[noreturn]] void poolStepFailed(const std::exception_ptr& failure, PoolStepCodes codes);
    [[noreturn]] void poolStepInterrupted(const std::exception_ptr& cause, PoolStepCodes codes);

    // ======================================================================================
    // Diagnostic certificate selection (diagnostic_selection.cpp). Backend and authority key
    // identifiers and serial numbers in the stored hex form. A role byte of 1 to 8 names a user
    // role, any other byte none. Automatic selection (CERT_SELECTION exactly "automatic") picks
    // by the user's USER_ROLE priority, targets and validity and clears the mark of the
    // certificate it returns; manual selection takes the one marked diagnostic certificate
    // whatever the request asks for.
    // ======================================================================================

    // Version 1: the selected certificate, or CertificateNotFoundException with the English
    // criteria text (000046). The shorter forms leave the missing texts absent and the role 0.
    entity::CertificateWithSNResult getDiagCert(const std::optional<std::string>& backendSki,
                                                const std::optional<std::string>& targetVIN,
                                                const std::optional<std::string>& targetECU,
                                                std::int8_t userRole);
    entity::CertificateWithSNResult getDiagCert(const std::optional<std::string>& backendSki);
    entity::CertificateWithSNResult getDiagCert(const std::optional<std::string>& backendSki,
                                                std::int8_t userRole);
    entity::CertificateWithSNResult getDiagCert(const std::optional<std::string>& backendSki,
                                                const std::optional<std::string>& targetVIN);
    entity::CertificateWithSNResult getDiagCert(const std::optional<std::string>& backendSki,
                                                const std::optional<std::string>& targetVIN,
                                                const std::optional<std::string>& targetECU);
    // The selected certificate, or null when automatic selection finds none.
    CertificatePtr getDiagnosticCert(const std::optional<std::string>& backendSki,
                                     const std::optional<std::string>& targetVIN,
                                     const std::optional<std::string>& targetECU,
                                     const std::string& userRole);
    // Whether automatic selection would answer a certificate of this serial (leading "00" groups
    // ignored); false in manual mode. Changes no mark.
    bool checkActiveDiagCert(const std::optional<std::string>& backendSki,
                             const std::optional<std::string>& serialNumber,
                             const std::optional<std::string>& targetECU,
                             const std::optional<std::string>& targetVIN, std::int8_t userRole);
    // The extended result of a selected certificate, with the success record (000047).
    entity::ExtendedCertificateWithSNAndUserRoleResult getDiagCertificate(
        const CertificatePtr& selected, const std::optional<std::string>& backendSki,
        const std::optional<std::string>& targetECU, const std::optional<std::string>& targetVIN,
        const std::string& requestedRole);
    // The role of the one valid diagnostic certificate with the issuer key and serial (404 for
    // none, CertificateMoreResultsFoundException for several); manual mode: the marked one's.
    entity::CertificateUserRoleResult checkDiagnosticPresence(
        const std::optional<std::string>& authorityKeyId, const std::optional<std::string>& serialNumber);
    // False also when the user has no CERT_SELECTION row.
    bool isActiveUserManualTesting();
    // The role codes ("1" to "8") that stand before the role in the user's USER_ROLE, in list
    // order; none for the first role and for a role the list does not name.
    std::vector<std::string> getHigherPriorityUserRoles(const std::string& userRole);
    // The same over the list without the left-out roles.
    std::vector<std::string> getHigherPriorityExcludeUserRoles(const std::string& userRole,
                                                               const std::vector<std::string>& excludedRoles);
    // The user's diagnostic certificate with the serial (000021X when there is none).
    CertificatePtr getDiagnosticCertificateBySerialNo(const users::UserPtr& user,
                                                      const std::optional<std::string>& serialNumber);
    // Versions 2 and 3: the marked certificate (manual) or one without enrollment id as they are;
    // otherwise, without a requested role, a download for a more powerful dynamic permission,
    // else the renewal check. Nothing selected: a download through a dynamic diagnostic
    // permission for the request's VIN, else CertificateNotFoundException "certificateNotFound".
    entity::ExtendedCertificateWithSNAndUserRoleResult getDiagExtendedCert(
        const std::optional<std::string>& backendSki, const std::optional<std::string>& targetVIN,
        const std::optional<std::string>& targetECU, std::int8_t userRole);
    // A certificate downloaded for the first dynamic permission of a role more powerful than the
    // certificate's; null when there is no such role or permission, or no target VIN.
    CertificatePtr downloadCertificateOfHigherPriority(const std::string& backendSki,
                                                       const std::string& certificateRole,
                                                       const std::optional<std::string>& targetECU,
                                                       const std::optional<std::string>& targetVIN);
    CertificatePtr downloadCertificateOfHigherPriorityCentralDiag(
        const std::string& backendSki, const std::string& certificateRole,
        const std::optional<std::string>& targetECU, const std::optional<std::string>& targetVIN,
        const std::vector<std::string>& excludedRoles);
    // The CSR of the chosen permission carries no target ECU. Nothing found after the download:
    // CertificateNotFoundException "Certificate was not downloaded from PKI." (000740X).
    CertificatePtr createCSRandDownloadcertificateByPriorityUserRole(
        const std::string& backendSki, const std::vector<std::string>& roleCodes,
        const std::optional<std::string>& targetECU, const std::optional<std::string>& targetVIN);

    // Central authentication: a diagnostic certificate without target ECU and of none of the
    // excluded roles (EXCLUDED_CENTRAL_AUTH_ROLES, and "Production" for a production flag that
    // is a number other than 0), obtained, replaced or renewed as in versions 2 and 3; manual
    // mode answers the marked one. Never changes the mark.
    entity::ExtendedCertificateWithSNAndUserRoleResult getDiagCertForCentralAuthentication(
        const std::optional<std::string>& backendSki,
        const std::optional<std::string>& productionSetToInactive,
        const std::optional<std::string>& targetVIN);

    // ======================================================================================
    // ETM root replacement packages (etm_root_replacement_packages.cpp): the two lookups search
    // the current user's packages first and then the PKI catalogue (downloaded afresh each
    // time), storing what they find there; the version-3 import; the package nodes of the
    // certificate table.
    // ======================================================================================

    // A stored package valid now (EHR and target root), else, for a registered user, the first
    // matching catalogue entry whose details download and check succeed (stored). Bad Base64:
    // InvalidInputException "000195X" before anything is read; the default user gets
    // CertificateNotFoundException (000709X) instead of the catalogue.
    entity::RootReplacementPackageDetailsResult getEtmRootReplacementPackage(
        entity::RRPSearchDetails details);
    // The stored package of that catalogue id under the diagnostic certificate, whatever its
    // validity; else the catalogue's, or one not listed there (fetched by its id, not stored).
    entity::RootReplacementPackageDetailsResult getEtmRootReplacementPackage(
        const entity::RRPSearchDetailsByIdInput& input);
    // The failures first (inputs without their diagnostic certificate, refused checks), then one
    // success per stored or already present package, each group in input order.
    std::vector<entity::ImportRRPV3Result> importRRPsV3(const std::vector<entity::ImportRRPV3Input>& inputs);
    // Appends three nodes per active package of the current user (EHR certificate, the package,
    // target root), only those whose colour occurs in "validityStrengthColor" when it is given.
    void addEtmRrpTo(std::vector<CertificatePtr>& certificates,
                     const std::map<std::string, std::string>& queryParameters);

    // ======================================================================================
    // ETM: the VSM simulation certificate and its signatures (etm_vsm_simulation.cpp); the
    // version-4 SecOC-IS certificates of the KAVRO generation and the download the ETM
    // generation's service shares with it (secocis_v4.cpp; the lookups are with the SecOC-IS
    // certificates above)
    // ======================================================================================

    // The current user's VSM simulation certificate under the ETM CA named by its key
    // identifier (hex, any case, "-" and blanks allowed): the stored one while it is valid,
    // otherwise one issued now for a new plain-Ed25519 CSR. Always in a transaction of its own,
    // so a failure leaves no CSR row, key pair row or import behind. Nothing obtained:
    // CertificateNotFoundException "certificateNotAvailable".
    integration::ETMECUResponse getETMEcuVsmSimuCertificate(const std::optional<std::string>& aki);
    // The stored VSM simulation certificate with the latest valid-to (000730 when there is none);
    // KAVROException 000541X for a key identifier that is no hex.
    std::optional<CertificatePtr> searchETMEcuCertificateInDB(const std::optional<std::string>& aki);
    // None without a valid backend login (000356); a refusal for missing rights becomes
    // CertificateNotFoundOnDownloadException.
    std::optional<integration::ETMECUResponse> downloadETMEcuCertificate(
        const integration::ETMECURequest& request);
    // The challenge (Base64) signed with the key of the user's certificate with that entity id,
    // by the algorithm of its type. A blank challenge is refused before any lookup (000275X).
    entity::ExtendedEcuSignRequestResult getVSMSimuCertrSignedByEcuPrivateKey(
        const std::optional<entity::SignETMVSMSimuRequest>& request, const std::string& entityId);
    CertificatePtr findETMVSMSimuCertificateForSigning(const std::string& entityId);

    // KAVRO: one SecOC-IS certificate for the VSM, held by the diagnostic certificate with the
    // serial under the issuer of the target ECU's certificate; from the store, else from the PKI
    // backend. Marks a backup unless it raises.
    std::optional<integration::PkiETMResponse> getSecOcKAVROCert(const entity::SecOcKAVROETMInput& request,
                                                                 const std::string& generation);
    std::optional<integration::PkiETMResponse> getPkiETMResponseTypeKAVRO(
        const users::UserPtr& user, const entity::SecOcKAVROETMInput& request, const std::string& generation);
    // The version-4 download on the shared pool, entered through downloadETMSecOCISCertificate;
    // `className` names the asking service in the records.
    std::optional<integration::PkiETMResponse> downloadSecocisETM(
        const integration::PkiVSMETMRequest& request, const std::string& generation,
        const CertificatePtr& vsm, const CertificatePtr& ecu, const std::string& className = kService);
    // Without a valid backend login: WARNING 000356 and CertificateNotFoundException
    // "userNotOnline" (an empty answer would read as success).
    std::optional<integration::PkiETMResponse> downloadETMSecOCISCertificate(
        const integration::PkiVSMETMRequest& request, const std::string& generation,
        const CertificatePtr& vsm, const CertificatePtr& ecu, const std::string& className = kService);

    // Further areas add their sections here, each implemented in its own file.

protected:
    // The signing engine the composition root handed over with the tools.
    MervaneSignCodingDataEngine& signingEngine();
    // The bytes of a Base64 input; InvalidInputException "000195X" when it does not decode.
    common::control::Bytes decodeBase64Input(const std::optional<std::string>& base64);
    [[noreturn]] void signPayloadFailed(const std::exception& error);
    replacement::ReplacementPackageFactory& packageFactory();
    std::vector<CertificatePtr> searchEnhanced(const std::optional<std::string>& aki,
                                               const std::optional<std::string>& holderSerial,
                                               const std::optional<std::string>& targetVIN,
                                               const std::optional<std::string>& targetECU,
                                               const std::optional<std::string>& services,
                                               const std::optional<std::string>* targetPublicKey);
    std::vector<entity::ExtendedCertificateWithSNAndIssuerSNResult> enhancedResults(
        const std::vector<CertificatePtr>& certificates);
    // The issued diagnostic certificate with exactly this serial: among several, the first under
    // the requested backend, else the first.
    CertificatePtr findHolderBySerial(const std::optional<std::string>& aki,
                                      const std::optional<std::string>& holderSerial);

    template <class Result>
    void waitForWorker(std::future<Result>& future) {
        db::Transaction* transaction = c_.transactions.current();
        if (!transaction) {
            future.wait();
            return;
        }
        if (future.wait_until(transaction->deadline()) != std::future_status::ready)
            workerTimedOut(*transaction);
    }
    [[noreturn]] void workerTimedOut(db::Transaction& transaction);

    // The current user's certificate with the identifier, else CertificateNotFoundException
    // recorded under the code (active_for_testing.cpp).
    MervaneCertificatePtr findOwnForTesting(const std::string& id, const std::string& messageCode);
    // One bulk reset of the marks of the listed certificates other than `marked`.
    void clearOthers(const entity::MervaneCertificate& marked,
                     const std::vector<MervaneCertificatePtr>& certificates);
    // The user's dynamic permissions of diagnostic certificates; none: CertificateNotFoundException
    // "certificateNotFound" after the records 000738X and 000739X (diagnostic_selection.cpp).
    std::vector<PermissionPtr> dynamicDiagnosticPermissions();

    // The coupling private key of the encrypted imports (virtual: tests watch its wiping).
    virtual std::shared_ptr<crypto::PrivateKey> getCommunicationPrivateKey();
    // The integrity-check result the service was built with (std::logic_error without one).
    importing::SystemIntegrityCheckResult& integrity();
    // The import under the guard, then the backup mark (certificate_imports.cpp).
    template <class Import>
    auto guardedImport(Import&& import);
    // The default-user check, the coupling key (wiped on every path), then guardedImport.
    template <class Import>
    auto encryptedImport(Import&& import);

    // ---- ETM root replacement packages
    std::vector<integration::CertificateETMRootReplacementPackageResult> searchRrpMetaDataInPKI(
        const entity::RRPSearchDetails& details, const std::optional<std::string>& sentThirdField);
    std::vector<integration::CertificateETMRootReplacementPackageResult> searchRrpMetaDataInPKI(
        const std::string& packageId);
    entity::ETMRootReplacementPackagePtr searchRrpInPKI(
        const std::vector<integration::CertificateETMRootReplacementPackageResult>& entries,
        const CertificatePtr& holder, bool store);
    entity::ETMRootReplacementPackagePtr handleInvisibleRrp(const std::string& packageId,
                                                            const CertificatePtr& holder);

    Collaborators c_;
    StoreServiceSettings settings_;
    // The current user's permissions (on_demand_certificates.cpp and the selections).
    repository::PermissionRepository permissions_;
    // The status labels of this installation (read once).
    entity::StatusNameMapper statusNames_;
    // The store's view of the session, the mapping refresh, the backend lookups and the
    // extended validation, built from the collaborators.
    search::SessionAdapter<users::Session> storeSession_;
    repository::MappingsUpdater<integration::BackendIdentifier> mappingsUpdater_;
    BackendIdentifiers backendIdentifiers_;
    ExtendedValidation extendedValidation_;
};

}  // namespace mervane::certificates::control::service
