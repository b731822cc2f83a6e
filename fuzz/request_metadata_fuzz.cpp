// Outside text that reaches the message layer: "Locale" and "X-Correlation-ID" headers, safe-text
// fields, and (for robustness) bundle syntax and message patterns.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/control/kavro_exception.hpp"
#include "common/control/message_source.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/safe_string.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mervane::common::control;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    safe_string::isValid(text);
    safe_string::containsWhitespace(text);
    try {
        MetadataManager::validateLocale(text);
    } catch (const InvalidInputException&) {
    }
    try {
        MetadataManager::validateCorrelationId(text);
    } catch (const InvalidInputException&) {
    }
    for (const auto& [key, value] : properties::parse(text)) {
        MessageFormat(value, Locale("de")).format(MessageArgs{key, 1234, nullptr});
    }
    MessageFormat(text, Locale("en")).format(MessageArgs{"a"});
    return 0;
}
