// Cron expressions come from settings files an operator edits: parsing and the next-fire
// computation must never crash or hang on any text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/control/cron.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using mervane::common::control::CronExpression;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto cron = CronExpression::parse(text);
        const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1798848000));
        if (auto first = cron.nextFireAfter(start)) (void)cron.nextFireAfter(*first);
    } catch (const mervane::common::control::CronFormatException&) {
    }
    return 0;
}
