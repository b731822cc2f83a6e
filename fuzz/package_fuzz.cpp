// Encrypted package decryption and certificate text normalisation over arbitrary input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/certificate_crypto_engine.hpp"
#include "crypto/ec_key.hpp"

using namespace mervane::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the key pair is built on the first input and shared by the later ones instead of
    // costing a generation per run.
    static const KeyPair recipient = [] { return ec::generate(); }();
    static const Bytes iv(16, 0x42);
    try {
        (void)certificate_crypto::decryptECIES(std::span<const std::uint8_t>(data, size),
                                               *recipient.privateKey, iv);
    } catch (const std::exception&) {
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)certificate_crypto::checkPEMHeader(text);
    } catch (const std::exception&) {
    }
    // Has its own try block, so text the header check refuses still reaches the conversion. Only
    // exceptions derived from std::exception count as a refusal; anything else thrown ends the
    // run.
    try {
        (void)certificate_crypto::PEMToDER(text);
    } catch (const std::exception&) {
    }
    return 0;
}
