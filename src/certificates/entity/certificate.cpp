#include "certificates/entity/certificate.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "certificates/entity/certificate_parser.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/manifest_data_entity.hpp"
#include "certificates/entity/time_text.hpp"
#include "common/control/ascii.hpp"
#include "common/control/base64.hpp"
#include "common/control/decimal.hpp"
#include "common/control/hex.hpp"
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

// A stored key identifier without the characters up to the blank at both ends.
std::optional<std::string> trimmedKey(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string(common::control::ascii::trimUpToSpace(*text));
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

// The fields of a record created as signing request.
void fillFromRequest(Certificate& c, const std::string& publicKey, const CertificateSignRequest& request,
                     DateTime createdAt, const UserPtr& user) {
    c.setUser(user);
    c.extensions.userRole = request.userRole.value_or("");
    if (!request.certificateType) absent("certificate type");
    c.store.storedType = valueFromString(*request.certificateType);
    c.extensions.specialECU = request.specialECU.value_or("");
    c.extensions.targetECU = request.targetECU.value_or("");
    c.extensions.uniqueECUID = request.uniqueECUID.value_or("");
    c.extensions.targetVIN = request.targetVIN.value_or("");
    c.extensions.nonce = request.nonce ? hex::bytesToHex(base64::decode(*request.nonce)) : std::string();
    c.extensions.services = request.services.value_or("");
    c.x509.validTo = request.validTo;
    c.x509.validFrom = createdAt;
    c.x509.subjectPublicKey = publicKey;
    c.x509.subject = "CN=" + request.userId.value_or("null");
    c.x509.baseCertificateID = "";
    c.store.issuerSerialNumber = "";
    c.x509.basicConstraints = "";
    c.x509.storedSubjectKeyIdentifier = "";
    c.x509.storedAuthorityKeyIdentifier =
        request.authorityKeyIdentifier ? hex::bytesToHex(base64::decode(*request.authorityKeyIdentifier))
                                       : std::string();
    c.extensions.prodQualifier = "";
    c.x509.algorithmIdentifier = request.algorithmIdentifier;
    c.x509.serialNo = "";
    c.x509.signature = "";
    c.x509.version = request.version;
    c.x509.issuer = "";
    c.store.storedState = CertificateState::SIGNING_REQUEST;
    c.extensions.targetSubjectKeyIdentifier = request.targetSubjectKeyIdentifier.value_or("");
    c.display.validityStrengthColor = "";
    c.store.pkcs10 = request.signature;
}

// The fields both certificate kinds fill the same way, in the same order.
void fillSharedFields(Certificate& c, const CertificateParser& parser,
                      const crypto::CertificateObject* object) {
    c.x509.keyUsage = CertificateParser::getKeyUsage(object);
    c.x509.basicConstraints = CertificateParser::getBasicConstraints(object);
    c.x509.storedSubjectKeyIdentifier = parser.getSubjectKeyIdentifier(object);
    c.x509.storedAuthorityKeyIdentifier = parser.getAuthorityKeyIdentifier(object);
    c.extensions.services = parser.getServices(object);
    c.extensions.nonce = parser.getNonce(object);
    c.extensions.prodQualifier = parser.getProdQualifier(object);
    c.x509.algorithmIdentifier = CertificateParser::getSignAlgorithm(object);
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
                         DateTime createdAt, const UserPtr& user, ModelLog log)
    : log_(log) {
    fillFromRequest(*this, publicKey, request, createdAt, user);
}

Certificate::Certificate(const std::string& publicKey, const CertificateSignRequest& request,
                         DateTime createdAt, const AttributeCertificatePtr& attributeHolder,
                         const UserPtr& user, ModelLog log)
    : log_(log) {
    if (!attributeHolder) absent("attribute certificate");
    fillFromRequest(*this, publicKey, request, createdAt, user);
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
        x509.issuer = std::move(issuer);
    }
    pendingBytes_.reset();
}

std::optional<Bytes> getBytesFromAttributeCertificate(const AttributeCertificatePtr& attributeHolder,
                                                      const ModelLog& log) {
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

// ---- filling

void Certificate::update(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) {
    if (!certificate) absent("certificate");
    const crypto::CertificateObject* object = certificate.get();
    fillRawData(certificate, originalBytes);
    x509.validFrom = certificate_object::notBefore(*certificate);
    x509.validTo = certificate_object::notAfter(*certificate);
    x509.subject = certificate_object::subjectName(*certificate);
    extensions.targetECU = parser().getTargetEcus(object);
    x509.issuer = certificate_object::issuerName(*certificate);
    x509.serialNo = CertificateParser::getSerialNumber(object);
    extensions.targetVIN = parser().getTargetVin(object);
    extensions.userRole = parser().getUserRole(object);
    x509.signature = CertificateParser::getSignature(object);
    x509.version = CertificateParser::getVersion(object);
    extensions.uniqueECUID = parser().getUniqueEcuIds(object);
    extensions.specialECU = parser().getSpecialEcu(object);
    x509.subjectPublicKey = CertificateParser::getSubjectPublicKey(object);
    x509.baseCertificateID = "";
    fillSharedFields(*this, parser(), object);
    store.storedState = CertificateState::ISSUED;
    store.storedType = parser().getPKIRole(object);
    // A diagnostic certificate with nonce is a time certificate; pure Ed25519 marks ETM ECUs.
    if (store.storedType == CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE &&
        parser().hasNonce(object)) {
        store.storedType = CertificateType::TIME_CERTIFICATE;
    } else if (CertificateParser::getSignAlgorithm(object) == kEtmEcuAlgorithm) {
        store.storedType = CertificateType::ETM_ECU_CERTIFICATE;
    }
    if (!store.issuerSerialNumber) store.issuerSerialNumber = "";
    extensions.targetSubjectKeyIdentifier = parser().getTargetSubjectKeyIdentifier(object);
    extensions.targetPublicKey = common::control::hex::withoutDashes(parser().getTargetPublicKey(object));
}

void Certificate::update(const AttributeCertificatePtr& attributeHolder,
                         const std::optional<Bytes>& originalBytes) {
    if (!attributeHolder) absent("attribute certificate");
    const crypto::CertificateObject* object = attributeHolder.get();
    fillRawData(attributeHolder, originalBytes);
    x509.validFrom = certificate_object::notBefore(*attributeHolder);
    x509.validTo = certificate_object::notAfter(*attributeHolder);
    extensions.targetECU = parser().getTargetEcus(object);
    auto issuer = certificate_object::firstIssuerName(*attributeHolder);
    if (!issuer) absent("issuer name of the attribute certificate");
    x509.issuer = std::move(issuer);
    x509.serialNo = hex::bytesToHex(certificate_object::serialNumber(*attributeHolder));
    store.storedType = parser().getPKIRole(object);
    extensions.targetVIN = parser().getTargetVin(object);
    extensions.userRole = "";
    x509.signature = hex::bytesToHex(certificate_object::signatureValue(*attributeHolder));
    x509.version = std::to_string(certificate_object::version(*attributeHolder));
    extensions.uniqueECUID = parser().getUniqueEcuIds(object);
    extensions.specialECU = parser().getSpecialEcu(object);
    x509.subjectPublicKey = "";
    auto base = certificate_object::holderBaseCertificateSerial(*attributeHolder);
    x509.baseCertificateID = base ? hex::bytesToHex(*base) : std::string();
    fillSharedFields(*this, parser(), object);
    store.storedState = CertificateState::ISSUED;
    extensions.targetSubjectKeyIdentifier = parser().getTargetSubjectKeyIdentifier(object);
    x509.subject = isSecOCISCert() ? kSecOcIsSubject : kEnhRightsSubject;
    extensions.targetPublicKey = common::control::hex::withoutDashes(parser().getTargetPublicKey(object));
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
    return trimmedKey(x509.storedSubjectKeyIdentifier);
}
std::optional<std::string> Certificate::getAuthorityKeyIdentifier() const {
    return trimmedKey(x509.storedAuthorityKeyIdentifier);
}

std::string Certificate::getPKIRole() const {
    auto type = getType();
    return type ? std::string(getText(*type)) : std::string();
}

std::string Certificate::getSignatureBase64() const {
    if (!x509.signature) return {};
    return base64::encode(hex::hexToBytesUnchecked(*x509.signature));
}

std::optional<std::string> Certificate::getBaseCertificateIdSerialNo() const {
    if (!x509.baseCertificateID || x509.baseCertificateID->empty()) return x509.baseCertificateID;
    return x509.baseCertificateID->substr(0, x509.baseCertificateID->find(' '));
}

namespace raw_fields {

namespace {
template <class Read>
auto readRaw(const Certificate& certificate, Read read) -> std::optional<Bytes> {
    const RawData* raw = certificate.getRawData();
    if (!raw) return std::nullopt;
    const CertificateObjectPtr existing = raw->getExisting();
    return read(existing.get());
}
CertificateParser parser(const Certificate& certificate) { return CertificateParser(certificate.modelLog()); }
}  // namespace

std::optional<Bytes> authorityKeyIdentifier(const Certificate& c) {
    return readRaw(
        c, [&c](const crypto::CertificateObject* o) { return parser(c).getAuthorityKeyIdentifierRaw(o); });
}
std::optional<Bytes> subjectKeyIdentifier(const Certificate& c) {
    return readRaw(c, [&c](const crypto::CertificateObject* o) {
        return std::optional<Bytes>(parser(c).getSubjectKeyIdentifierRaw(o));
    });
}
std::optional<Bytes> subjectPublicKey(const Certificate& c) {
    return readRaw(c, [](const crypto::CertificateObject* o) {
        return std::optional<Bytes>(CertificateParser::getSubjectPublicKeyBytes(o));
    });
}
std::optional<Bytes> signature(const Certificate& c) {
    return readRaw(c, [](const crypto::CertificateObject* o) {
        return std::optional<Bytes>(CertificateParser::getSignatureRaw(o));
    });
}
std::optional<Bytes> nonce(const Certificate& c) {
    return readRaw(c, [&c](const crypto::CertificateObject* o) { return parser(c).getNonceRaw(o); });
}
std::optional<Bytes> pkiRole(const Certificate& c) {
    return readRaw(c, [&c](const crypto::CertificateObject* o) { return parser(c).getPKIRoleRaw(o); });
}
std::optional<Bytes> prodQualifier(const Certificate& c) {
    return readRaw(c, [&c](const crypto::CertificateObject* o) { return parser(c).getProdQualifierRaw(o); });
}
std::optional<Bytes> specialEcu(const Certificate& c) {
    return readRaw(c, [&c](const crypto::CertificateObject* o) { return parser(c).getSpecialEcuRaw(o); });
}
std::optional<Bytes> userRoles(const Certificate& c) {
    return readRaw(c, [&c](const crypto::CertificateObject* o) { return parser(c).getUserRoleRaw(o); });
}
Bytes targetSubjectKeyIdentifier(const Certificate& c) {
    if (!c.extensions.targetSubjectKeyIdentifier) return {};
    return hex::hexToBytesUnchecked(*c.extensions.targetSubjectKeyIdentifier);
}

}  // namespace raw_fields

// ---- tree

void Certificate::setParent(const CertificatePtr& parent) {
    parent_ = parent;
    if (!parent) {
        store.issuerSerialNumber = "";
        return;
    }
    if (!store.storedType) absent("certificate type");
    if (*store.storedType == CertificateType::ENHANCED_RIGHTS_CERTIFICATE) {
        // An enhanced-rights certificate hangs below the diagnostic certificate it extends; its
        // issuer is that certificate's issuer.
        CertificatePtr grandParent = parent->getParent();
        if (!grandParent) absent("parent of the diagnostic certificate");
        store.issuerSerialNumber = grandParent->x509.serialNo;
    } else {
        store.issuerSerialNumber = parent->x509.serialNo;
    }
}

BackendContext Certificate::getBackendContext() const {
    BackendContext context;
    auto take = [&context](const Certificate& from) {
        context = BackendContext{from.getZkNo(), from.getEcuPackageTs().value_or(""),
                                 from.extensions.linkCertTs.value_or("")};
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
    if (!x509.validTo) return "null";
    return loadedFromStore_ ? time_text::timestampText(*x509.validTo) : time_text::dateText(*x509.validTo);
}

std::optional<ValidityProblem> Certificate::validToBeforeNow(bool ignoreBeforeTime,
                                                             const EntityEnvironment& environment) const {
    if (ignoreBeforeTime) return std::nullopt;
    if (x509.validTo && *x509.validTo < environment.now())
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
    const std::optional<std::int32_t> tolerance =
        value ? common::control::decimal::parse<std::int32_t>(*value) : std::nullopt;
    if (!tolerance) {
        const std::string reason = value ? common::control::decimal::forInputString(*value)
                                         : std::string("Cannot parse null string: null");
        environment.diagnostic(common::control::Level::FINE, kCategory,
                               replacePlaceholder("Invalid value of time tolerance property: {0}", reason));
        return environment.now();
    }
    const DateTime limit = nowB + std::chrono::minutes(*tolerance);
    if (x509.validFrom && *x509.validFrom > limit) {
        environment.raiseAlert(kClockAlert);
        environment.diagnostic(
            common::control::Level::FINE, kCategory,
            replacePlaceholder(
                "Time difference between notBefore and current date exceeds the tolerance time: {0} minutes",
                *value));
    }
    if (x509.validFrom && *x509.validFrom > nowA && *x509.validFrom < limit) {
        environment.diagnostic(common::control::Level::FINE, kCategory,
                               replacePlaceholder(" Time differs from the central time but still is "
                                                  "within the defined tolerance level of {0} minutes",
                                                  *value));
    }
    return limit;
}

std::optional<ValidityProblem> Certificate::validityProblem(const EntityEnvironment& environment) {
    const DateTime at = getDateToCheckValidity(ignoreBeforeTime, environment);
    if (auto expired = validToBeforeNow(ignoreBeforeTime, environment)) return expired;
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
    if (!x509.validFrom || !x509.validTo) return;
    const std::int64_t now = at.time_since_epoch().count();
    const std::int64_t from = x509.validFrom->time_since_epoch().count();
    const std::int64_t to = x509.validTo->time_since_epoch().count();
    if (now > to) {
        display.validityStrength = 0;
        return;
    }
    const double ratio = static_cast<double>((to - now) * 100) / static_cast<double>(to - from);
    if (std::isnan(ratio)) {
        display.validityStrength = 0;
    } else if (ratio >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        display.validityStrength = std::numeric_limits<std::int32_t>::max();
    } else if (ratio <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        display.validityStrength = std::numeric_limits<std::int32_t>::min();
    } else {
        display.validityStrength = static_cast<std::int32_t>(std::trunc(ratio));
    }
}

void Certificate::setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue, DateTime) {
    // Only the two lower bounds are configurable; 100, 75, 24 and 1 are fixed.
    const std::int64_t s = display.validityStrength.value_or(0);
    if (greenMinValue <= s && s <= 100) {
        display.validityStrengthColor = "green";
    } else if (yellowMinValue <= s && s <= 75) {
        display.validityStrengthColor = "yellow";
    } else if (1 <= s && s <= 24) {
        display.validityStrengthColor = "red";
    } else {
        display.validityStrengthColor = "warn";
    }
}

std::string extractKeyUsageText(const std::optional<std::vector<bool>>& keyUsage) {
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

std::vector<std::string> extractKeyUsageTextForFiltering(const std::optional<std::vector<bool>>& keyUsage) {
    std::vector<std::string> names;
    if (!keyUsage) return names;
    for (std::size_t i = 0; i < keyUsage->size() && i < kKeyUsageNames.size(); ++i) {
        if ((*keyUsage)[i]) names.emplace_back(kKeyUsageNames[i]);
    }
    return names;
}

std::string extractBasicConstrants(const std::optional<std::string>& basicConstraints) {
    if (!basicConstraints) return {};
    const auto n = common::control::decimal::parse<std::int32_t>(*basicConstraints);
    if (!n || *n < 0) return {};
    if (*n == std::numeric_limits<std::int32_t>::max()) return "CA: TRUE, Path Length: No Limit";
    return "CA: TRUE, Path Length: " + std::to_string(*n);
}

void Certificate::initializeTransients(DateTime now) {
    initializeValidityStrength(now);
    display.keyUsageText = extractKeyUsageText(x509.keyUsage);
    display.basicConstraintsText = extractBasicConstrants(x509.basicConstraints);
    CertificatePtr parent = getParent();
    display.parentId = parent ? parent->getEntityId() : std::nullopt;
    loadedFromStore_ = true;
}

void Certificate::initHasChildren() { display.hasChildren = !getChildren().empty(); }

// ---- comparison

bool Certificate::identicalWithDifference(const Certificate& certificate) const {
    const auto otherSignature = certificate.x509.signature;
    if (!otherSignature) absent("signature of the compared certificate");
    if (otherSignature == x509.signature) return certificate.x509.subjectPublicKey != x509.subjectPublicKey;

    const bool sameContent =
        certificate.x509.subject == x509.subject &&
        certificate.getAuthorityKeyIdentifier() == x509.storedAuthorityKeyIdentifier &&
        certificate.x509.basicConstraints == x509.basicConstraints &&
        certificate.x509.issuer == x509.issuer &&
        certificate.x509.algorithmIdentifier == x509.algorithmIdentifier &&
        certificate.display.keyUsageText == display.keyUsageText &&
        certificate.extensions.nonce == extensions.nonce && certificate.getType() == store.storedType &&
        certificate.extensions.prodQualifier == extensions.prodQualifier &&
        certificate.extensions.services == extensions.services &&
        certificate.extensions.specialECU == extensions.specialECU &&
        certificate.extensions.targetECU == extensions.targetECU &&
        certificate.extensions.targetVIN == extensions.targetVIN &&
        certificate.extensions.uniqueECUID == extensions.uniqueECUID &&
        certificate.extensions.userRole == extensions.userRole &&
        certificate.extensions.targetSubjectKeyIdentifier == extensions.targetSubjectKeyIdentifier;
    if (!sameContent) return false;

    if (certificate.x509.validFrom != x509.validFrom || certificate.x509.validTo != x509.validTo ||
        certificate.x509.subjectPublicKey != x509.subjectPublicKey ||
        certificate.x509.serialNo != x509.serialNo) {
        return true;
    }
    return certificate.getSubjectKeyIdentifier() != x509.storedSubjectKeyIdentifier;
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
    return getType() == CertificateType::ECU_CERTIFICATE && extensions.specialECU == "1";
}
bool Certificate::isNonVsmEcu() const {
    return getType() == CertificateType::ECU_CERTIFICATE && extensions.specialECU != "1";
}
bool Certificate::isEnhancedRights() const {
    return getType() == CertificateType::ENHANCED_RIGHTS_CERTIFICATE;
}

bool Certificate::isSecOCISCert() const {
    if (x509.subject == kSecOcIsSubject) return true;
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
    x509.baseCertificateID = parent->x509.serialNo.value_or("") + " " + parent->x509.subject.value_or("");
}

// ---- the backend's mark

bool isPkiKnown(const Certificate& certificate) { return certificate.workstation.pkiKnown == true; }
bool isPkiKnown(const CertificatePtr& certificate) { return certificate && isPkiKnown(*certificate); }
bool isMarkedPkiUnknown(const CertificatePtr& certificate) {
    return certificate && certificate->workstation.pkiKnown == false;
}

}  // namespace mervane::certificates::entity
