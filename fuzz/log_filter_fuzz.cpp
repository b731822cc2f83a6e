// The inputs of the logs table's query from arbitrary bytes: filter parameters, their patterns,
// the item range and the archive folder. Each is refused with its error or handled fully.
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/control/kavro_exception.hpp"
#include "logs/log_resource.hpp"
#include "logs/log_table_filter.hpp"
#include "logs/log_user_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Fields separated by NUL: type value, message value, Range header, archive path, subject.
    std::string fields[5];
    std::size_t field = 0;
    for (char c : input) {
        if (c == '\0' && field < 4) {
            ++field;
        } else {
            fields[field].push_back(c);
        }
    }
    using namespace mervane::logs;
    try {
        const auto filters = log_filter::getFilters({{"type", fields[0]}, {"message", fields[1]}});
        for (const auto& [name, filter] : filters) {
            try {
                const auto pattern = UserPattern::compile(filter.valueText());
                pattern.find(fields[4]);
                UserPattern::compile(filter.valueText(), true).find(fields[4]);
            } catch (const std::invalid_argument&) {
            }
        }
    } catch (const mervane::common::control::KAVROCertificateException&) {
    }
    try {
        LogsResources::pageOfRange(fields[2]);
    } catch (const std::logic_error&) {
    }
    if (LogsResources::isArchivePathValid(fields[3])) {
        LogsResources::archiveTarget(LogsResources::escapeHtml4(fields[3]) + "mervane-logs.zip");
    }
    return 0;
}
