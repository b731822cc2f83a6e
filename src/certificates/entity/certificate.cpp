#include "certificates/entity/certificate.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "certificates/entity/certificate_parser.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/manifest_data_entity.hpp"
#include "certificates/entity/time_text.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "crypto/crypto_exception.hpp"

namespace mervane::certificates::entity {

namespace base64 = common::control::base64;
namespace hex = common::control::hex;

namespace {

constexpr const char* kCategory = "Certificate";
constexpr const char* kEtmEcuAlgorithm = "1.3.101.112";
constexpr const char* kClockAlert = "system_clock_is_not_synchronous_with_pki";
constexpr const char* kToleranceKey = "VALIDITY_CHECK_TIME_TOLERANCE";

constexpr std::array<const char*, 9> kKeyUsageNames{
    "Digital signature",       "Non repudiation", "Key encipherment", "Data encipherment", "Key agreement",
    "Key certificate signing", "CRL signing",     "Encipher only",    "Decipher only"};

// Removes characters up to the blank at both ends.
std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return trim(*text);
}

std::string withoutDashes(std::string text) {
    std::erase(text, '-');
    return text;
}

// Decimal 32-bit integer with an optional sign and nothing else.
std::optional<std::int32_t> parseInt32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::string groupedDecimal(const std::string& decimal) {
    // The serial number as the default (English) locale groups it: 1,234,567.
    std::string digits = decimal;
    std::string sign;
    if (!digits.empty() && digits.front() == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[i]);
        const std::size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0) out.push_back(',');
    }
    return sign + out;
}

std::string replacePlaceholder(std::string text, const std::string& value) {
    if (auto at = text.find("{0}"); at != std::string::npos) text.replace(at, 3, value);
    return text;
}

[[noreturn]] void absent(const char* what) {
    throw crypto::AbsentValueError(std::string(what) + " is absent");
}

}  // namespace

// ---- construction

Certificate::Certificate() = default;
Certificate::~Certificate() = default;

CertificateParser Certificate::parser() const { return CertificateParser(log_); }

void Certificate::setModelLog(ModelLog log) { log_ = log; }

Certificate::Certificate(const X509Ptr& certificate, const UserPtr& user, ModelLog log) : log_(log) {
    if (!certificate) absent("certificate");
    std::optional<Bytes> bytes;
    try {
        bytes = certificate_object::encoded(*certificate);
    } catch (const std::exception& error) {
        log_.diagnostic(
            common::control::Level::FINEST, kCategory,
            replacePlaceholder("Failed to get the encoded form of the certificate with serial no: {0}",
                               groupedDecimal(certificate_object::serialNumberDecimal(*certificate))),
            &error);
    }
    // Filling needs the subclass's fillRawData: done by the subclass constructor through
    // update(); see MervaneCertificate. Here only the bytes are worked out.
    pendingX509_ = certificate;
    pendingBytes_ = std::move(bytes);
    user_ = user;
}

Certificate::Certificate(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes,
                         const UserPtr& user, ModelLog log)
    : log_(log) {
    if (!certificate) absent("certificate");
    pendingX509_ = certificate;
    pendingBytes_ = originalBytes;
    user_ = user;
}

Certificate::Certificate(const AttributeCertificatePtr& attributeHolder, const UserPtr& user, ModelLog log)
    : log_(log) {
    if (!attributeHolder) absent("attribute certificate");
    pendingAttribute_ = attributeHolder;
    pendingBytes_ = getBytesFromAttributeCertificate(attributeHolder, log_);
    user_ = user;
}

Certificate::Certificate(const AttributeCertificatePtr& attributeHolder,
                         const std::optional<Bytes>& originalBytes, const UserPtr& user, ModelLog log)
    : log_(log) {
    if (!attributeHolder) absent("attribute certificate");
    pendingAttribute_ = attributeHolder;
    pendingBytes_ = originalBytes;
    user_ = user;
}

Certificate::Certificate(const std::string& publicKey, const CertificateSignRequest& request,
                         const UserPtr& user, ModelLog log)
    : log_(log) {
    fillFromRequest(publicKey, request, user);
}

Certificate::Certificate(const std::string& publicKey, const CertificateSignRequest& request,
                         const AttributeCertificatePtr& attributeHolder, const UserPtr& user, ModelLog log)
    : log_(log) {
    if (!attributeHolder) absent("attribute certificate");
    fillFromRequest(publicKey, request, user);
    pendingRequestAttribute_ = attributeHolder;
}

void Certificate::completeConstruction() {
    // Runs from the concrete class's constructor, when fillRawData can reach the subclass.
    if (pendingX509_) {
        auto certificate = std::move(pendingX509_);
        auto bytes = std::move(pendingBytes_);
        auto user = user_;
        update(certificate, bytes);
        user_ = std::move(user);
    } else if (pendingAttribute_) {
        auto holder = std::move(pendingAttribute_);
        auto bytes = std::move(pendingBytes_);
        auto user = user_;
        update(holder, bytes);
        user_ = std::move(user);
    } else if (pendingRequestAttribute_) {
        auto holder = std::move(pendingRequestAttribute_);
        fillRawData(holder, getBytesFromAttributeCertificate(holder, log_));
        auto issuer = certificate_object::firstIssuerName(*holder);
        if (!issuer) absent("issuer name of the attribute certificate");
        issuer_ = std::move(issuer);
    }
    pendingBytes_.reset();
}

std::optional<Bytes> Certificate::getBytesFromAttributeCertificate(
    const AttributeCertificatePtr& attributeHolder, const ModelLog& log) {
    if (!attributeHolder) absent("attribute certificate");
    try {
        return certificate_object::encoded(*attributeHolder);
    } catch (const std::exception& error) {
        log.diagnostic(common::control::Level::FINEST, kCategory,
                       replacePlaceholder(
                           "Failed to get the encoded form of the attrivute certificate with serial no: {0}",
                           groupedDecimal(certificate_object::serialNumberDecimal(*attributeHolder))),
                       &error);
        return std::nullopt;
    }
}

void Certificate::fillFromRequest(const std::string& publicKey, const CertificateSignRequest& request,
                                  const UserPtr& user) {
    user_ = user;
    userRole_ = request.userRole.value_or("");
    if (!request.certificateType) absent("certificate type");
    type_ = valueFromString(*request.certificateType);
    specialECU_ = request.specialECU.value_or("");
    targetECU_ = request.targetECU.value_or("");
    uniqueECUID_ = request.uniqueECUID.value_or("");
    targetVIN_ = request.targetVIN.value_or("");
    nonce_ = request.nonce ? hex::bytesToHex(base64::decode(*request.nonce)) : std::string();
    services_ = request.services.value_or("");
    validTo_ = request.validTo;
    validFrom_ = systemNow();
    subjectPublicKey_ = publicKey;
    subject_ = "CN=" + request.userId.value_or("null");
    baseCertificateID_ = "";
    issuerSerialNumber_ = "";
    basicConstraints_ = "";
    subjectKeyIdentifier_ = "";
    authorityKeyIdentifier_ = request.authorityKeyIdentifier
                                  ? hex::bytesToHex(base64::decode(*request.authorityKeyIdentifier))
                                  : std::string();
    prodQualifier_ = "";
    algorithmIdentifier_ = request.algorithmIdentifier;
    serialNo_ = "";
    signature_ = "";
    version_ = request.version;
    issuer_ = "";
    state_ = CertificateState::SIGNING_REQUEST;
    targetSubjectKeyIdentifier_ = request.targetSubjectKeyIdentifier.value_or("");
    validityStrengthColor_ = "";
    pkcs10_ = request.signature;
}

// ---- filling

// The fields both certificate kinds fill the same way, in the same order.
void Certificate::fillSharedFields(const crypto::CertificateObject* object) {
    keyUsage_ = CertificateParser::getKeyUsage(object);
    basicConstraints_ = CertificateParser::getBasicConstraints(object);
    subjectKeyIdentifier_ = parser().getSubjectKeyIdentifier(object);
    authorityKeyIdentifier_ = parser().getAuthorityKeyIdentifier(object);
    services_ = parser().getServices(object);
    nonce_ = parser().getNonce(object);
    prodQualifier_ = parser().getProdQualifier(object);
    algorithmIdentifier_ = CertificateParser::getSignAlgorithm(object);
}

void Certificate::update(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) {
    if (!certificate) absent("certificate");
    const crypto::CertificateObject* object = certificate.get();
    fillRawData(certificate, originalBytes);
    validFrom_ = certificate_object::notBefore(*certificate);
    validTo_ = certificate_object::notAfter(*certificate);
    subject_ = certificate_object::subjectName(*certificate);
    targetECU_ = parser().getTargetEcus(object);
    issuer_ = certificate_object::issuerName(*certificate);
    serialNo_ = CertificateParser::getSerialNumber(object);
    targetVIN_ = parser().getTargetVin(object);
    userRole_ = parser().getUserRole(object);
    signature_ = CertificateParser::getSignature(object);
    version_ = CertificateParser::getVersion(object);
    uniqueECUID_ = parser().getUniqueEcuIds(object);
    specialECU_ = parser().getSpecialEcu(object);
    subjectPublicKey_ = CertificateParser::getSubjectPublicKey(object);
    baseCertificateID_ = "";
    fillSharedFields(object);
    state_ = CertificateState::ISSUED;
    type_ = parser().getPKIRole(object);
    // A diagnostic certificate with nonce is a time certificate; pure Ed25519 marks ETM ECUs.
    if (type_ == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE && parser().hasNonce(object)) {
        type_ = CertificateType::TIME_CERTIFICATE;
    } else if (CertificateParser::getSignAlgorithm(object) == kEtmEcuAlgorithm) {
        type_ = CertificateType::ETM_ECU_CERTIFICATE;
    }
    if (!issuerSerialNumber_) issuerSerialNumber_ = "";
    targetSubjectKeyIdentifier_ = parser().getTargetSubjectKeyIdentifier(object);
    targetPublicKey_ = withoutDashes(parser().getTargetPublicKey(object));
}

void Certificate::update(const AttributeCertificatePtr& attributeHolder,
                         const std::optional<Bytes>& originalBytes) {
    if (!attributeHolder) absent("attribute certificate");
    const crypto::CertificateObject* object = attributeHolder.get();
    fillRawData(attributeHolder, originalBytes);
    validFrom_ = certificate_object::notBefore(*attributeHolder);
    validTo_ = certificate_object::notAfter(*attributeHolder);
    targetECU_ = parser().getTargetEcus(object);
    auto issuer = certificate_object::firstIssuerName(*attributeHolder);
    if (!issuer) absent("issuer name of the attribute certificate");
    issuer_ = std::move(issuer);
    serialNo_ = trim(hex::bytesToHex(certificate_object::serialNumber(*attributeHolder)));
    type_ = parser().getPKIRole(object);
    targetVIN_ = parser().getTargetVin(object);
    userRole_ = "";
    signature_ = hex::bytesToHex(certificate_object::signatureValue(*attributeHolder));
    version_ = std::to_string(certificate_object::version(*attributeHolder));
    uniqueECUID_ = parser().getUniqueEcuIds(object);
    specialECU_ = parser().getSpecialEcu(object);
    subjectPublicKey_ = "";
    auto base = certificate_object::holderBaseCertificateSerial(*attributeHolder);
    baseCertificateID_ = base ? hex::bytesToHex(*base) : std::string();
    fillSharedFields(object);
    state_ = CertificateState::ISSUED;
    targetSubjectKeyIdentifier_ = parser().getTargetSubjectKeyIdentifier(object);
    subject_ = isSecOCISCert() ? kSecOcIsSubject : kEnhRightsSubject;
    targetPublicKey_ = withoutDashes(parser().getTargetPublicKey(object));
}

void Certificate::updateCSR(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) {
    update(certificate, originalBytes);
}

void Certificate::updateCSR(const AttributeCertificatePtr& attributeHolder,
                            const std::optional<Bytes>& originalBytes) {
    update(attributeHolder, originalBytes);
}

// ---- accessors that compute

std::optional<std::string> Certificate::getSubjectKeyIdentifier() const {
    return trimmed(subjectKeyIdentifier_);
}
std::optional<std::string> Certificate::getAuthorityKeyIdentifier() const {
    return trimmed(authorityKeyIdentifier_);
}

std::vector<CertificatePtr>& Certificate::getChildren() {
    if (!children_) {
        children_.emplace();
        if (childrenLoader_) *children_ = childrenLoader_(*this);
    }
    return *children_;
}

std::vector<Certificate::ManifestDataPtr>& Certificate::getManifestDataList() {
    if (!manifestDataList_) {
        manifestDataList_.emplace();
        if (manifestDataLoader_) *manifestDataList_ = manifestDataLoader_(*this);
    }
    return *manifestDataList_;
}

std::vector<Certificate::EtmRrpPtr>& Certificate::getEtmRootReplacementPackageList() {
    if (!etmRootReplacementPackageList_) {
        etmRootReplacementPackageList_.emplace();
        if (etmRrpLoader_) *etmRootReplacementPackageList_ = etmRrpLoader_(*this);
    }
    return *etmRootReplacementPackageList_;
}

std::string Certificate::getPKIRole() const {
    auto type = getType();
    return type ? std::string(getText(*type)) : std::string();
}

std::string Certificate::getSignatureBase64() const {
    if (!signature_) return {};
    return base64::encode(hex::hexStringToByteArray(*signature_));
}

Bytes Certificate::getTargetSubjectKeyIdentifierRaw() const {
    if (!targetSubjectKeyIdentifier_) return {};
    return hex::hexStringToByteArray(*targetSubjectKeyIdentifier_);
}

std::optional<std::string> Certificate::getBaseCertificateIdSerialNo() const {
    if (!baseCertificateID_ || baseCertificateID_->empty()) return baseCertificateID_;
    return baseCertificateID_->substr(0, baseCertificateID_->find(' '));
}

namespace {
template <class Read>
auto readRaw(const RawData* raw, Read read) -> std::optional<Bytes> {
    if (!raw) return std::nullopt;
    const CertificateObjectPtr existing = raw->getExisting();
    return read(existing.get());
}
}  // namespace

std::optional<Bytes> Certificate::getAuthorityKeyIdentifierRaw() const {
    return readRaw(getRawData(), [this](const crypto::CertificateObject* o) {
        return parser().getAuthorityKeyIdentifierRaw(o);
    });
}
std::optional<Bytes> Certificate::getSubjectKeyIdentifierRaw() const {
    return readRaw(getRawData(), [this](const crypto::CertificateObject* o) {
        return std::optional<Bytes>(parser().getSubjectKeyIdentifierRaw(o));
    });
}
std::optional<Bytes> Certificate::getSubjectPublicKeyRaw() const {
    return readRaw(getRawData(), [](const crypto::CertificateObject* o) {
        return std::optional<Bytes>(CertificateParser::getSubjectPublicKeyBytes(o));
    });
}
std::optional<Bytes> Certificate::getSignatureRaw() const {
    return readRaw(getRawData(), [](const crypto::CertificateObject* o) {
        return std::optional<Bytes>(CertificateParser::getSignatureRaw(o));
    });
}
std::optional<Bytes> Certificate::getNonceRaw() const {
    return readRaw(getRawData(),
                   [this](const crypto::CertificateObject* o) { return parser().getNonceRaw(o); });
}
std::optional<Bytes> Certificate::getPKIRoleRaw() const {
    return readRaw(getRawData(),
                   [this](const crypto::CertificateObject* o) { return parser().getPKIRoleRaw(o); });
}
std::optional<Bytes> Certificate::getProdQualifierRaw() const {
    return readRaw(getRawData(),
                   [this](const crypto::CertificateObject* o) { return parser().getProdQualifierRaw(o); });
}
std::optional<Bytes> Certificate::getSpecialEcuRaw() const {
    return readRaw(getRawData(),
                   [this](const crypto::CertificateObject* o) { return parser().getSpecialEcuRaw(o); });
}
std::optional<Bytes> Certificate::getUserRolesRaw() const {
    return readRaw(getRawData(),
                   [this](const crypto::CertificateObject* o) { return parser().getUserRoleRaw(o); });
}

// ---- tree

void Certificate::setParent(const CertificatePtr& parent) {
    parent_ = parent;
    if (!parent) {
        issuerSerialNumber_ = "";
        return;
    }
    if (!type_) absent("certificate type");
    if (*type_ == CertificateType::ENHANCED_RIGHTS_CERTIFICATE) {
        // An enhanced-rights certificate hangs below the diagnostic certificate it extends; its
        // issuer is that certificate's issuer.
        CertificatePtr grandParent = parent->getParent();
        if (!grandParent) absent("parent of the diagnostic certificate");
        issuerSerialNumber_ = grandParent->getSerialNo();
    } else {
        issuerSerialNumber_ = parent->getSerialNo();
    }
}

BackendContext Certificate::getBackendContext() const {
    BackendContext context;
    auto take = [&context](const Certificate& from) {
        context = BackendContext{from.getZkNo(), from.getEcuPackageTs().value_or(""),
                                 from.getLinkCertTs().value_or("")};
    };
    CertificatePtr parent = getParent();
    if (isUnderBackend() && parent) {
        if (parent->getType() == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE) {
            CertificatePtr backend = parent->getParent();
            if (!backend) absent("parent of the diagnostic certificate");
            take(*backend);
        } else {
            take(*parent);
        }
    }
    if (getType() == CertificateType::BACKEND_CA_CERTIFICATE) take(*this);
    return context;
}

std::vector<Certificate*> Certificate::flattened() {
    std::vector<Certificate*> out;
    std::vector<Certificate*> pending{this};
    while (!pending.empty()) {
        Certificate* current = pending.back();
        pending.pop_back();
        out.push_back(current);
        auto& children = current->getChildren();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (*it) pending.push_back(it->get());
        }
    }
    return out;
}

// ---- validity

std::string Certificate::validToText() const {
    if (!validTo_) return "null";
    return loadedFromStore_ ? time_text::timestampText(*validTo_) : time_text::dateText(*validTo_);
}

std::optional<ValidityProblem> Certificate::validToBeforeNow(bool ignoreBeforeTime,
                                                             const EntityEnvironment& environment) const {
    if (ignoreBeforeTime) return std::nullopt;
    if (validTo_ && *validTo_ < environment.now())
        return ValidityProblem{ValidityProblem::Kind::Expired, "NotAfter: " + validToText()};
    return std::nullopt;
}

DateTime Certificate::getDateToCheckValidity(bool ignoreBeforeTime,
                                             const EntityEnvironment& environment) const {
    const auto type = getType();
    const bool tolerated = (!ignoreBeforeTime && type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE) ||
                           type == CertificateType::SEC_OC_IS;
    if (!tolerated) return environment.now();

    const auto profile = environment.activeProfile();
    const std::string resource = profile && !profile->empty() ? "application-" + *profile + ".properties"
                                                              : std::string("application.properties");
    const std::optional<std::string> value = environment.loadProperty(resource, kToleranceKey);
    const DateTime nowA = environment.now();
    const DateTime nowB = environment.now();
    const std::optional<std::int32_t> tolerance = value ? parseInt32(*value) : std::nullopt;
    if (!tolerance) {
        const std::string reason =
            value ? "For input string: \"" + *value + "\"" : std::string("Cannot parse null string: null");
        environment.diagnostic(common::control::Level::FINE, kCategory,
                               replacePlaceholder("Invalid value of time tolerance property: {0}", reason));
        return environment.now();
    }
    const DateTime limit = nowB + std::chrono::minutes(*tolerance);
    if (validFrom_ && *validFrom_ > limit) {
        environment.raiseAlert(kClockAlert);
        environment.diagnostic(
            common::control::Level::FINE, kCategory,
            replacePlaceholder(
                "Time difference between notBefore and current date exceeds the tolerance time: {0} minutes",
                *value));
    }
    if (validFrom_ && *validFrom_ > nowA && *validFrom_ < limit) {
        environment.diagnostic(common::control::Level::FINE, kCategory,
                               replacePlaceholder(" Time differs from the central time but still is "
                                                  "within the defined tolerance level of {0} minutes",
                                                  *value));
    }
    return limit;
}

std::optional<ValidityProblem> Certificate::validityProblem(const EntityEnvironment& environment) {
    const DateTime at = getDateToCheckValidity(ignoreBeforeTime_, environment);
    if (auto expired = validToBeforeNow(ignoreBeforeTime_, environment)) return expired;
    if (getState() == CertificateState::SIGNING_REQUEST) return std::nullopt;
    const RawData* raw = getRawData();
    if (!raw) absent("raw data of the certificate");
    if (raw->isCertificate()) {
        X509Ptr certificate = raw->getCert();
        if (!certificate) absent("X.509 certificate");
        using Validity = crypto::X509Certificate::Validity;
        const Validity validity = certificate_object::validityAt(*certificate, environment.now());
        if (validity == Validity::Valid) return std::nullopt;
        return ValidityProblem{validity == Validity::Expired ? ValidityProblem::Kind::Expired
                                                             : ValidityProblem::Kind::NotYetValid,
                               std::string(crypto::describe(validity))};
    }
    AttributeCertificatePtr holder = raw->getAttributesCertificateHolder();
    if (!holder) absent("attribute certificate");
    if (at < certificate_object::notBefore(*holder) || at > certificate_object::notAfter(*holder))
        return ValidityProblem{ValidityProblem::Kind::Expired, "NotAfter: " + validToText()};
    return std::nullopt;
}

void Certificate::checkValidity(const EntityEnvironment& environment) {
    const auto problem = validityProblem(environment);
    if (!problem) return;
    if (problem->kind == ValidityProblem::Kind::NotYetValid)
        throw CertificateNotYetValidException(problem->message);
    throw CertificateExpiredException(problem->message);
}

void Certificate::initializeValidityStrength(DateTime at) {
    if (!validFrom_ || !validTo_) return;
    const std::int64_t now = at.time_since_epoch().count();
    const std::int64_t from = validFrom_->time_since_epoch().count();
    const std::int64_t to = validTo_->time_since_epoch().count();
    if (now > to) {
        validityStrength_ = 0;
        return;
    }
    const double ratio = static_cast<double>((to - now) * 100) / static_cast<double>(to - from);
    if (std::isnan(ratio)) {
        validityStrength_ = 0;
    } else if (ratio >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        validityStrength_ = std::numeric_limits<std::int32_t>::max();
    } else if (ratio <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        validityStrength_ = std::numeric_limits<std::int32_t>::min();
    } else {
        validityStrength_ = static_cast<std::int32_t>(std::trunc(ratio));
    }
}

void Certificate::setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue) {
    // Only the two lower bounds are configurable; 100, 75, 24 and 1 are fixed.
    const std::int64_t s = validityStrength_.value_or(0);
    if (greenMinValue <= s && s <= 100) {
        validityStrengthColor_ = "green";
    } else if (yellowMinValue <= s && s <= 75) {
        validityStrengthColor_ = "yellow";
    } else if (1 <= s && s <= 24) {
        validityStrengthColor_ = "red";
    } else {
        validityStrengthColor_ = "warn";
    }
}

std::string Certificate::extractKeyUsageText(const std::optional<std::vector<bool>>& keyUsage) {
    std::string text;
    if (!keyUsage || keyUsage->empty()) return text;
    for (std::size_t i = 0; i < keyUsage->size() && i < kKeyUsageNames.size(); ++i) {
        if ((*keyUsage)[i]) {
            text += kKeyUsageNames[i];
            text += ", ";
        }
    }
    if (text.size() >= 3) text.resize(text.size() - 2);
    return text;
}

std::vector<std::string> Certificate::extractKeyUsageTextForFiltering(
    const std::optional<std::vector<bool>>& keyUsage) {
    std::vector<std::string> names;
    if (!keyUsage) return names;
    for (std::size_t i = 0; i < keyUsage->size() && i < kKeyUsageNames.size(); ++i) {
        if ((*keyUsage)[i]) names.emplace_back(kKeyUsageNames[i]);
    }
    return names;
}

std::string Certificate::extractBasicConstrants(const std::optional<std::string>& basicConstraints) {
    if (!basicConstraints) return {};
    const auto n = parseInt32(*basicConstraints);
    if (!n || *n < 0) return {};
    if (*n == std::numeric_limits<std::int32_t>::max()) return "CA: TRUE, Path Length: No Limit";
    return "CA: TRUE, Path Length: " + std::to_string(*n);
}

void Certificate::initializeTransients() {
    initializeValidityStrength(systemNow());
    keyUsageText_ = extractKeyUsageText(keyUsage_);
    basicConstraintsText_ = extractBasicConstrants(basicConstraints_);
    CertificatePtr parent = getParent();
    parentId_ = parent ? parent->getEntityId() : std::nullopt;
    loadedFromStore_ = true;
}

void Certificate::initHasChildren() { hasChildren_ = !getChildren().empty(); }

// ---- comparison

bool Certificate::identicalWithDifference(const Certificate& certificate) const {
    const auto otherSignature = certificate.getSignature();
    if (!otherSignature) absent("signature of the compared certificate");
    if (otherSignature == signature_) return certificate.getSubjectPublicKey() != subjectPublicKey_;

    const bool sameContent =
        certificate.getSubject() == subject_ &&
        certificate.getAuthorityKeyIdentifier() == authorityKeyIdentifier_ &&
        certificate.getBasicConstraints() == basicConstraints_ && certificate.getIssuer() == issuer_ &&
        certificate.getAlgorithmIdentifier() == algorithmIdentifier_ &&
        certificate.getKeyUsageText() == keyUsageText_ && certificate.getNonce() == nonce_ &&
        certificate.getType() == type_ && certificate.getProdQualifier() == prodQualifier_ &&
        certificate.getServices() == services_ && certificate.getSpecialECU() == specialECU_ &&
        certificate.getTargetECU() == targetECU_ && certificate.getTargetVIN() == targetVIN_ &&
        certificate.getUniqueECUID() == uniqueECUID_ && certificate.getUserRole() == userRole_ &&
        certificate.getTargetSubjectKeyIdentifier() == targetSubjectKeyIdentifier_;
    if (!sameContent) return false;

    if (certificate.getValidFrom() != validFrom_ || certificate.getValidTo() != validTo_ ||
        certificate.getSubjectPublicKey() != subjectPublicKey_ || certificate.getSerialNo() != serialNo_) {
        return true;
    }
    return certificate.getSubjectKeyIdentifier() != subjectKeyIdentifier_;
}

// ---- predicates

bool Certificate::isLink() const {
    const auto type = getType();
    return type == CertificateType::ROOT_CA_LINK_CERTIFICATE ||
           type == CertificateType::BACKEND_CA_LINK_CERTIFICATE;
}

bool Certificate::isUnderBackend() const {
    const auto type = getType();
    return type != CertificateType::ROOT_CA_CERTIFICATE && type != CertificateType::BACKEND_CA_CERTIFICATE &&
           type != CertificateType::ROOT_CA_LINK_CERTIFICATE;
}

bool Certificate::isVsmEcu() const {
    return getType() == CertificateType::ECU_CERTIFICATE && specialECU_ == "1";
}
bool Certificate::isNonVsmEcu() const {
    return getType() == CertificateType::ECU_CERTIFICATE && specialECU_ != "1";
}
bool Certificate::isEnhancedRights() const {
    return getType() == CertificateType::ENHANCED_RIGHTS_CERTIFICATE;
}

bool Certificate::isSecOCISCert() const {
    if (subject_ == kSecOcIsSubject) return true;
    if (getType() != CertificateType::ENHANCED_RIGHTS_CERTIFICATE) return false;
    const RawData* raw = getRawData();
    if (!raw) return false;
    AttributeCertificatePtr holder = raw->getAttributesCertificateHolder();
    if (!holder) return false;
    return parser().containsTargetSubjectKeyIdentifier(holder.get());
}

void Certificate::setBaseCertificateIDForEnh() {
    if (getType() != CertificateType::ENHANCED_RIGHTS_CERTIFICATE && !isSecOCISCert()) return;
    CertificatePtr parent = getParent();
    if (!parent) absent("parent certificate");
    baseCertificateID_ = parent->getSerialNo().value_or("") + " " + parent->getSubject().value_or("");
}

// ---- key-usage column form

Bytes encodeKeyUsage(const std::vector<bool>& flags) {
    if (flags.size() > 0xFFFF) throw std::invalid_argument("too many key-usage flags");
    Bytes out{static_cast<std::uint8_t>(flags.size() >> 8), static_cast<std::uint8_t>(flags.size() & 0xFF)};
    out.resize(2 + (flags.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) out[2 + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

std::vector<bool> decodeKeyUsage(const Bytes& stored) {
    if (stored.size() < 2) throw std::invalid_argument("stored key usage too short");
    const std::size_t count = (std::size_t{stored[0]} << 8) | stored[1];
    if (stored.size() != 2 + (count + 7) / 8)
        throw std::invalid_argument("stored key usage has a wrong length");
    std::vector<bool> flags(count);
    for (std::size_t i = 0; i < count; ++i) flags[i] = (stored[2 + i / 8] & (0x80 >> (i % 8))) != 0;
    return flags;
}

}  // namespace mervane::certificates::entity
