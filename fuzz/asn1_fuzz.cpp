// DER/BER reader: every input either decodes or fails with Asn1Exception; decoded elements must
// re-expose exactly the bytes they were read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/asn1.hpp"

using namespace mervane::crypto::asn1;

namespace {
void walk(const Element& e, std::size_t depth) {
    if (e.encoded().size() < e.content().size()) std::abort();
    if (!e.constructed()) {
        try {
            switch (e.tagNumber()) {
                case tag::Integer:
                    (void)e.asInteger().toDecimalString();
                    break;
                case tag::ObjectIdentifier:
                    (void)e.asOid().toString();
                    break;
                case tag::BitString:
                    (void)e.asBitString();
                    break;
                case tag::UtcTime:
                case tag::GeneralizedTime:
                    (void)e.asTime();
                    break;
                case tag::Boolean:
                    (void)e.asBoolean();
                    break;
                default:
                    (void)e.asString();
                    break;
            }
        } catch (const std::exception&) {
        }
        try {
            (void)e.decodeContent();
        } catch (const std::exception&) {
        }
    }
    for (const auto& c : e.children()) walk(c, depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView input(data, size);
    for (auto encoding : {Encoding::Der, Encoding::Ber}) {
        try {
            Element e = decode(input, {encoding});
            if (e.encoded().size() != size) std::abort();
            if (!std::equal(e.encoded().begin(), e.encoded().end(), data)) std::abort();
            walk(e, 0);
            (void)e.dump();
            // DER input re-encodes to itself through the writer
            if (encoding == Encoding::Der && !e.constructed()) {
                Bytes again = encodeTlv(e.tagClass(), false, e.tagNumber(), e.content());
                if (again != e.encodedBytes()) std::abort();
            }
        } catch (const Asn1Exception&) {
        }
        try {
            (void)decodeAll(input, {encoding});
        } catch (const Asn1Exception&) {
        }
    }
    return 0;
}
