// The input checks on arbitrary request text: the Base64 form check agrees with the strict
// decoder on padded text, the duration parser fails only with its own error (a parsed value's
// text form reads back as that value, and moving a date fails only past the calendar), the
// escapers keep no character their rule escapes (the XML ones nothing XML 1.0 cannot carry, a
// log line's value no control character), and the use-case checks fail only with errors of the
// system's family (or the decoder's bad-argument error for the fields decoded without the form
// check).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../tests/testing/logs_fixtures.hpp"
#include "certificates/control/validation/input_checks.hpp"
#include "certificates/control/validation/duration_parser.hpp"
#include "certificates/control/validation/permission_checks.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/markup_escape.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/utf8.hpp"
#include "logs/log_pattern.hpp"

namespace {

namespace v = mervane::certificates::control::validation;
using mervane::testing::SilentLogger;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const mervane::common::control::MetadataManager messages;
    static SilentLogger logger;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (v::input::isBase64(text) && !mervane::common::control::base64::tryDecode(text)) std::abort();

    try {
        const auto duration = v::DurationParser::parse(text);
        // The text form reads back as the same value.
        if (v::DurationParser::parse(duration.toString()) != duration) std::abort();
        const auto now = std::chrono::local_time<std::chrono::milliseconds>(std::chrono::hours(24 * 19800));
        try {
            (void)duration.plusTo(now);
            (void)duration.minusFrom(now);
        } catch (const v::DateTimeRangeException&) {
        }
    } catch (const v::DurationParseException&) {
    }

    namespace markup = mervane::common::control::markup;
    if (markup::escapeNamedEntities(text).find_first_of("<>\"'") != std::string::npos) std::abort();
    if (markup::escapeReservedCharacters(text).find_first_of("<>\"'") != std::string::npos) std::abort();
    for (const std::string& xml : {markup::escapeXmlAttribute(text), markup::escapeXmlText(text)}) {
        if (xml.find_first_of("<>") != std::string::npos) std::abort();
        if (!mervane::common::control::isWellFormedUtf8(xml)) std::abort();
        for (const char c : xml) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') std::abort();
        }
    }
    std::string line;
    mervane::logs::appendLineValue(line, text);
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) std::abort();
    }

    (void)v::permission::decodeInt(text);

    const std::size_t cut = size / 2;
    mervane::certificates::entity::EcuSignRequestInput input{text.substr(0, cut), text.substr(cut), text,
                                                             text};
    mervane::certificates::entity::DeleteCertificateModel pair{text.substr(cut), text.substr(0, cut)};
    try {
        v::input::validateGetDataSignedByEcuPrivateKey(input, logger, messages);
        v::input::validateDeleteCertificateModel(messages, logger, pair);
    } catch (const mervane::common::control::KAVROException&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
