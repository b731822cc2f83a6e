// libFuzzer harness for the two PKCS#12 readers (import and the "P12" key store).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>

#include "provider/pkcs12/pkcs12_key_store_pbes2.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"

namespace {

struct Setup {
    Setup() {
        // Keep each input fast; the limit itself is checked by the unit tests.
        mervane::provider::pkcs12::setMaxIterationCount(4096);
        std::cout.setstate(std::ios::failbit);  // skipped-bag reports
        std::cerr.setstate(std::ios::failbit);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    using namespace mervane::provider::pkcs12;
    const ByteView input(data, size);
    for (const char* password : {"", "secret"}) {
        try {
            Pkcs12Object object(input, std::string(password));
            object.getCertificates();
            object.getFriendlyNames();
            for (const auto& entry : object.keyBagEntries()) (void)entry.toString();
        } catch (const std::exception&) {
        }
        try {
            PKCS12KeyStorePBES2 store;
            store.engineLoad(input, std::string(password));
            for (const std::string& alias : store.engineAliases()) {
                store.engineGetCertificateChain(alias);
                store.engineGetKey(alias, std::nullopt);
            }
            std::ostringstream out;
            store.doStore(out, std::string(password), false);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
