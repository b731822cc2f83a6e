#pragma once

// The downloads of time and SecOC-IS certificates for signing requests the store already holds
// (state SIGNING_REQUEST), and the lookup of what such a download stored.
//
//   DownloadTimeCertificateTask time(wiring);
//   auto row = time.executeWithRetry(request);           // inside an update: none after a refusal
//   auto row = time.executeWithoutRetry(request);        // a diagnostic tool's request: errors through
//   auto stored = time.findDownloadedTime(*certificate); // CertificateNotFoundException, 000425X
//
// Each download runs in a transaction of its own, and its import commits in one more, so a
// certificate imported for one request stays when a later request fails. The forms with retry
// go through the update's retry budget; the forms without retry leave the update alone and
// pass every error of the PKI client to their caller. An import that gives no row is an error
// (KAVROCertificateException), never an empty success.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/update/task/task_wiring.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::db {
class TransactionManager;
}
namespace mervane::users {
class Session;
}
namespace mervane::certificates::integration {
class MervanePublicKeyInfrastructureEsi;
}
namespace mervane::certificates::control::importing {
class ImportCertificatesEngine;
}
namespace mervane::certificates::control::search {
class SearchEngine;
}

namespace mervane::certificates::update::task {

struct CertificateDownloadWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    users::Session& session;
    control::importing::ImportCertificatesEngine& importer;
    control::search::SearchEngine& searchEngine;
    // The validity checks' clock, tolerance and alert.
    const entity::EntityEnvironment& environment;
    // The PKI client (made at first use).
    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki;

    static CertificateDownloadWiring from(const TaskWiring& w);
};

// What differs between the time and the SecOC-IS download: records and lookup texts.
struct DownloadKind {
    const char* className;
    const char* requestCode;
    const char* requestText;  // followed by the request's text form
    const char* startCode;
    const char* startText;
    const char* receivedCode;
    const char* receivedText;  // followed by the answer's text form
    const char* stopCode;
    const char* stopText;
    const char* notFoundKey;  // message key of the lookup failure
    const char* missingReason;
    const char* invalidReason;
};

// The part both downloads share.
class SigningRequestCertificateDownload {
public:
    SigningRequestCertificateDownload(CertificateDownloadWiring wiring, const DownloadKind& kind)
        : w_(std::move(wiring)), kind_(kind) {}

protected:
    using Responses = std::vector<integration::PKICertificateResponse>;
    using Download = std::function<Responses()>;

    // Records, download, import (both flags set); none when the answer is empty and
    // `emptyIsResult`, else the import's first row (KAVROCertificateException when it has none).
    std::optional<entity::ImportResult> download(const integration::PKICertificateRequest& request,
                                                 const Download& send, bool emptyIsResult);
    // The stored certificate of the current user with the downloaded one's identifier, checked
    // in its chain when the user's VALIDATE_CERTS is "true".
    entity::CertificatePtr findDownloaded(const entity::Certificate& downloaded);
    void startRecords(const std::string& requestText);
    void stopRecords(const std::string& receivedText);
    [[noreturn]] void notFound(const char* reason);

    CertificateDownloadWiring w_;
    const DownloadKind& kind_;
};

class DownloadTimeCertificateTask : public SigningRequestCertificateDownload {
public:
    static constexpr const char* CLASS_NAME = "DownloadTimeCertificateTask";
    static const DownloadKind KIND;

    explicit DownloadTimeCertificateTask(CertificateDownloadWiring wiring)
        : SigningRequestCertificateDownload(std::move(wiring), KIND) {}
    explicit DownloadTimeCertificateTask(const TaskWiring& w);

    // Requires new. None when the backend refused the request inside the update.
    std::optional<entity::ImportResult> executeWithRetry(
        const std::shared_ptr<integration::PKICertificateRequest>& request);
    // Requires new; every error of the PKI client through.
    entity::ImportResult executeWithoutRetry(
        const std::shared_ptr<integration::PKICertificateRequest>& request);
    // Joins the caller's transaction.
    entity::CertificatePtr findDownloadedTime(const entity::Certificate& downloaded);
};

class DownloadSecOCISCertificateTask : public SigningRequestCertificateDownload {
public:
    static constexpr const char* CLASS_NAME = "DownloadSecOCISCertificateTask";
    static const DownloadKind KIND;

    explicit DownloadSecOCISCertificateTask(CertificateDownloadWiring wiring)
        : SigningRequestCertificateDownload(std::move(wiring), KIND) {}
    explicit DownloadSecOCISCertificateTask(const TaskWiring& w);

    std::optional<entity::ImportResult> executeWithRetry(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request);
    // `signingRequest` is the stored CSR the request stands for; a refusal for its vehicle
    // (409) names its target VIN and ECU.
    entity::ImportResult executeWithoutRetry(
        const std::shared_ptr<integration::PKIEnhancedCertificateRequest>& request,
        const entity::Certificate& signingRequest);
    // The version-4 pair: the VSM's certificate, then the target ECU's, each imported when the
    // backend sent it; the answer as received. `segment` is "KAVRO" or "ETM"; the two stored
    // certificates go to the PKI client unchanged for its failure records. Requires new.
    std::optional<integration::PkiETMResponse> executeETMWithoutRetry(
        const integration::PkiVSMETMRequest& request, const std::string& segment,
        const entity::Certificate& ecuCertificate, const entity::Certificate& vsmCertificate);
    entity::CertificatePtr findDownloadedSecocis(const entity::Certificate& downloaded);
};

}  // namespace mervane::certificates::update::task
