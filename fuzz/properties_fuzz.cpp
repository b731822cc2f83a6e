// Settings files (.env, config/ files) on arbitrary text: no crash, and every parsed entry
// written back in escaped form parses to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "configuration/properties_file.hpp"

using mervane::configuration::parseProperties;

namespace {
std::string escaped(const std::string& text, bool key) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == '=' || c == ':' || c == '#' || c == '!' ||
            (key && (c == ' ' || c == '\t' || c == '\f')) ||
            (!key && i == 0 && (c == ' ' || c == '\t' || c == '\f'))) {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            // A raw line break would end the entry, so it is written as backslash and letter.
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto properties = parseProperties(text);
    for (const auto& [key, value] : properties) {
        // Entries with an empty key, as "=v" may give, are left out of the round trip.
        if (key.empty()) continue;
        const auto again = parseProperties("\n" + escaped(key, true) + "=" + escaped(value, false));
        auto it = again.find(key);
        // A lost key and a changed value both abort.
        if (it == again.end() || it->second != value) std::abort();
    }
    return 0;
}
