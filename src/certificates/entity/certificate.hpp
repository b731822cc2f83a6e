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

#include "certificates/entity/certificate_object.hpp"
#include "certificates/entity/certificate_owner.hpp"
#include "certificates/entity/certificate_pki_state.hpp"
#include "certificates/entity/certificate_state.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/entity_environment.hpp"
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

// How the certificate model reaches the DER data of a certificate.
class RawData {
public:
    virtual ~RawData() = default;
    // Parsed X.509 certificate, or empty when the record holds an attribute certificate.
    virtual X509Ptr getCert() const = 0;
    // Parsed attribute certificate, or empty when the record holds an X.509 certificate.
    virtual AttributeCertificatePtr getAttributesCertificateHolder() const = 0;
    // Whichever of the two the record holds.
    virtual CertificateObjectPtr getExisting() const = 0;
    virtual bool isCertificate() const = 0;
    virtual std::optional<Bytes> getOriginalBytes() const = 0;
};

class Certificate : public db::AbstractEntity {
public:
    ~Certificate() override;
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // ---- stored fields
    const std::optional<std::string>& getSubject() const { return subject_; }
    void setSubject(std::optional<std::string> v) { subject_ = std::move(v); }
    const std::optional<std::int64_t>& getOptimisticLockingVersion() const {
        return optimisticLockingVersion_;
    }
    void setOptimisticLockingVersion(std::optional<std::int64_t> v) { optimisticLockingVersion_ = v; }
    const std::optional<std::string>& getIssuer() const { return issuer_; }
    void setIssuer(std::optional<std::string> v) { issuer_ = std::move(v); }
    const std::optional<std::string>& getSerialNo() const { return serialNo_; }
    void setSerialNo(std::optional<std::string> v) { serialNo_ = std::move(v); }
    const std::optional<std::string>& getSignature() const { return signature_; }
    void setSignature(std::optional<std::string> v) { signature_ = std::move(v); }
    const std::optional<std::string>& getVersion() const { return version_; }
    void setVersion(std::optional<std::string> v) { version_ = std::move(v); }
    const std::optional<std::string>& getUniqueECUID() const { return uniqueECUID_; }
    void setUniqueECUID(std::optional<std::string> v) { uniqueECUID_ = std::move(v); }
    const std::optional<std::string>& getSpecialECU() const { return specialECU_; }
    void setSpecialECU(std::optional<std::string> v) { specialECU_ = std::move(v); }
    const std::optional<std::string>& getSubjectPublicKey() const { return subjectPublicKey_; }
    void setSubjectPublicKey(std::optional<std::string> v) { subjectPublicKey_ = std::move(v); }
    const std::optional<std::string>& getBaseCertificateID() const { return baseCertificateID_; }
    void setBaseCertificateID(std::optional<std::string> v) { baseCertificateID_ = std::move(v); }
    // Trimmed (characters up to the blank removed at both ends); absent stays absent.
    std::optional<std::string> getSubjectKeyIdentifier() const;
    void setSubjectKeyIdentifier(std::optional<std::string> v) { subjectKeyIdentifier_ = std::move(v); }
    // Key-usage flags in X.509 bit order; absent when the certificate has no key usage.
    const std::optional<std::vector<bool>>& getKeyUsage() const { return keyUsage_; }
    void setKeyUsage(std::optional<std::vector<bool>> v) { keyUsage_ = std::move(v); }
    const std::optional<std::string>& getBasicConstraints() const { return basicConstraints_; }
    void setBasicConstraints(std::optional<std::string> v) { basicConstraints_ = std::move(v); }
    const std::optional<std::string>& getIssuerSerialNumber() const { return issuerSerialNumber_; }
    void setIssuerSerialNumber(std::optional<std::string> v) { issuerSerialNumber_ = std::move(v); }
    // Trimmed like getSubjectKeyIdentifier.
    std::optional<std::string> getAuthorityKeyIdentifier() const;
    void setAuthorityKeyIdentifier(std::optional<std::string> v) { authorityKeyIdentifier_ = std::move(v); }
    const std::optional<std::string>& getServices() const { return services_; }
    void setServices(std::optional<std::string> v) { services_ = std::move(v); }
    const std::optional<std::string>& getNonce() const { return nonce_; }
    void setNonce(std::optional<std::string> v) { nonce_ = std::move(v); }
    const std::optional<std::string>& getAlgorithmIdentifier() const { return algorithmIdentifier_; }
    void setAlgorithmIdentifier(std::optional<std::string> v) { algorithmIdentifier_ = std::move(v); }
    const std::optional<std::string>& getProdQualifier() const { return prodQualifier_; }
    void setProdQualifier(std::optional<std::string> v) { prodQualifier_ = std::move(v); }
    const std::optional<std::string>& getTargetSubjectKeyIdentifier() const {
        return targetSubjectKeyIdentifier_;
    }
    void setTargetSubjectKeyIdentifier(std::optional<std::string> v) {
        targetSubjectKeyIdentifier_ = std::move(v);
    }
    virtual std::optional<CertificateType> getType() const { return type_; }
    void setType(std::optional<CertificateType> v) { type_ = v; }
    const std::optional<std::string>& getTargetVIN() const { return targetVIN_; }
    void setTargetVIN(std::optional<std::string> v) { targetVIN_ = std::move(v); }
    const std::optional<std::string>& getUserRole() const { return userRole_; }
    void setUserRole(std::optional<std::string> v) { userRole_ = std::move(v); }
    const std::optional<std::string>& getTargetECU() const { return targetECU_; }
    void setTargetECU(std::optional<std::string> v) { targetECU_ = std::move(v); }
    // PKCS#10 request text of a certificate created as signing request (column f_pkcs10_signature).
    const std::optional<std::string>& getPkcs10() const { return pkcs10_; }
    const std::optional<std::string>& getPkcs10Signature() const { return pkcs10_; }
    void setPkcs10(std::optional<std::string> v) { pkcs10_ = std::move(v); }
    virtual std::optional<CertificateState> getState() const { return state_; }
    void setState(std::optional<CertificateState> v) { state_ = v; }
    const std::optional<CertificatePKIState>& getPkiState() const { return pkiState_; }
    void setPkiState(std::optional<CertificatePKIState> v) { pkiState_ = v; }
    const std::optional<DateTime>& getValidFrom() const { return validFrom_; }
    void setValidFrom(std::optional<DateTime> v) { validFrom_ = v; }
    const std::optional<DateTime>& getValidTo() const { return validTo_; }
    void setValidTo(std::optional<DateTime> v) { validTo_ = v; }
    // The owner, while something else holds it: the user owns its certificates, so the
    // certificate must not own the user (that cycle would keep every loaded store alive).
    UserPtr getUser() const { return user_.lock(); }
    void setUser(const UserPtr& v) { user_ = v; }
    // The owner's id as last read from the store; kept for a row written after its owner is gone.
    const std::optional<std::string>& getStoredUserId() const { return storedUserId_; }
    void setStoredUserId(std::optional<std::string> id) { storedUserId_ = std::move(id); }
    // The held owner's id, else the stored one: what the row's f_user_id holds.
    std::optional<std::string> getUserId() const {
        const auto owner = getUser();
        return owner ? owner->getEntityId() : storedUserId_;
    }
    // Never absent: the empty text when no ZK number is set.
    std::string getZkNo() const { return zkNo_.value_or(std::string()); }
    const std::optional<std::string>& getStoredZkNo() const { return zkNo_; }
    void setZkNo(std::optional<std::string> v) { zkNo_ = std::move(v); }
    virtual std::optional<std::string> getEcuPackageTs() const { return ecuPackageTs_; }
    const std::optional<std::string>& getStoredEcuPackageTs() const { return ecuPackageTs_; }
    void setEcuPackageTs(std::optional<std::string> v) { ecuPackageTs_ = std::move(v); }
    const std::optional<std::string>& getLinkCertTs() const { return linkCertTs_; }
    void setLinkCertTs(std::optional<std::string> v) { linkCertTs_ = std::move(v); }
    const std::optional<std::string>& getEnrollmentId() const { return enrollmentId_; }
    void setEnrollmentId(std::optional<std::string> v) { enrollmentId_ = std::move(v); }
    // Without "-" separators.
    const std::optional<std::string>& getTargetPublicKey() const { return targetPublicKey_; }
    void setTargetPublicKey(std::optional<std::string> v) { targetPublicKey_ = std::move(v); }

    // ---- relations
    // The issuing certificate, or empty for a tree root (or when the parent is no longer held).
    CertificatePtr getParent() const { return parent_.lock(); }
    // Stores the parent and sets issuerSerialNumber: empty for no parent, the grandparent's
    // serial number for an enhanced-rights certificate, else the parent's. The type must be
    // set first; throws crypto::AbsentValueError when it is not, or when an enhanced-rights
    // certificate's parent has no parent (the parent stays set).
    void setParent(const CertificatePtr& parent);
    // Children in list order; created empty (or by the loader) on first access.
    std::vector<CertificatePtr>& getChildren();
    void setChildren(std::vector<CertificatePtr> children) { children_ = std::move(children); }
    // Whether the children list has been created or loaded.
    bool childrenLoaded() const { return children_.has_value(); }
    // Lazy loading of children by the persistence layer: run on the first getChildren().
    void setChildrenLoader(std::function<std::vector<CertificatePtr>(const Certificate&)> loader) {
        childrenLoader_ = std::move(loader);
    }
    using ManifestDataPtr = std::shared_ptr<ManifestDataEntity>;
    std::vector<ManifestDataPtr>& getManifestDataList();
    void setManifestDataList(std::vector<ManifestDataPtr> list) { manifestDataList_ = std::move(list); }
    void setManifestDataLoader(std::function<std::vector<ManifestDataPtr>(const Certificate&)> loader) {
        manifestDataLoader_ = std::move(loader);
    }
    using EtmRrpPtr = std::shared_ptr<ETMRootReplacementPackage>;
    std::vector<EtmRrpPtr>& getEtmRootReplacementPackageList();
    bool etmRootReplacementPackagesLoaded() const { return etmRootReplacementPackageList_.has_value(); }
    void setEtmRootReplacementPackageList(std::vector<EtmRrpPtr> list) {
        etmRootReplacementPackageList_ = std::move(list);
    }
    void setEtmRootReplacementPackageLoader(
        std::function<std::vector<EtmRrpPtr>(const Certificate&)> loader) {
        etmRrpLoader_ = std::move(loader);
    }

    // ---- display-only fields (never stored; rebuilt by initializeTransients and the listings)
    const std::optional<std::int32_t>& getValidityStrength() const { return validityStrength_; }
    void setValidityStrength(std::optional<std::int32_t> v) { validityStrength_ = v; }
    const std::optional<std::string>& getKeyUsageText() const { return keyUsageText_; }
    void setKeyUsageText(std::optional<std::string> v) { keyUsageText_ = std::move(v); }
    const std::optional<std::string>& getBasicConstraintsText() const { return basicConstraintsText_; }
    void setBasicConstraintsText(std::optional<std::string> v) { basicConstraintsText_ = std::move(v); }
    virtual bool hasChildren() const { return hasChildren_; }
    bool isHasChildren() const { return hasChildren(); }
    void setHasChildren(bool v) { hasChildren_ = v; }
    const std::optional<std::string>& getParentId() const { return parentId_; }
    void setParentId(std::optional<std::string> v) { parentId_ = std::move(v); }
    const std::optional<std::string>& getValidityStrengthColor() const { return validityStrengthColor_; }
    void setValidityStrengthColor(std::optional<std::string> v) { validityStrengthColor_ = std::move(v); }
    bool isIgnoreBeforeTime() const { return ignoreBeforeTime_; }
    void setIgnoreBeforeTime(bool v) { ignoreBeforeTime_ = v; }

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

    // Bytes read from the raw data by the certificate parser; absent without raw data.
    std::optional<Bytes> getAuthorityKeyIdentifierRaw() const;
    std::optional<Bytes> getSubjectKeyIdentifierRaw() const;
    std::optional<Bytes> getSubjectPublicKeyRaw() const;
    std::optional<Bytes> getSignatureRaw() const;
    std::optional<Bytes> getNonceRaw() const;
    std::optional<Bytes> getPKIRoleRaw() const;
    std::optional<Bytes> getProdQualifierRaw() const;
    std::optional<Bytes> getSpecialEcuRaw() const;
    std::optional<Bytes> getUserRolesRaw() const;
    // From the stored hex text; empty when absent.
    Bytes getTargetSubjectKeyIdentifierRaw() const;

    // ---- filling
    // Refill every certificate field from an X.509 or attribute certificate.
    void update(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes);
    void update(const AttributeCertificatePtr& attributeHolder, const std::optional<Bytes>& originalBytes);
    virtual void updateCSR(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes);
    virtual void updateCSR(const AttributeCertificatePtr& attributeHolder,
                           const std::optional<Bytes>& originalBytes);
    // DER of an attribute certificate; absent (after a diagnostic record) when it cannot be encoded.
    static std::optional<Bytes> getBytesFromAttributeCertificate(
        const AttributeCertificatePtr& attributeHolder, const ModelLog& log);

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
    // Colour from the validity strength; the two lower bounds come from the user's settings.
    virtual void setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue);

    // Run by the persistence layer after every load.
    void initializeTransients();
    void initHasChildren();

    static std::string extractKeyUsageText(const std::optional<std::vector<bool>>& keyUsage);
    static std::vector<std::string> extractKeyUsageTextForFiltering(
        const std::optional<std::vector<bool>>& keyUsage);
    static std::string extractBasicConstrants(const std::optional<std::string>& basicConstraints);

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

    // The same record in every interface version.
    Certificate* toVersion(std::int32_t) { return this; }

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
    Certificate(const std::string& publicKey, const CertificateSignRequest& request, const UserPtr& user,
                ModelLog log);
    Certificate(const std::string& publicKey, const CertificateSignRequest& request,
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
    void fillFromRequest(const std::string& publicKey, const CertificateSignRequest& request,
                         const UserPtr& user);
    void fillSharedFields(const crypto::CertificateObject* object);

    std::optional<std::string> subject_;
    std::optional<std::int64_t> optimisticLockingVersion_;
    std::optional<std::string> issuer_;
    std::optional<std::string> serialNo_;
    std::optional<std::string> signature_;
    std::optional<std::string> version_;
    std::optional<std::string> uniqueECUID_;
    std::optional<std::string> specialECU_;
    std::optional<std::string> subjectPublicKey_;
    std::optional<std::string> baseCertificateID_;
    std::optional<std::string> subjectKeyIdentifier_;
    std::optional<std::vector<bool>> keyUsage_;
    std::optional<std::string> basicConstraints_;
    std::optional<std::string> issuerSerialNumber_;
    std::optional<std::string> authorityKeyIdentifier_;
    std::optional<std::string> services_;
    std::optional<std::string> nonce_;
    std::optional<std::string> algorithmIdentifier_;
    std::optional<std::string> prodQualifier_;
    std::optional<std::string> targetSubjectKeyIdentifier_;
    std::weak_ptr<Certificate> parent_;
    std::optional<std::vector<CertificatePtr>> children_;
    std::optional<std::vector<EtmRrpPtr>> etmRootReplacementPackageList_;
    std::optional<CertificateType> type_;
    std::optional<std::string> targetVIN_;
    std::optional<std::string> userRole_;
    std::optional<std::string> targetECU_;
    std::optional<std::string> pkcs10_;
    std::optional<CertificateState> state_;
    std::optional<CertificatePKIState> pkiState_;
    std::optional<DateTime> validFrom_;
    std::optional<DateTime> validTo_;
    std::optional<std::int32_t> validityStrength_;
    std::optional<std::string> keyUsageText_;
    std::optional<std::string> basicConstraintsText_;
    bool hasChildren_ = false;
    std::optional<std::string> parentId_;
    std::optional<std::string> validityStrengthColor_;
    std::weak_ptr<CertificateOwner> user_;
    std::optional<std::string> storedUserId_;
    std::optional<std::string> zkNo_;
    std::optional<std::string> ecuPackageTs_;
    std::optional<std::string> linkCertTs_;
    std::optional<std::vector<ManifestDataPtr>> manifestDataList_;
    std::optional<std::string> enrollmentId_;
    bool ignoreBeforeTime_ = false;
    std::optional<std::string> targetPublicKey_;

    bool loadedFromStore_ = false;
    ModelLog log_;
    X509Ptr pendingX509_;
    AttributeCertificatePtr pendingAttribute_;
    AttributeCertificatePtr pendingRequestAttribute_;
    std::optional<Bytes> pendingBytes_;
    std::function<std::vector<CertificatePtr>(const Certificate&)> childrenLoader_;
    std::function<std::vector<ManifestDataPtr>(const Certificate&)> manifestDataLoader_;
    std::function<std::vector<EtmRrpPtr>(const Certificate&)> etmRrpLoader_;
};

// The DER bytes of one X.509 or attribute certificate, parsed on demand. The bytes are the
// source of truth; the parsed objects are caches.
//
// Stored form (column f_data), see serialize():
//   "MCD" 0x01 | kind (0x01 X.509, 0x02 attribute certificate) | 4-byte big-endian length | DER
class CertificateData : public RawData {
public:
    CertificateData() = default;
    // Bytes of an X.509 certificate when isCertificate is set, else of an attribute certificate.
    CertificateData(Bytes bytes, bool isCertificate);
    // From parsed objects (either may be empty); the attribute certificate's DER is kept.
    CertificateData(X509Ptr cert, AttributeCertificatePtr attributesCertificateHolder, ModelLog log);

    // Where the records of bytes that do not parse go; its certificate gives it its own.
    void setModelLog(ModelLog log) { log_ = log; }

    X509Ptr getCert() const override;
    AttributeCertificatePtr getAttributesCertificateHolder() const override;
    CertificateObjectPtr getExisting() const override;
    bool isCertificate() const override;
    std::optional<Bytes> getOriginalBytes() const override;

    const std::optional<Bytes>& getCertificateBytes() const { return certificateBytes_; }
    const std::optional<Bytes>& getHolderBytes() const { return holderBytes_; }

    Bytes serialize() const;
    // Throws std::invalid_argument for bytes not written by serialize().
    static CertificateData deserialize(const Bytes& stored);

    // While one lives, the X.509 bytes of the data (when it is a CertificateData) are parsed at
    // the first read only, for a check that reads many fields of one certificate; otherwise each
    // read parses them again and no parsed copy stays in memory with the record.
    class ParsedOnce {
    public:
        explicit ParsedOnce(const RawData* data);
        ~ParsedOnce();
        ParsedOnce(const ParsedOnce&) = delete;
        ParsedOnce& operator=(const ParsedOnce&) = delete;

    private:
        const CertificateData* data_ = nullptr;
    };

private:
    // Belongs to the object it is in: a copy starts without it.
    struct ParsedCache {
        X509Ptr parsed;
        int holders = 0;
        ParsedCache() = default;
        ParsedCache(const ParsedCache&) {}
        ParsedCache& operator=(const ParsedCache&) { return *this; }
    };
    mutable ParsedCache parsed_;
    X509Ptr cert_;
    mutable AttributeCertificatePtr attributesCertificateHolder_;
    std::optional<Bytes> holderBytes_;
    std::optional<Bytes> certificateBytes_;
    ModelLog log_;
};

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
    MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                       const UserPtr& user, ModelLog log);
    MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                       const AttributeCertificatePtr& attributeHolder, const UserPtr& user, ModelLog log);

    static constexpr const char* kDiscriminator = "MervaneCertificate";

    bool isActiveForTesting() const { return activeForTesting_; }
    void setActiveForTesting(bool v) { activeForTesting_ = v; }
    TestingUseCaseType getTestingType() const { return testingType_; }
    void setTestingType(TestingUseCaseType v) { testingType_ = v; }
    const std::shared_ptr<CertificateData>& getCertificateData() const { return certificateData_; }
    void setCertificateData(std::shared_ptr<CertificateData> v);
    void setModelLog(ModelLog log) override;
    const RawData* getRawData() const override { return certificateData_.get(); }
    // The stored status code, or a PKI error text.
    const std::optional<std::string>& getStoredStatus() const { return status_; }
    void setStatus(std::optional<std::string> v) { status_ = std::move(v); }
    // The label of the status code, or the stored text itself.
    std::optional<std::string> getStatus() const { return getMappedStatus(status_); }
    static std::optional<std::string> getMappedStatus(const std::optional<std::string>& status);
    const std::optional<bool>& isForVsmSimulation() const { return forVsmSimulation_; }
    void setForVsmSimulation(std::optional<bool> v) { forVsmSimulation_ = v; }
    // Renewal time as decimal milliseconds since 1970-01-01 UTC.
    const std::optional<std::string>& getRenewal() const { return renewal_; }
    void setRenewal(std::optional<std::string> v) { renewal_ = std::move(v); }
    const std::optional<bool>& getPkiKnown() const { return pkiKnown_; }
    void setPkiKnown(std::optional<bool> v) { pkiKnown_ = v; }

    void moveToCertificateStatus();
    void moveToTimeoutStatus();
    void moveToNoPermissionsStatus();
    void moveToPkiErrorStatus(const std::string& errorText);

    static TestingUseCaseType getOppositeTestingType(TestingUseCaseType type);

    void updateCSR(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) override;
    void updateCSR(const AttributeCertificatePtr& attributeHolder,
                   const std::optional<Bytes>& originalBytes) override;
    std::optional<std::string> getEcuPackageTs() const override;
    // With a renewal time the colour follows it instead of the validity strength. Throws
    // std::invalid_argument for a renewal text that is not a decimal number.
    void setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue) override;
    // The same, the renewal time compared with `at`.
    void setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue, DateTime at);
    // End of validity as local date-time text.
    std::optional<std::string> getValidToDateTime() const;
    void writeMembers(common::control::JsonMembers& members, CertificatesView view,
                      const CertificateJsonOptions& options) const override;

protected:
    void fillRawData(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) override;
    void fillRawData(const AttributeCertificatePtr& attributeHolder,
                     const std::optional<Bytes>& originalBytes) override;

private:
    bool activeForTesting_ = false;
    TestingUseCaseType testingType_ = TestingUseCaseType::G;
    std::shared_ptr<CertificateData> certificateData_;
    std::optional<std::string> status_;
    std::optional<bool> forVsmSimulation_;
    std::optional<std::string> renewal_;
    std::optional<bool> pkiKnown_;
};

using MervaneCertificatePtr = std::shared_ptr<MervaneCertificate>;

// Stored form of the key-usage flags (column f_key_usage): 2-byte big-endian flag count, then
// the flags packed eight to a byte, first flag in the most significant bit.
Bytes encodeKeyUsage(const std::vector<bool>& flags);
// Throws std::invalid_argument for bytes not written by encodeKeyUsage.
std::vector<bool> decodeKeyUsage(const Bytes& stored);

}  // namespace mervane::certificates::entity
