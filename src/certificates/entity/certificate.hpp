#pragma once

// The stored certificate: one row of r_certificate per node of a user's certificate tree.
//
// Ownership: a certificate owns its children (shared_ptr) and refers to its parent without
// owning it (weak_ptr), so a tree has no reference cycles. Whoever loads a tree keeps its root
// (or the unit of work keeps every loaded row) alive; getParent() of a certificate whose parent
// is no longer held gives an empty pointer.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/entity/certificate_data.hpp"
#include "certificates/entity/certificate_object.hpp"
#include "certificates/entity/certificate_owner.hpp"
#include "certificates/entity/certificate_pki_state.hpp"
#include "certificates/entity/certificate_state.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/entity_environment.hpp"
#include "certificates/entity/lazy_relation.hpp"
#include "certificates/entity/testing_use_case_type.hpp"
#include "common/control/bytes.hpp"
#include "db/abstract_entity.hpp"

namespace mervane::common::control {
class JsonMembers;
}

namespace mervane::certificates::entity {

using common::control::Bytes;

class Certificate;
class CertificateParser;
class CertificateSignRequest;
class ManifestDataEntity;
class ETMRootReplacementPackage;

using CertificatePtr = std::shared_ptr<Certificate>;
// The owning account (a user of the users feature).
using UserPtr = std::shared_ptr<CertificateOwner>;

// The JSON views of a certificate.
enum class CertificatesView { Management, Detail, SelectionView, SelectionEnhancedRightsView };

class MervaneCertificate;
// The one-line "description" of the selection views. The certificate filter writes it
// (repository::Filter::describer()); the model cannot link the filter, so the caller that writes
// the JSON passes it along.
using CertificateDescriber = std::function<std::optional<std::string>(const MervaneCertificate&)>;

class StatusNameMapper;
// What the JSON of a certificate takes from the composition that writes it: the describer of
// the selection views (without one their "description" is null) and the installation's status
// labels (without them a status shows its built-in label).
struct CertificateJsonOptions {
    const CertificateDescriber* describe = nullptr;
    const StatusNameMapper* statusLabels = nullptr;
};

// The validity checks fail with these; the message is "NotAfter: " + the end of validity for
// the checks of this model.
class CertificateExpiredException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class CertificateNotYetValidException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a certificate is not valid at a time, in the words of the failure the check raises.
struct ValidityProblem {
    enum class Kind { Expired, NotYetValid };
    Kind kind;
    std::string message;
};

// Backend relation of a certificate; built once, not stored.
struct BackendContext {
    std::string zkNo;
    std::string ecuPackageTs;
    std::string linkCertTs;

    friend bool operator==(const BackendContext&, const BackendContext&) = default;
};

// The fields read from the X.509 or attribute certificate itself.
struct X509Fields {
    std::optional<std::string> subject;
    std::optional<std::string> issuer;
    std::optional<std::string> serialNo;
    // Hex of the signature's bytes.
    std::optional<std::string> signature;
    std::optional<std::string> version;
    std::optional<std::string> subjectPublicKey;
    // As stored; Certificate::getSubjectKeyIdentifier() gives it trimmed.
    std::optional<std::string> storedSubjectKeyIdentifier;
    // As stored; Certificate::getAuthorityKeyIdentifier() gives it trimmed.
    std::optional<std::string> storedAuthorityKeyIdentifier;
    // Key-usage flags in X.509 bit order; absent when the certificate has no key usage.
    std::optional<std::vector<bool>> keyUsage;
    std::optional<std::string> basicConstraints;
    std::optional<DateTime> validFrom;
    std::optional<DateTime> validTo;
    std::optional<std::string> algorithmIdentifier;
    // The holder's base certificate of an attribute certificate: "<serial> <subject>".
    std::optional<std::string> baseCertificateID;
};

// The private extensions of the vehicle PKI and the backend's context of a certificate.
struct PrivateExtensions {
    std::optional<std::string> uniqueECUID;
    std::optional<std::string> specialECU;
    std::optional<std::string> services;
    std::optional<std::string> nonce;
    std::optional<std::string> prodQualifier;
    std::optional<std::string> targetVIN;
    std::optional<std::string> targetECU;
    std::optional<std::string> userRole;
    std::optional<std::string> targetSubjectKeyIdentifier;
    // Without "-" separators.
    std::optional<std::string> targetPublicKey;
    // As stored; Certificate::getZkNo() gives the empty text for an absent one.
    std::optional<std::string> storedZkNo;
    // As stored; Certificate::getEcuPackageTs() is what the record shows.
    std::optional<std::string> storedEcuPackageTs;
    std::optional<std::string> linkCertTs;
};

// The store's own state of a certificate record.
struct StoreState {
    // As stored; Certificate::getType() / getState() are what the record shows.
    std::optional<CertificateType> storedType;
    std::optional<CertificateState> storedState;
    std::optional<CertificatePKIState> pkiState;
    // PKCS#10 request text of a certificate created as signing request (column f_pkcs10_signature).
    std::optional<std::string> pkcs10;
    std::optional<std::string> enrollmentId;
    std::optional<std::int64_t> optimisticLockingVersion;
    // The serial number of the issuer (setParent keeps it).
    std::optional<std::string> issuerSerialNumber;
    // The owner's id as last read from the store; kept for a row written after its owner is gone
    // (Certificate::getUserId() prefers the held owner's).
    std::optional<std::string> storedUserId;
};

// What the workstation keeps of a certificate beside the certificate's own fields: the status of
// its request, the "active for testing" mark, the renewal time the backend gave and whether the
// backend still knows it.
struct WorkstationState {
    bool activeForTesting = false;
    TestingUseCaseType testingType = TestingUseCaseType::G;
    // The stored status code, or a PKI error text; MervaneCertificate::getStatus() gives its label.
    std::optional<std::string> storedStatus;
    // Renewal time as decimal milliseconds since 1970-01-01 UTC.
    std::optional<std::string> renewal;
    // Set by the update: known to the backend, or no longer; absent while never marked
    // (isPkiKnown and isMarkedPkiUnknown read it).
    std::optional<bool> pkiKnown;
};

// Display-only values of a certificate, never stored.
struct DisplayFields {
    std::optional<std::int32_t> validityStrength;
    std::optional<std::string> keyUsageText;
    std::optional<std::string> basicConstraintsText;
    // Certificate::hasChildren() is what the record shows.
    bool hasChildren = false;
    std::optional<std::string> parentId;
    std::optional<std::string> validityStrengthColor;
    // Set on ECU certificates by the listing: true when none of the user's key pairs refers to it.
    std::optional<bool> forVsmSimulation;
};

class Certificate : public db::AbstractEntity {
public:
    ~Certificate() override;
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // ---- stored fields (plain data; the row mapping, the JSON and the parser read and write
    // them directly). A field whose accessor below has behaviour is named stored...: that is the
    // raw value, the accessor gives what the record shows.
    X509Fields x509;
    PrivateExtensions extensions;
    StoreState store;
    WorkstationState workstation;

    // Trimmed (characters up to the blank removed at both ends); absent stays absent.
    std::optional<std::string> getSubjectKeyIdentifier() const;
    // Trimmed like getSubjectKeyIdentifier.
    std::optional<std::string> getAuthorityKeyIdentifier() const;
    // A folder node answers its own type and state.
    virtual std::optional<CertificateType> getType() const { return store.storedType; }
    virtual std::optional<CertificateState> getState() const { return store.storedState; }
    // Never absent: the empty text when no ZK number is set.
    std::string getZkNo() const { return extensions.storedZkNo.value_or(std::string()); }
    virtual std::optional<std::string> getEcuPackageTs() const { return extensions.storedEcuPackageTs; }
    // The owner, while something else holds it: the user owns its certificates, so the
    // certificate must not own the user (that cycle would keep every loaded store alive).
    UserPtr getUser() const { return user_.lock(); }
    void setUser(const UserPtr& v) { user_ = v; }
    // The held owner's id, else the stored one: what the row's f_user_id holds.
    std::optional<std::string> getUserId() const {
        const auto owner = getUser();
        return owner ? owner->getEntityId() : store.storedUserId;
    }

    // ---- relations
    // The issuing certificate, or empty for a tree root (or when the parent is no longer held).
    CertificatePtr getParent() const { return parent_.lock(); }
    // Stores the parent and sets issuerSerialNumber: empty for no parent, the grandparent's
    // serial number for an enhanced-rights certificate, else the parent's. The type must be
    // set first; throws crypto::AbsentValueError when it is not, or when an enhanced-rights
    // certificate's parent has no parent (the parent stays set).
    void setParent(const CertificatePtr& parent);
    // Children in list order, the certificate's manifest data and ETM root replacement packages;
    // each created empty (or by the loader) on first access.
    LazyRelation<CertificatePtr, Certificate> children;
    std::vector<CertificatePtr>& getChildren() { return children.get(*this); }
    using ManifestDataPtr = std::shared_ptr<ManifestDataEntity>;
    LazyRelation<ManifestDataPtr, Certificate> manifestData;
    std::vector<ManifestDataPtr>& getManifestDataList() { return manifestData.get(*this); }
    using EtmRrpPtr = std::shared_ptr<ETMRootReplacementPackage>;
    LazyRelation<EtmRrpPtr, Certificate> etmRootReplacementPackages;
    std::vector<EtmRrpPtr>& getEtmRootReplacementPackageList() {
        return etmRootReplacementPackages.get(*this);
    }

    // ---- display-only fields (never stored; rebuilt by initializeTransients and the listings)
    DisplayFields display;
    // What the record shows: a folder node counts its own children.
    virtual bool hasChildren() const { return display.hasChildren; }
    // Set by a check that tolerates a certificate not valid yet; not stored.
    bool ignoreBeforeTime = false;

    // ---- computed values
    // Display text of the type ("Diagnostic Authentication Certificate"); empty without type.
    std::string getPKIRole() const;
    // Base64 of the signature's bytes; empty without signature.
    std::string getSignatureBase64() const;
    // The serial-number part of baseCertificateID (up to the first blank).
    std::optional<std::string> getBaseCertificateIdSerialNo() const;
    BackendContext getBackendContext() const;
    // This certificate, then each child's own sequence (depth first, parent before children).
    std::vector<Certificate*> flattened();

    // The raw data of the certificate (the stored DER); empty when the record holds none.
    virtual const RawData* getRawData() const = 0;

    // ---- filling
    // Refill every certificate field from an X.509 or attribute certificate.
    void update(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes);
    void update(const AttributeCertificatePtr& attributeHolder, const std::optional<Bytes>& originalBytes);
    virtual void updateCSR(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes);
    virtual void updateCSR(const AttributeCertificatePtr& attributeHolder,
                           const std::optional<Bytes>& originalBytes);

    // Where this record's file records go: given by whoever made it, or by the composition
    // whose transaction loaded it.
    const ModelLog& modelLog() const { return log_; }
    virtual void setModelLog(ModelLog log);

    // ---- validity
    // Nothing when valid (a signing request always is after the end of validity is checked),
    // else why not. The environment gives the time, the tolerance setting and the clock alert. A
    // record without its certificate's data is an error (crypto::AbsentValueError).
    std::optional<ValidityProblem> validityProblem(const EntityEnvironment& environment);
    // The same as a failure: CertificateExpiredException / CertificateNotYetValidException.
    void checkValidity(const EntityEnvironment& environment);
    // Expired by the stored end of validity (never while ignoreBeforeTime).
    std::optional<ValidityProblem> validToBeforeNow(bool ignoreBeforeTime,
                                                    const EntityEnvironment& environment) const;
    DateTime getDateToCheckValidity(bool ignoreBeforeTime, const EntityEnvironment& environment) const;
    // The share of the validity left at `at`, in percent.
    void initializeValidityStrength(DateTime at);
    // Colour from the validity strength (the share left when it was last worked out); the two
    // lower bounds come from the user's settings. `at` is the time of the colour: a subclass
    // that colours by a renewal time compares it with `at`.
    virtual void setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue, DateTime at);

    // Run by the persistence layer after every load, with the time of the load.
    void initializeTransients(DateTime now);
    void initHasChildren();

    // Same certificate as this one, but different in validity, key or serial.
    bool identicalWithDifference(const Certificate& certificate) const;

    bool isLink() const;
    bool isUnderBackend() const;
    bool isVsmEcu() const;
    bool isNonVsmEcu() const;
    bool isEnhancedRights() const;
    bool isSecOCISCert() const;
    void setBaseCertificateIDForEnh();

    // Whether the row was read from the store (set by initializeTransients); decides the text
    // form of dates in messages.
    bool isLoadedFromStore() const { return loadedFromStore_; }

    // JSON of the record in one view; appendJson writes the same object as text (what
    // toJson(...).dump() gives) without building it, through the caller's scratch members.
    nlohmann::json toJson(CertificatesView view, const CertificateJsonOptions& options = {}) const;
    void appendJson(std::string& out, common::control::JsonMembers& scratch, CertificatesView view,
                    const CertificateJsonOptions& options = {}) const;
    virtual void writeMembers(common::control::JsonMembers& members, CertificatesView view,
                              const CertificateJsonOptions& options) const;

    static constexpr const char* kSecOcIsSubject = "SecOcIs Certificate";
    static constexpr const char* kEnhRightsSubject = "EnhRights Certificate";

protected:
    Certificate();
    Certificate(const X509Ptr& certificate, const UserPtr& user, ModelLog log);
    Certificate(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes, const UserPtr& user,
                ModelLog log);
    Certificate(const AttributeCertificatePtr& attributeHolder, const UserPtr& user, ModelLog log);
    Certificate(const AttributeCertificatePtr& attributeHolder, const std::optional<Bytes>& originalBytes,
                const UserPtr& user, ModelLog log);
    // A signing request's record; its validity starts at `createdAt`.
    Certificate(const std::string& publicKey, const CertificateSignRequest& request, DateTime createdAt,
                const UserPtr& user, ModelLog log);
    Certificate(const std::string& publicKey, const CertificateSignRequest& request, DateTime createdAt,
                const AttributeCertificatePtr& attributeHolder, const UserPtr& user, ModelLog log);

    virtual void fillRawData(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) = 0;
    virtual void fillRawData(const AttributeCertificatePtr& attributeHolder,
                             const std::optional<Bytes>& originalBytes) = 0;

    // Text of validTo as messages show it.
    std::string validToText() const;
    // Fills the record from what the filling constructor was given; the concrete class calls
    // it once its own part exists, so that fillRawData reaches it.
    void completeConstruction();
    // The certificate parser, writing to this record's log.
    CertificateParser parser() const;

private:
    std::weak_ptr<Certificate> parent_;
    std::weak_ptr<CertificateOwner> user_;
    bool loadedFromStore_ = false;
    ModelLog log_;
    X509Ptr pendingX509_;
    AttributeCertificatePtr pendingAttribute_;
    AttributeCertificatePtr pendingRequestAttribute_;
    std::optional<Bytes> pendingBytes_;
};

// DER of an attribute certificate; absent (after a diagnostic record) when it cannot be encoded.
std::optional<Bytes> getBytesFromAttributeCertificate(const AttributeCertificatePtr& attributeHolder,
                                                      const ModelLog& log);

// Display texts of the key-usage flags ("Digital signature, Key encipherment") and of the basic
// constraints ("CA: TRUE, Path Length: 3"); empty when there is nothing to show.
std::string extractKeyUsageText(const std::optional<std::vector<bool>>& keyUsage);
std::vector<std::string> extractKeyUsageTextForFiltering(const std::optional<std::vector<bool>>& keyUsage);
std::string extractBasicConstrants(const std::optional<std::string>& basicConstraints);

// Bytes read from a certificate's raw data by the certificate parser; absent without raw data.
namespace raw_fields {
std::optional<Bytes> authorityKeyIdentifier(const Certificate& certificate);
std::optional<Bytes> subjectKeyIdentifier(const Certificate& certificate);
std::optional<Bytes> subjectPublicKey(const Certificate& certificate);
std::optional<Bytes> signature(const Certificate& certificate);
std::optional<Bytes> nonce(const Certificate& certificate);
std::optional<Bytes> pkiRole(const Certificate& certificate);
std::optional<Bytes> prodQualifier(const Certificate& certificate);
std::optional<Bytes> specialEcu(const Certificate& certificate);
std::optional<Bytes> userRoles(const Certificate& certificate);
// From the stored hex text; empty when absent.
Bytes targetSubjectKeyIdentifier(const Certificate& certificate);
}  // namespace raw_fields

// The one stored kind of certificate (discriminator "MervaneCertificate").
class MervaneCertificate : public Certificate {
public:
    MervaneCertificate();
    // The filling constructors take the log their records go to (the caller's composition's).
    MervaneCertificate(const AttributeCertificatePtr& attributeHolder, const UserPtr& user, ModelLog log);
    MervaneCertificate(const AttributeCertificatePtr& attributeHolder,
                       const std::optional<Bytes>& originalBytes, const UserPtr& user, ModelLog log);
    MervaneCertificate(const X509Ptr& certificate, const UserPtr& user, ModelLog log);
    MervaneCertificate(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes,
                       const UserPtr& user, ModelLog log);
    // A signing request's record; its validity starts at `createdAt`.
    MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                       DateTime createdAt, const UserPtr& user, ModelLog log);
    MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                       DateTime createdAt, const AttributeCertificatePtr& attributeHolder,
                       const UserPtr& user, ModelLog log);

    static constexpr const char* kDiscriminator = "MervaneCertificate";

    const std::shared_ptr<CertificateData>& getCertificateData() const { return certificateData_; }
    void setCertificateData(std::shared_ptr<CertificateData> v);
    void setModelLog(ModelLog log) override;
    const RawData* getRawData() const override { return certificateData_.get(); }
    // The label of the status code, or the stored text itself.
    std::optional<std::string> getStatus() const { return getMappedStatus(workstation.storedStatus); }
    static std::optional<std::string> getMappedStatus(const std::optional<std::string>& status);

    void moveToCertificateStatus();
    void moveToTimeoutStatus();
    void moveToNoPermissionsStatus();
    void moveToPkiErrorStatus(const std::string& errorText);

    static TestingUseCaseType getOppositeTestingType(TestingUseCaseType type);

    void updateCSR(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) override;
    void updateCSR(const AttributeCertificatePtr& attributeHolder,
                   const std::optional<Bytes>& originalBytes) override;
    std::optional<std::string> getEcuPackageTs() const override;
    // With a renewal time the colour follows it (compared with `at`) instead of the validity
    // strength. Throws std::invalid_argument for a renewal text that is not a decimal number.
    void setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue, DateTime at) override;
    // End of validity as local date-time text.
    std::optional<std::string> getValidToDateTime() const;
    void writeMembers(common::control::JsonMembers& members, CertificatesView view,
                      const CertificateJsonOptions& options) const override;

protected:
    void fillRawData(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) override;
    void fillRawData(const AttributeCertificatePtr& attributeHolder,
                     const std::optional<Bytes>& originalBytes) override;

private:
    std::shared_ptr<CertificateData> certificateData_;
};

using MervaneCertificatePtr = std::shared_ptr<MervaneCertificate>;

// Whether an update marked the certificate as known to the backend; one never marked is not, and
// neither is a missing one (a null pointer).
bool isPkiKnown(const Certificate& certificate);
bool isPkiKnown(const CertificatePtr& certificate);
// Whether an update marked the certificate as no longer known to the backend; one never marked is
// not, and neither is a missing one.
bool isMarkedPkiUnknown(const CertificatePtr& certificate);

}  // namespace mervane::certificates::entity
