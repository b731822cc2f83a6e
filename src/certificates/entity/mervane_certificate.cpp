#include <algorithm>
#include <cctype>
#include <charconv>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/status.hpp"
#include "certificates/entity/time_text.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::entity {

namespace {

constexpr const char* kDataCategory = "CertificateData";
constexpr const char* kCategory = "MervaneCertificate";

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::int64_t parseInt64(const std::string& text) {
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) {
        throw std::invalid_argument("For input string: \"" + text + "\"");
    }
    return value;
}

[[noreturn]] void raiseFromStorage(const ModelLog& log, const std::string& logText,
                                   const std::string& message, const std::exception& error) {
    log.diagnostic(common::control::Level::FINEST, kDataCategory, logText, &error);
    throw common::control::KAVROCertificateException(message + error.what());
}

}  // namespace

// ---- CertificateData

CertificateData::CertificateData(Bytes bytes, bool isCertificate) {
    if (isCertificate) {
        certificateBytes_ = std::move(bytes);
    } else {
        holderBytes_ = std::move(bytes);
    }
}

CertificateData::CertificateData(X509Ptr cert, AttributeCertificatePtr attributesCertificateHolder,
                                 ModelLog log)
    : cert_(std::move(cert)),
      attributesCertificateHolder_(std::move(attributesCertificateHolder)),
      log_(log) {
    if (attributesCertificateHolder_) {
        try {
            holderBytes_ = certificate_object::encoded(*attributesCertificateHolder_);
        } catch (const std::exception& error) {
            raiseFromStorage(log_, "Failed to read byte from  Attribute Certificate",
                             "Error while reading attribute certificate's bytes: ", error);
        }
    }
}

X509Ptr CertificateData::getCert() const {
    if (cert_) return cert_;
    if (!certificateBytes_) return nullptr;
    if (parsed_.parsed) return parsed_.parsed;
    // Parsed on every call unless a ParsedOnce holds it: the bytes stay the only source of truth.
    try {
        auto parsed = certificate_object::parseX509(*certificateBytes_);
        if (parsed_.holders > 0) parsed_.parsed = parsed;
        return parsed;
    } catch (const std::exception& error) {
        raiseFromStorage(log_, "Failed to construct Certificate X509",
                         "Error while reading certificate from storage: ", error);
    }
}

CertificateData::ParsedOnce::ParsedOnce(const RawData* data)
    : data_(dynamic_cast<const CertificateData*>(data)) {
    if (data_) ++data_->parsed_.holders;
}

CertificateData::ParsedOnce::~ParsedOnce() {
    if (data_ && --data_->parsed_.holders == 0) data_->parsed_.parsed.reset();
}

AttributeCertificatePtr CertificateData::getAttributesCertificateHolder() const {
    if (attributesCertificateHolder_) return attributesCertificateHolder_;
    if (!holderBytes_) return nullptr;
    try {
        attributesCertificateHolder_ = certificate_object::parseAttributeCertificate(*holderBytes_);
    } catch (const std::exception& error) {
        raiseFromStorage(log_, "Failed to construct Attribute Certificate",
                         "Error while reading attribute certificate from storage: ", error);
    }
    return attributesCertificateHolder_;
}

CertificateObjectPtr CertificateData::getExisting() const {
    if (static_cast<bool>(cert_) != certificateBytes_.has_value()) return getCert();
    return getAttributesCertificateHolder();
}

bool CertificateData::isCertificate() const { return cert_ || certificateBytes_; }

std::optional<Bytes> CertificateData::getOriginalBytes() const {
    if (certificateBytes_) return certificateBytes_;
    return holderBytes_;
}

namespace {
constexpr std::uint8_t kMagic[4] = {'M', 'C', 'D', 0x01};
constexpr std::uint8_t kKindX509 = 0x01;
constexpr std::uint8_t kKindAttribute = 0x02;
constexpr std::uint8_t kKindNone = 0x00;
}  // namespace

Bytes CertificateData::serialize() const {
    Bytes out(std::begin(kMagic), std::end(kMagic));
    std::optional<Bytes> bytes;
    std::uint8_t kind = kKindNone;
    if (certificateBytes_) {
        kind = kKindX509;
        bytes = certificateBytes_;
    } else if (cert_) {
        kind = kKindX509;
        bytes = certificate_object::encoded(*cert_);
    } else if (holderBytes_) {
        kind = kKindAttribute;
        bytes = holderBytes_;
    }
    out.push_back(kind);
    const std::size_t size = bytes ? bytes->size() : 0;
    if (size > 0xFFFFFFFFu) throw std::invalid_argument("certificate data too large");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
    return out;
}

CertificateData CertificateData::deserialize(const Bytes& stored) {
    if (stored.size() < 9 || !std::equal(std::begin(kMagic), std::end(kMagic), stored.begin())) {
        throw std::invalid_argument("not a stored certificate data record");
    }
    const std::uint8_t kind = stored[4];
    std::size_t size = 0;
    for (int i = 5; i < 9; ++i) size = (size << 8) | stored[static_cast<std::size_t>(i)];
    if (stored.size() - 9 != size) throw std::invalid_argument("stored certificate data has a wrong length");
    Bytes bytes(stored.begin() + 9, stored.end());
    switch (kind) {
        case kKindX509:
            return CertificateData(std::move(bytes), true);
        case kKindAttribute:
            return CertificateData(std::move(bytes), false);
        case kKindNone:
            if (size == 0) return CertificateData();
            break;
        default:
            break;
    }
    throw std::invalid_argument("stored certificate data has an unknown kind");
}

// ---- MervaneCertificate

MervaneCertificate::MervaneCertificate() = default;

MervaneCertificate::MervaneCertificate(const AttributeCertificatePtr& attributeHolder, const UserPtr& user,
                                       ModelLog log)
    : Certificate(attributeHolder, user, log) {
    completeConstruction();
    storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const AttributeCertificatePtr& attributeHolder,
                                       const std::optional<Bytes>& originalBytes, const UserPtr& user,
                                       ModelLog log)
    : Certificate(attributeHolder, originalBytes, user, log) {
    completeConstruction();
    storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const X509Ptr& certificate, const UserPtr& user, ModelLog log)
    : Certificate(certificate, user, log) {
    completeConstruction();
    storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes,
                                       const UserPtr& user, ModelLog log)
    : Certificate(certificate, originalBytes, user, log) {
    completeConstruction();
    storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                                       DateTime createdAt, const UserPtr& user, ModelLog log)
    : Certificate(publicKey, request, createdAt, user, log) {
    completeConstruction();
    storedStatus = std::string(getValue(Status::CREATED_CSR));
}

MervaneCertificate::MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                                       DateTime createdAt, const AttributeCertificatePtr& attributeHolder,
                                       const UserPtr& user, ModelLog log)
    : Certificate(publicKey, request, createdAt, attributeHolder, user, log) {
    completeConstruction();
    storedStatus = std::string(getValue(Status::CREATED_CSR));
}

void MervaneCertificate::fillRawData(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) {
    modelLog().diagnostic(
        common::control::Level::FINEST, kCategory,
        "Persisting certificate with serial no: " + certificate_object::serialNumberDecimal(*certificate));
    certificateData_ = originalBytes ? std::make_shared<CertificateData>(*originalBytes, true)
                                     : std::make_shared<CertificateData>();
    certificateData_->setModelLog(modelLog());
}

void MervaneCertificate::fillRawData(const AttributeCertificatePtr& attributeHolder,
                                     const std::optional<Bytes>& originalBytes) {
    modelLog().diagnostic(common::control::Level::FINEST, kCategory,
                          "Persisting attribute certificate with serial no: " +
                              certificate_object::serialNumberDecimal(*attributeHolder));
    certificateData_ = originalBytes ? std::make_shared<CertificateData>(*originalBytes, false)
                                     : std::make_shared<CertificateData>();
    certificateData_->setModelLog(modelLog());
}

void MervaneCertificate::setCertificateData(std::shared_ptr<CertificateData> v) {
    certificateData_ = std::move(v);
    if (certificateData_) certificateData_->setModelLog(modelLog());
}

void MervaneCertificate::setModelLog(ModelLog log) {
    Certificate::setModelLog(log);
    if (certificateData_) certificateData_->setModelLog(log);
}

void MervaneCertificate::updateCSR(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) {
    update(certificate, originalBytes);
    moveToCertificateStatus();
}

void MervaneCertificate::updateCSR(const AttributeCertificatePtr& attributeHolder,
                                   const std::optional<Bytes>& originalBytes) {
    update(attributeHolder, originalBytes);
    moveToCertificateStatus();
}

void MervaneCertificate::moveToCertificateStatus() {
    storedStatus = std::string(getValue(Status::CERTIFICATE));
}
void MervaneCertificate::moveToTimeoutStatus() { storedStatus = std::string(getValue(Status::TIMEOUT)); }
void MervaneCertificate::moveToNoPermissionsStatus() {
    storedStatus = std::string(getValue(Status::NO_PERMISSIONS));
}
void MervaneCertificate::moveToPkiErrorStatus(const std::string& errorText) { storedStatus = errorText; }

std::optional<std::string> MervaneCertificate::getMappedStatus(const std::optional<std::string>& status) {
    if (!status || !allDigits(*status)) return status;
    // An all-digit text that is no status code has no label; it is shown as it stands.
    if (auto known = statusFromCode(*status)) return getLabel(*known);
    return status;
}

TestingUseCaseType MervaneCertificate::getOppositeTestingType(TestingUseCaseType type) {
    switch (type) {
        case TestingUseCaseType::VSM:
            return TestingUseCaseType::RP;
        case TestingUseCaseType::RP:
            return TestingUseCaseType::VSM;
        case TestingUseCaseType::G:
            break;
    }
    return TestingUseCaseType::G;
}

std::optional<std::string> MervaneCertificate::getEcuPackageTs() const {
    const auto type = getType();
    if (type == CertificateType::BACKEND_CA_CERTIFICATE) return extensions.storedEcuPackageTs;
    if (type == CertificateType::ECU_CERTIFICATE && isVsmEcu()) {
        // Only a stored row has a creation time.
        auto created = getCreateTimestamp();
        if (!created) return std::nullopt;
        return std::to_string(created->time_since_epoch().count());
    }
    return std::string();
}

void MervaneCertificate::setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue,
                                          DateTime at) {
    if (!renewal) {
        Certificate::setValidityColor(yellowMinValue, greenMinValue, at);
        return;
    }
    const std::int64_t r = parseInt64(*renewal);
    const std::int64_t now = at.time_since_epoch().count();
    if (r > now) {
        display.validityStrengthColor = std::string("green");
        return;
    }
    if (!x509.validTo) throw std::invalid_argument("end of validity is absent");
    const std::int64_t t = x509.validTo->time_since_epoch().count();
    display.validityStrengthColor = std::string(r + (t - r) / 2 > now ? "yellow" : "red");
}

std::optional<std::string> MervaneCertificate::getValidToDateTime() const {
    const auto& validTo = x509.validTo;
    if (!validTo) return std::nullopt;
    return isLoadedFromStore() ? time_text::timestampText(*validTo) : time_text::dateText(*validTo);
}

}  // namespace mervane::certificates::entity
