// The certificate table's filter parser on arbitrary parameters: the input's first byte picks
// the column (pkirole, status, or a plain one), the rest is the value. Every input parses or
// fails with one of the two parse errors; pkirole filters the type column by constant names
// only, and the conditions built from any parsed filter bind every operand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificates/control/search/mervane_filter.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "certificates/repository/table_query.hpp"
#include "common/control/kavro_exception.hpp"

using namespace mervane::certificates::repository;
namespace entity = mervane::certificates::entity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const columns[] = {"pkirole", "status", "targetVIN", "subject"};
    const std::string key = columns[data[0] % 4];
    const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const entity::StatusNameMapper statusNames([](std::string_view) { return std::string(); });

    FilterMap filters;
    try {
        filters = mervane::certificates::control::search::MervaneFilter(statusNames)
                      .getFilters(FilterParameters{{key, value}});
    } catch (const mervane::common::control::KAVROCertificateException& e) {
        if (e.getMessage() != Filter::MALFORMED && e.getMessage() != "Invalid certificate type") std::abort();
        return 0;
    }
    for (const auto& [name, filter] : filters) {
        if (!filter) std::abort();
        if (key == "pkirole" && name != "type") std::abort();
        if (name == "type") {
            if (!filter->list()) std::abort();
            for (const auto& item : *filter->list()) {
                if (!item || !entity::certificateTypeFromName(*item)) std::abort();
            }
        }
        FilterConditions conditions(mervane::db::entityMeta<entity::Certificate>());
        try {
            conditions.evaluateAll(filters, false);
        } catch (const mervane::db::IllegalArgumentException&) {
            continue;
        }
        const std::string where = conditions.where();
        if (where.find_first_of("'\";") != std::string::npos || where.find("--") != std::string::npos)
            std::abort();
    }
    return 0;
}
