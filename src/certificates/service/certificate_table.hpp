#pragma once

// The browser's certificate table without filters, read a batch at a time instead of built as
// one list: the answer over a store of 100,000 certificates holds one batch of rows, the folders
// and the rows of the dynamic permissions, never the whole store. The order and the rows are
// those of the table built in one piece (the boundary's addEcuFoldersTo over the whole store and
// its dynamic permissions):
// - the stored rows other than ECU certificates, oldest first, each backend CA that issued ECU
//   certificates followed by its folder;
// - the rows of the dynamic permissions other than ECU certificates;
// - every ECU certificate by subject (bytewise, a missing one as empty), oldest first among equal
//   subjects and the dynamic permissions' ones after the stored ones of their subject; each shown
//   under its issuer's folder when the issuer has one (a folder that is not a backend CA's is
//   never shown, its children still name it).
// Each folder's children are known before the folder is given, from one light query of the ECU
// certificates' ids and issuers.
//
//   auto next = readCertificateTable({frame, listing, store, certificates}, "ECU Certificate folder");
//   for (auto rows = next(); !rows.empty(); rows = next()) write(rows);

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::repository {
class CertificateRepository;
}

namespace mervane::certificates::service {

class StoreFrame;
class StoreListingService;
class UserStore;

struct CertificateTableRow {
    entity::MervaneCertificatePtr certificate;
    // The parent the table shows when it is not the row's own (the issuer's folder).
    std::optional<std::string> shownParent;
};

struct CertificateTableSources {
    StoreFrame& frame;
    StoreListingService& listing;
    UserStore& store;
    repository::CertificateRepository& certificates;
};

// The current user's table; each call of the result gives the next rows (none once all were
// given) and may run on any thread. The rows are read in two runs, each from a snapshot of its
// own: the rows other than ECU certificates, then the ECU certificates.
std::function<std::vector<CertificateTableRow>()> readCertificateTable(CertificateTableSources sources,
                                                                       const std::string& folderSubject);

}  // namespace mervane::certificates::service
