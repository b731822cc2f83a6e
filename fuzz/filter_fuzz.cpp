// The table-filter parser on arbitrary parameters: the input is split at the first two NUL
// bytes into key, value and a second value (the form of a repeated date parameter joined with
// "/"). Every input parses or fails with the parse error; a parsed filter holds the operand
// kind its operator gives, and the conditions built from it bind every operand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificates/repository/entity_mappings.hpp"
#include "certificates/repository/filter.hpp"
#include "certificates/repository/table_query.hpp"
#include "common/control/kavro_exception.hpp"

using namespace mervane::certificates::repository;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\0');
    std::string key = first == std::string::npos ? "subject" : input.substr(0, first);
    std::string value = first == std::string::npos ? input : input.substr(first + 1);
    if (const auto second = value.find('\0'); second != std::string::npos) {
        value = value.substr(0, second) + "/" + value.substr(second + 1);
    }
    // The date keys get a share of the inputs whatever their first bytes are.
    if (size > 0 && data[0] % 4 == 0) key = data[0] % 8 == 0 ? "validFrom" : "validTo";

    FilterMap filters;
    try {
        filters = Filter().getFilters(FilterParameters{{key, value}});
    } catch (const mervane::common::control::KAVROCertificateException& e) {
        if (e.getMessage() != Filter::MALFORMED) std::abort();
        return 0;
    }
    if (filters.size() > 1) std::abort();
    for (const auto& [name, filter] : filters) {
        if (name != key || !filter) std::abort();
        const bool date = name == "validFrom" || name == "validTo";
        if (filter->text() && !filter->isMatch()) std::abort();
        if (filter->list() && filter->isMatch()) std::abort();
        if (filter->dates() && !date) std::abort();
        FilterConditions conditions(mervane::db::entityMeta<mervane::certificates::entity::Certificate>());
        try {
            conditions.evaluateAll(filters, false);
        } catch (const mervane::db::IllegalArgumentException&) {
            continue;
        }
        // The program's own words hold no quote, statement end or comment marker.
        const std::string where = conditions.where();
        if (where.find_first_of("'\";") != std::string::npos || where.find("--") != std::string::npos ||
            where.find("/*") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
