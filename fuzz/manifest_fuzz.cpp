// SecOC-IS manifests from diagnostic tools and the content server: the hash of arbitrary text
// and the ECU instance of arbitrary bytes. No crash; an accepted manifest hashes to 128
// lower-case hex digits and names exactly as many bytes as its prefix says, from inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "certificates/service/secocis_certificate_manifest_service.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"

using mervane::certificates::service::SecocisCertificateManifestService;
namespace base64 = mervane::common::control::base64;
using mervane::common::control::InvalidInputException;

namespace {

void checkHash(const std::string& text) {
    try {
        const std::string hash = SecocisCertificateManifestService::getSHA512EncodedHash(text);
        if (hash.size() != 128) std::abort();
        for (char c : hash)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
        // Only padded Base64 of at least one group is a manifest.
        if (text.size() < 4 || text.size() % 4 != 0 || !base64::tryDecode(text)) std::abort();
    } catch (const InvalidInputException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    checkHash(std::string(reinterpret_cast<const char*>(data), size));
    checkHash(base64::encode(bytes));
    try {
        const std::string instance = SecocisCertificateManifestService::readEcuInstance(bytes);
        const std::size_t prefix = (static_cast<std::size_t>(data[0]) << 8) | data[1];
        if (instance.size() != prefix || instance.size() + 2 > size) std::abort();
        if (instance != std::string(reinterpret_cast<const char*>(data) + 2, prefix)) std::abort();
        SecocisCertificateManifestService::signatureBytes(instance);
    } catch (const InvalidInputException&) {
        if (size >= 2 && ((static_cast<std::size_t>(data[0]) << 8) | data[1]) + 2 <= size) std::abort();
    }
    return 0;
}
