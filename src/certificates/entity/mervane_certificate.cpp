/*
 * Adds the workstation's status, raw data, validity color and display texts to the Certificate
 * base. Each constructor with arguments passes them to the base, runs completeConstruction and
 * then records a starting status: CERTIFICATE for a finished certificate, CREATED_CSR for a
 * signing request. updateCSR later takes over the issued certificate and moves the status on,
 * while the other move methods note a timeout, missing permissions or a PKI error in the same
 * field. That field therefore holds either a status code or free text, and getMappedStatus tells
 * the two apart.
 */
#include <algorithm>
#include <cctype>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/status.hpp"
#include "certificates/entity/time_text.hpp"
#include "common/control/decimal.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::entity {

namespace {

constexpr const char* kCategory = "MervaneCertificate";

// Empty text does not count as digits. The lambda takes unsigned char because std::isdigit is
// undefined for negative values, which a plain char above 0x7F can have.
bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Turns an unparsable text into std::invalid_argument, so callers never see an absent number.
std::int64_t parseInt64(const std::string& text) {
    const auto value = common::control::decimal::parse<std::int64_t>(text);
    if (!value) throw std::invalid_argument(common::control::decimal::forInputString(text));
    return *value;
}

}  // namespace

// ---- MervaneCertificate

MervaneCertificate::MervaneCertificate() = default;

MervaneCertificate::MervaneCertificate(const AttributeCertificatePtr& attributeHolder, const UserPtr& user,
                                       ModelLog log)
    : Certificate(attributeHolder, user, log) {
    // By now the base part is complete and virtual calls reach this class's overrides, which they
    // would not from the base constructor. The status comes last so that nothing set during
    // completion replaces it.
    completeConstruction();
    workstation.storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const AttributeCertificatePtr& attributeHolder,
                                       const std::optional<Bytes>& originalBytes, const UserPtr& user,
                                       ModelLog log)
    : Certificate(attributeHolder, originalBytes, user, log) {
    completeConstruction();
    workstation.storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const X509Ptr& certificate, const UserPtr& user, ModelLog log)
    : Certificate(certificate, user, log) {
    completeConstruction();
    workstation.storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes,
                                       const UserPtr& user, ModelLog log)
    : Certificate(certificate, originalBytes, user, log) {
    completeConstruction();
    workstation.storedStatus = std::string(getValue(Status::CERTIFICATE));
}

MervaneCertificate::MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                                       DateTime createdAt, const UserPtr& user, ModelLog log)
    : Certificate(publicKey, request, createdAt, user, log) {
    // There is only a key and a request so far, hence CREATED_CSR; updateCSR changes it when the
    // certificate arrives.
    completeConstruction();
    workstation.storedStatus = std::string(getValue(Status::CREATED_CSR));
}

MervaneCertificate::MervaneCertificate(const std::string& publicKey, const CertificateSignRequest& request,
                                       DateTime createdAt, const AttributeCertificatePtr& attributeHolder,
                                       const UserPtr& user, ModelLog log)
    : Certificate(publicKey, request, createdAt, attributeHolder, user, log) {
    completeConstruction();
    workstation.storedStatus = std::string(getValue(Status::CREATED_CSR));
}

void MervaneCertificate::fillRawData(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) {
    modelLog().diagnostic(
        common::control::Level::FINEST, kCategory,
        "Persisting certificate with serial no: " + certificate_object::serialNumberDecimal(*certificate));
    // Without original bytes an empty data object is still created, so the log can be attached
    // below without a null check. The flag is true for X.509 and false in the
    // attribute-certificate overload.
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
    // Null is allowed and clears the data. A new object gets this certificate's log, since it
    // keeps its own.
    if (certificateData_) certificateData_->setModelLog(modelLog());
}

void MervaneCertificate::setModelLog(ModelLog log) {
    Certificate::setModelLog(log);
    if (certificateData_) certificateData_->setModelLog(log);
}

void MervaneCertificate::updateCSR(const X509Ptr& certificate, const std::optional<Bytes>& originalBytes) {
    // The content is replaced first, so if update throws, the status keeps its old value.
    update(certificate, originalBytes);
    moveToCertificateStatus();
}

void MervaneCertificate::updateCSR(const AttributeCertificatePtr& attributeHolder,
                                   const std::optional<Bytes>& originalBytes) {
    update(attributeHolder, originalBytes);
    moveToCertificateStatus();
}

void MervaneCertificate::moveToCertificateStatus() {
    workstation.storedStatus = std::string(getValue(Status::CERTIFICATE));
}
void MervaneCertificate::moveToTimeoutStatus() {
    workstation.storedStatus = std::string(getValue(Status::TIMEOUT));
}
void MervaneCertificate::moveToNoPermissionsStatus() {
    workstation.storedStatus = std::string(getValue(Status::NO_PERMISSIONS));
}
void MervaneCertificate::moveToPkiErrorStatus(const std::string& errorText) {
    // Stores the error text itself instead of a code; getMappedStatus later hands such text back
    // unchanged.
    workstation.storedStatus = errorText;
}

std::optional<std::string> MervaneCertificate::getMappedStatus(const std::optional<std::string>& status) {
    // Absent, empty or partly non-numeric texts pass through as they are.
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
    // Other kinds answer an empty text, not an absent one. Absent means a backend CA without a
    // stored stamp or a VSM ECU certificate without a creation time.
    return std::string();
}

void MervaneCertificate::setValidityColor(std::int32_t yellowMinValue, std::int32_t greenMinValue,
                                          DateTime at) {
    if (!workstation.renewal) {
        Certificate::setValidityColor(yellowMinValue, greenMinValue, at);
        return;
    }
    // The renewal text is a decimal tick count in DateTime's own unit, because it is compared
    // directly with the count of the given time.
    const std::int64_t r = parseInt64(*workstation.renewal);
    const std::int64_t now = at.time_since_epoch().count();
    if (r > now) {
        display.validityStrengthColor = std::string("green");
        return;
    }
    if (!x509.validTo) throw std::invalid_argument("end of validity is absent");
    const std::int64_t t = x509.validTo->time_since_epoch().count();
    // The color changes halfway between renewal and expiry: with r = 100 and t = 200 it is yellow
    // for now from 100 to 149 and red from 150 on. Halving the difference avoids the overflow that
    // r + t could cause.
    display.validityStrengthColor = std::string(r + (t - r) / 2 > now ? "yellow" : "red");
}

std::optional<std::string> MervaneCertificate::getValidToDateTime() const {
    const auto& validTo = x509.validTo;
    if (!validTo) return std::nullopt;
    // A certificate loaded from the store shows a full timestamp, any other just the date.
    return isLoadedFromStore() ? time_text::timestampText(*validTo) : time_text::dateText(*validTo);
}

}  // namespace mervane::certificates::entity
