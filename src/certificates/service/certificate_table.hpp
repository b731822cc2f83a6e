#pragma once

// The browser's certificate table without filters, read and written a batch at a time instead
// of built as one list: the answer over a store of 100,000 certificates holds a few batches of
// rows, the folders and the rows of the dynamic permissions, never the whole store. The order
// and the rows are those of the table built in one piece (the boundary's addEcuFoldersTo over
// the whole store and its dynamic permissions):
// - the stored rows other than ECU certificates, oldest first, each backend CA that issued ECU
//   certificates followed by its folder;
// - the rows of the dynamic permissions other than ECU certificates;
// - every ECU certificate by subject (bytewise, a missing one as empty), oldest first among equal
//   subjects and the dynamic permissions' ones after the stored ones of their subject; each shown
//   under its issuer's folder when the issuer has one (a folder that is not a backend CA's is
//   never shown, its children still name it).
// Each folder's children are known before the folder is given, from one light query of the ECU
// certificates' ids and issuers. The ECU certificates, most of a store, are read by id on several
// connections of one snapshot at once, and each connection's thread writes its rows
// (db::ParallelRows): their order makes the engine fetch them from all over the file.
//
//   auto next = writeCertificateTable({frame, listing, store, certificates, storeQueries},
//                                     "ECU Certificate folder", [] { return writer(); });
//   for (auto piece = next(); piece.rows != 0; piece = next()) send(piece.text);

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"

namespace mervane::certificates::repository {
class CertificateRepository;
class CertificateStoreQueries;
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
    repository::CertificateStoreQueries& storeQueries;
};

// Appends a row's text as the answer shows it to `out`. Each thread that writes rows has a
// writer of its own.
using TableRowWriter = std::function<void(const CertificateTableRow& row, std::string& out)>;

// Rows written: their texts joined by ",".
struct TablePiece {
    std::string text;
    std::size_t rows = 0;
};

// The current user's table; each call of the result gives the next rows' text (no rows once all
// were given) and may run on any thread. The rows other than ECU certificates are read from a
// snapshot of their own, the ECU certificates and their places in the folders from another.
std::function<TablePiece()> writeCertificateTable(CertificateTableSources sources,
                                                  const std::string& folderSubject,
                                                  std::function<TableRowWriter()> writers);

}  // namespace mervane::certificates::service
