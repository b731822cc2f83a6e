// Stored audit records read back from arbitrary text: refused cleanly or read completely.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "logs/kavro_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto record = mervane::logs::KAVROLog::fromJsonText(
            std::string_view(reinterpret_cast<const char*>(data), size));
        record.validateLogChecksum();
        mervane::logs::KAVROLog::fromJson(record.toJson());
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
