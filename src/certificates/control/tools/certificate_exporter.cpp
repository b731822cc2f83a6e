#include "certificates/control/tools/certificate_exporter.hpp"

namespace mervane::certificates::control::tools::certificate_exporter {

namespace {

constexpr std::size_t ITEMS_PER_LINE = 22;
constexpr const char* CRLF = "\r\n";

void appendHex(std::string& out, std::uint8_t byte, const char* digits) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

constexpr const char* UPPER = "0123456789ABCDEF";
constexpr const char* LOWER = "0123456789abcdef";

}  // namespace

std::string exportToCANoeFormat(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 5);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ' ';
        out += "0x";
        appendHex(out, bytes[i], UPPER);
    }
    return out;
}

std::string exportToCArrayFormat(std::span<const std::uint8_t> bytes) {
    std::string out = "unsigned char DATA[" + std::to_string(bytes.size()) + "] = " + CRLF + "{";
    out.reserve(out.size() + bytes.size() * 6 + bytes.size() / ITEMS_PER_LINE * 2 + 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % ITEMS_PER_LINE == 0) out += CRLF;
        out += "0x";
        appendHex(out, bytes[i], UPPER);
        out += i + 1 < bytes.size() ? ", " : " ";
    }
    out += CRLF;
    out += "};";
    return out;
}

std::string exportToConfigurator5Format(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) appendHex(out, byte, LOWER);
    return out;
}

}  // namespace mervane::certificates::control::tools::certificate_exporter
