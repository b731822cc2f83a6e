/*
 * Compares the text output of the three certificate export functions with exact expected strings.
 * Golden cases run the same bytes through all three functions, so differences in separators,
 * prefixes and letter case show side by side. A second test covers wrapping over several lines and
 * empty input. The functions are called directly on byte vectors, with no fixture or shared state.
 */
#include "certificates/control/tools/certificate_exporter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mervane::certificates::control::tools {
namespace {

using namespace certificate_exporter;

// Builds count consecutive byte values and wraps past 255: from(0xF0, 22) runs from F0 to FF in 16
// items, then from 00 to 05.
std::vector<std::uint8_t> from(std::uint8_t first, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
}

// Golden texts: the line breaks of the C array (CRLF, 22 items a line) and the blank after the
// last item are what the tools reading these forms rely on.
TEST(CertificateExporterTest, GoldenTextsOfTheThreeForms) {
    struct Case {
        const char* why;
        std::vector<std::uint8_t> bytes;
        std::string canoe, cArray, configurator5;
    };
    const std::vector<Case> cases{
        {"one byte: the count is 1 and the single item ends in a blank",
         {0x30},
         "0x30",
         "unsigned char DATA[1] = \r\n{\r\n0x30 \r\n};",
         "30"},
        {"four bytes, upper-case digits in two of the forms, lower-case in the third",
         {0x30, 0x82, 0x01, 0x0A},
         "0x30 0x82 0x01 0x0A",
         "unsigned char DATA[4] = \r\n{\r\n0x30, 0x82, 0x01, 0x0A \r\n};",
         "3082010a"},
        {"22 bytes fill one line exactly; 255 is FF / ff, and the count wraps to 00", from(0xF0, 22),
         "0xF0 0xF1 0xF2 0xF3 0xF4 0xF5 0xF6 0xF7 0xF8 0xF9 0xFA 0xFB 0xFC 0xFD 0xFE 0xFF 0x00 0x01 0x02 "
         "0x03 "
         "0x04 0x05",
         "unsigned char DATA[22] = \r\n{\r\n0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, "
         "0xFA, "
         "0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05 \r\n};",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405"},
        {"23 bytes: the 23rd item starts a line, the line before ends in a comma and a blank", from(0xF0, 23),
         "0xF0 0xF1 0xF2 0xF3 0xF4 0xF5 0xF6 0xF7 0xF8 0xF9 0xFA 0xFB 0xFC 0xFD 0xFE 0xFF 0x00 0x01 0x02 "
         "0x03 "
         "0x04 0x05 0x06",
         "unsigned char DATA[23] = \r\n{\r\n0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, "
         "0xFA, "
         "0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, \r\n0x06 \r\n};",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff00010203040506"},
    };
    // The trace prints the case's description with a failed comparison, since the expected strings
    // alone are hard to tell apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(exportToCANoeFormat(c.bytes), c.canoe);
        EXPECT_EQ(exportToCArrayFormat(c.bytes), c.cArray);
        EXPECT_EQ(exportToConfigurator5Format(c.bytes), c.configurator5);
    }
}

TEST(CertificateExporterTest, LongInputsWrapEvery22ItemsAndNoBytesGiveEmptyTexts) {
    // The values 0x00 to 0x2C make lines of 22, 22 and 1 items, so the lines end at 0x15, 0x2B and
    // 0x2C.
    const auto bytes = from(0, 45);
    const std::string text = exportToCArrayFormat(bytes);
    // Header, "{", two full lines, one line with the 45th item, "};".
    EXPECT_EQ(text.find("0x15, \r\n0x16, "), text.find("0x15, "));
    EXPECT_NE(text.find("0x2B, \r\n0x2C \r\n};"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n};");

    EXPECT_EQ(exportToCANoeFormat({}), "");
    EXPECT_EQ(exportToConfigurator5Format({}), "");
    // The C array form keeps its header and braces for no bytes, but the blank and line break that
    // follow a last item are gone.
    EXPECT_EQ(exportToCArrayFormat({}), "unsigned char DATA[0] = \r\n{\r\n};");
}

}  // namespace
}  // namespace mervane::certificates::control::tools
