#pragma once

// The certificate table's form of the column-filter language: the request column "pkirole"
// filters the attribute "type" (by the types' display texts for "match", by constant names for
// "in"), "status" filters by the configured status labels; every other column is left as the
// base language reads it. One instance per request.
//
//   MervaneFilter filter(statusNames);
//   auto filters = filter.getFilters(requestParameters);  // then the repository's filter()

#include <string>
#include <string_view>

#include "certificates/entity/status_name_mapper.hpp"
#include "certificates/repository/filter.hpp"

namespace mervane::certificates::control::search {

class MervaneFilter : public repository::Filter {
public:
    explicit MervaneFilter(const entity::StatusNameMapper& statusNames) : statusNames_(statusNames) {}

    // The attribute of the certificates a filter of the column applies to: "type" for "pkirole",
    // the column's own name for every other.
    static std::string_view attributeOf(std::string_view column);
    // The values of the column these operators read without failing, as the interface document
    // shows them: the table-filter language, with the kinds of certificate (names or texts in any
    // case) as the items of a "pkirole" list.
    static std::string valuePattern(std::string_view column);

    // "in=(A,B)": a list filter; a value without a bracketed list fails with
    // KAVROCertificateException "Cannot create filters, wrong input params", a pkirole item that
    // names no type with "Invalid certificate type".
    void in(repository::FilterMap& filters, const std::string& name, const std::string& value) const override;
    // "match=/T/": pkirole gives the list of types whose text contains T; status the digits whose
    // label contains T (with T itself), or a plain match of T when no label does.
    void match(repository::FilterMap& filters, const std::string& name,
               const std::string& value) const override;

private:
    const entity::StatusNameMapper& statusNames_;
};

}  // namespace mervane::certificates::control::search
