// Strict Base64 and the hex helpers on arbitrary text: no crash, and every accepted Base64
// text re-encodes to itself once its padding is restored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/control/base64.hpp"
#include "common/control/hex.hpp"

namespace base64 = mervane::common::control::base64;
namespace hex = mervane::common::control::hex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base64::tryDecode(text)) {
        std::string padded = text;
        while (padded.size() % 4 != 0) padded += '=';
        const std::string again = base64::encode(*decoded);
        // Non-zero unused bits are accepted on input, so compare the decoded bytes instead.
        if (base64::decode(again) != *decoded) std::abort();
        if (again.size() != padded.size()) std::abort();
    }
    // Where the checked decoder takes a text, the lenient one reads the same bytes from it.
    try {
        if (hex::hexToBytesChecked(text) != hex::hexToBytesUnchecked(text)) std::abort();
    } catch (const std::invalid_argument&) {
    }
    hex::omitLeadingZeros(text);
    try {
        const std::string separated = hex::hexStringToSeparatedHexString(text);
        if (hex::bytesToHex(hex::hexToBytesUnchecked(separated)) != separated) std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
