#pragma once

// The XML document of audit records that the exports write (the download and the archive's
// "mervane-database-logs.xml"), made a part at a time: the caller adds records as it reads them
// and takes away what was written so far, so a document over a whole store is never in memory.
// Each part is exactly the text that the document written in one go holds at that place.
//
//   LogXmlDocument document(consistent);           // the XML declaration, <logs>, <consistent>
//   for (const auto& record : batch) document.add(record);
//   send(document.take());
//   document.end(errorsAsString(store.integrityErrors()));
//   send(document.take());
//
// Any text is written (xml_text.hpp): what XML 1.0 cannot carry is escaped, so no record can
// make the writer fail or the document end early.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "logs/kavro_log.hpp"

namespace mervane::logs {

class LogXmlDocument {
public:
    // `consistent`: no record of the document fails its checksum test.
    explicit LogXmlDocument(bool consistent);
    ~LogXmlDocument();
    LogXmlDocument(const LogXmlDocument&) = delete;
    LogXmlDocument& operator=(const LogXmlDocument&) = delete;

    // One record element, its fields in the record's order without the id.
    void add(const KAVROLog& record);
    // The integrity texts and the end of the document.
    void end(std::string_view additionalErrors);
    // What was written since the last call.
    std::string take();
    // The size of what take() would give now.
    std::size_t pending() const;

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
};

}  // namespace mervane::logs
