#pragma once

// An export of the audit log made piece by piece while it is sent (the XML download,
// log_download.hpp; the ZIP archive, log_service.hpp): what it counts as done waits until the
// whole export reached its client, so an interrupted one leaves everything as it was.
//
//   auto pieces = service.beginDownload();
//   while (auto piece = pieces->next()) connection.write(*piece);
//   connection.ok() ? pieces->delivered() : pieces->failed(connection.error());

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::logs {

// About how large a piece is made (the last one may be smaller): large enough that handing each
// over between the worker that makes it and the connection that writes it costs nothing to
// speak of, small enough that two of them in memory are nothing either.
inline constexpr std::size_t EXPORT_PIECE_BYTES = 1u << 20;

class ExportPieces {
public:
    // Destroyed before delivered() or failed(): not delivered (the server was torn down).
    virtual ~ExportPieces() = default;
    // The next piece; nothing once the export is complete.
    virtual std::optional<std::string> next() = 0;
    // Its last byte reached the connection (or the stream) without error.
    virtual void delivered() = 0;
    // It did not: why.
    virtual void failed(std::string_view reason) = 0;
};

}  // namespace mervane::logs
