#pragma once

// The certificate resource of the browser interface under /certificates (and /signpayload): the
// certificate table with its ECU folders, filter options, details and export, the upload of
// certificate files, deletion by a list in the body, the active-for-testing marks, the integrity
// summary, the update state and its cancellation, payload signing and the ZK-number lookup. The
// unversioned paths that behave exactly like version 3 are registered by
// AbstractMervaneCertificatesResource; this class adds the browser's own.
//
//   MervaneCertificatesResource browser(wiring, activeForTesting, {.maxUploadBytes = 32 << 20});
//   browser.registerRoutes(router);
//
// Every operation runs on the store's use cases for the current user; the resource writes no
// records of its own and keeps no state. The ECU folders exist only in one table answer.

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::service {
class ActiveForTestingService;
}

namespace mervane::certificates::boundary {

struct BrowserResourceSettings {
    // The largest upload body POST /certificates/import/files takes ("certificates.upload.max-bytes");
    // a larger one is answered 413 before it is read.
    std::size_t maxUploadBytes = 32u * 1024u * 1024u;
};

class MervaneCertificatesResource : public MervaneCertificatesResourceV3 {
public:
    static constexpr std::string_view CLASS_NAME = "MervaneCertificatesResource";
    static constexpr std::string_view ECU_FOLDER_SUBJECT = "ECU Certificate folder";
    static constexpr std::string_view UNKNOWN_FILE_NAME = "unknown";
    static constexpr std::string_view UPLOAD_FIELD = "files";
    using BrowserOperation = Response (MervaneCertificatesResource::*)(const Request&);

    // The query parameters that count as a column filter of the certificate table, in order.
    static const std::vector<std::string_view>& columnKeys();

    MervaneCertificatesResource(CertificatesResourceWiring wiring, service::ActiveForTestingService& marks,
                                common::control::OperationSynchronizer& deletions,
                                BrowserResourceSettings settings = {});

    // The browser's own paths (not the version-3 ones).
    void registerBrowserRoutes(common::boundary::Router& router);

    // ---- the certificate table
    Response getFilteredCertificates(const Request& request);
    Response getColumnFilterOptions(const Request& request);
    Response getCertificateForDetailPanel(const Request& request);
    Response exportInMultipleFormat(const Request& request);
    Response getCertificate(const Request& request);

    // ---- upload and deletion
    Response importCertificates(const Request& request);
    Response removeCertificates(const Request& request);

    // ---- the active-for-testing marks
    Response getActiveForTestingCertificates(const Request& request);
    Response getActiveForTestingEnhanced(const Request& request);
    Response getActiveForTestingBasedOnUseCase(const Request& request);
    Response getActiveForTestingOptions(const Request& request);
    Response isActiveUserManualTesting(const Request& request);
    Response setActiveForTesting(const Request& request);
    Response setActiveForTestingForUseCase(const Request& request);
    Response unsetActiveForTesting(const Request& request);
    Response unsetActiveForTestingForUseCase(const Request& request);
    Response updateActiveForTesting(const Request& request);

    // ---- integrity, update, signing, ZK numbers
    Response checkSystemIntegrityReport(const Request& request);
    Response checkSystemIntegrityLogExistance(const Request& request);
    Response isUpdateSessionActive(const Request& request);
    Response cancelUpdateSession(const Request& request);
    Response signPayloadText(const Request& request);
    Response getZkNoMapping(const Request& request);

    // One entry of the table answer: the row, and the parent the answer shows for it when that is
    // not the row's own (an ECU certificate moved into its folder).
    struct TableEntry {
        entity::MervaneCertificatePtr certificate;
        std::optional<std::string> shownParent;
    };
    // The list in order, each backend CA that issued ECU certificates followed by one folder, the
    // ECU certificates last, sorted by subject, those with a folder shown under it.
    static std::vector<TableEntry> addEcuFoldersTo(const std::vector<entity::MervaneCertificatePtr>& rows);
    // The file name of a part's Content-Disposition: the first ";"-piece starting with
    // "filename", its text between the first "=" and the next "=" (or the end), trimmed and
    // without double quotes; "unknown" when there is none.
    static std::string fileNameOf(const std::optional<std::string>& contentDisposition);
    // The id of GET /certificates/{id}: word characters and "-", with at least one "-".
    static bool isCertificatePathId(std::string_view id);

private:
    // Applies the "Locale" header only (no idle-timer reset).
    void applyLocale(const Request& request);
    static std::string mandatoryId(const Request& request);

    // The active-for-testing marks of the browser's selection dialogs.
    service::ActiveForTestingService& marks_;
    BrowserResourceSettings settings_;
};

}  // namespace mervane::certificates::boundary
