#pragma once

// Reads an XML export of the audit records with a parser that is not ours: python3's
// xml.etree, over expat, which refuses any document that is not well-formed XML 1.0. The texts
// come back as bytes, with the backslash escapes of an element marked escaped="true" decoded
// (\\, \uXXXX, \xHH), so a test compares them with the texts it logged.
//
//   const auto read = testing::readLogExport(response.body);
//   ASSERT_TRUE(read.error.empty()) << read.error;
//   EXPECT_EQ(read.records[0].at("message"), logged);

#include <map>
#include <string>
#include <vector>

namespace mervane::testing {

struct LogExport {
    // Why the document could not be read (not well-formed, an unknown escape); empty when read.
    std::string error;
    std::string consistent;
    // Per record element, in document order: element name -> decoded text.
    std::vector<std::map<std::string, std::string>> records;
    std::string additionalErrors;
};

LogExport readLogExport(const std::string& xml);

}  // namespace mervane::testing
