/*
 * Reads an XML log export by letting a python3 child parse it. readLogExport writes the embedded
 * script and the document into a temporary directory, runs the script through pkcs12::run and
 * rebuilds a LogExport from the lines it prints. Texts cross between the processes as hex, so a
 * space or line feed inside a logged text cannot upset the splitting into lines and words.
 */
#include "testing/log_export_reader.hpp"

#include <fstream>
#include <sstream>

#include "testing/db_fixtures.hpp"
#include "testing/pkcs12_fixtures.hpp"

namespace mervane::testing {

namespace {

// Prints one line per text, hex-encoded: "consistent HEX", "record", "field NAME HEX",
// "additionalErrors HEX"; or "error TEXT" with exit code 2.
constexpr const char* kScript = R"PY(
import sys
import xml.etree.ElementTree as ET

def decode(element):
    text = (element.text or "").encode("utf-8")
    if element.get("escaped") != "true":
        return text
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] != 0x5C:
            out.append(text[i])
            i += 1
            continue
        kind = text[i + 1:i + 2]
        if kind == b"\\":
            out.append(0x5C)
            i += 2
        elif kind == b"u" and len(text[i + 2:i + 6]) == 4:
            out += chr(int(text[i + 2:i + 6], 16)).encode("utf-8")
            i += 6
        elif kind == b"x" and len(text[i + 2:i + 4]) == 2:
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            raise ValueError("unknown escape at %d in %r" % (i, text))
    return bytes(out)

try:
    root = ET.parse(sys.argv[1]).getroot()
    if root.tag != "logs":
        raise ValueError("root element " + root.tag)
    lines = []
    for child in root:
        if child.tag == "logs":
            lines.append("record")
            for field in child:
                lines.append("field %s %s" % (field.tag, decode(field).hex()))
        else:
            lines.append("%s %s" % (child.tag, decode(child).hex()))
    print("\n".join(lines))
except Exception as e:
    print("error %s: %s" % (type(e).__name__, e))
    sys.exit(2)
)PY";

// Takes two digits per byte: "4a0a" gives "J" and a line feed. An odd last digit is dropped, and
// empty input gives an empty string.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

LogExport readLogExport(const std::string& xml) {
    TemporaryDirectory directory;
    const auto script = directory.path() / "read_export.py";
    const auto document = directory.path() / "export.xml";
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete on disk before python3 opens them.
    std::ofstream(script) << kScript;
    std::ofstream(document, std::ios::binary) << xml;
    std::string output;
    const int rc = pkcs12::run("python3 " + script.string() + " " + document.string(), &output);
    LogExport read;
    if (rc != 0) {
        // The script prints its reason before it exits with 2, so the output says more than the
        // code; the code is used only when nothing was printed.
        read.error = output.empty() ? "python3 ended with " + std::to_string(rc) : output;
        return read;
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, name, hex;
        words >> kind;
        // Opens a new map that the "field" lines after it fill. A field that comes before the
        // first record matches no branch and ends up as an unexpected line.
        if (kind == "record") {
            read.records.emplace_back();
        } else if (kind == "field" && words >> name && !read.records.empty()) {
            // An empty text has no third word on its line; hex then stays empty and the field is
            // stored as "", so it is present but blank. A name that comes twice in a record keeps
            // its last text.
            words >> hex;
            read.records.back()[name] = fromHex(hex);
        } else if (kind == "consistent") {
            words >> hex;
            read.consistent = fromHex(hex);
        } else if (kind == "additionalErrors") {
            words >> hex;
            read.additionalErrors = fromHex(hex);
        } else {
            // Reading goes on after this, so what was parsed is kept, and a later unexpected line
            // replaces this text.
            read.error = "unexpected line: " + line;
        }
    }
    return read;
}

}  // namespace mervane::testing
