#pragma once

// The column-filter language of the interface's tables. Each query parameter is named after a
// column; its value carries the operator and the operand:
//
//   match=/TEXT/FLAGS       a text (the second "/"-piece; flags are ignored)
//   in=(ITEM,ITEM,...)      a list of texts
//   gte=DATE/lte=DATE       a date range, for the keys "validFrom" and "validTo" only
//   gte=DATE or lte=DATE    one bound (a bare DATE is an upper bound)
//
// DATE is "yyyy-MM-ddTHH:mm:ss.SSSZ" read leniently in local time (the Z is a literal letter).
// ";" inside a text or an item stands for ",". The operator is found by containment: a value
// holding "match" anywhere is a match filter, any other holding "in" an in filter; other
// parameters pass through. Every malformed filter fails the whole parse with
// KAVROCertificateException "Cannot create filters, wrong input params".
//
// Column keys are not checked here; the consumer looks them up (the certificate table queries
// refuse keys that are no attribute of the entity).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/request_records.hpp"

namespace mervane::certificates::repository {

using entity::DateFilter;
using entity::DateTime;

// A list operand; absent items are possible when a caller builds the list (the list condition
// then also admits NULL).
using TextList = std::vector<std::optional<std::string>>;

using FilterValue = std::variant<std::monostate, std::string, TextList, DateFilter, entity::UserPtr,
                                 entity::CertificatePtr, entity::CertificateType>;

// One parsed filter.
class FilterObject {
public:
    FilterObject() = default;
    FilterObject(bool isMatch, FilterValue value) : isMatch_(isMatch), value_(std::move(value)) {}
    virtual ~FilterObject() = default;

    // Set by the match operator and for filters that callers build on one entity or value; a
    // list operand with this flag contributes no condition.
    bool isMatch() const noexcept { return isMatch_; }
    void setMatch(bool v) noexcept { isMatch_ = v; }
    const FilterValue& getValue() const noexcept { return value_; }
    void setValue(FilterValue v) { value_ = std::move(v); }

    const std::string* text() const noexcept { return std::get_if<std::string>(&value_); }
    const TextList* list() const noexcept { return std::get_if<TextList>(&value_); }
    const DateFilter* dates() const noexcept { return std::get_if<DateFilter>(&value_); }

private:
    bool isMatch_ = false;
    FilterValue value_;
};

// A list operand plus a text searched case-insensitively in the same column.
class ExtendedFilterObject : public FilterObject {
public:
    ExtendedFilterObject() = default;
    ExtendedFilterObject(bool isMatch, FilterValue value, std::string searchText)
        : FilterObject(isMatch, std::move(value)), searchText_(std::move(searchText)) {}

    const std::string& getSearchText() const noexcept { return searchText_; }
    void setSearchText(std::string v) { searchText_ = std::move(v); }

private:
    std::string searchText_;
};

using FilterObjectPtr = std::shared_ptr<const FilterObject>;
// Column key (case as sent) to filter; iteration order carries no meaning.
using FilterMap = std::unordered_map<std::string, FilterObjectPtr>;
// First value of each query parameter.
using FilterParameters = std::map<std::string, std::string>;

using CertificatePredicate = std::function<bool(const entity::Certificate&)>;

// Stateless; subclasses replace the two operator handlers for their table's columns.
class Filter {
public:
    static constexpr std::string_view MALFORMED = "Cannot create filters, wrong input params";
    // A value of "validFrom" or "validTo" as getDateFilter reads it, for the interface document:
    // "gte=DATE" (from), "lte=DATE" or a bare DATE (up to), or "gte=DATE/lte=DATE" (either prefix
    // may be left out there); DATE as getDate reads it, its numbers of one to nine digits,
    // anything but "/" after its "Z"; "/" at the end are dropped, and of three pieces or more only
    // the first counts.
    static std::string dateValuePattern();

    Filter() = default;
    virtual ~Filter() = default;

    // A fresh map; an absent parameter map gives an empty one.
    FilterMap getFilters(const FilterParameters* parameters) const;
    FilterMap getFilters(const FilterParameters& parameters) const { return getFilters(&parameters); }

    void determineFilterForEntry(FilterMap& filters, const std::string& name, const std::string& value) const;
    // Only for "validFrom" and "validTo".
    void dateMatch(FilterMap& filters, const std::string& name, const std::string& value) const;
    virtual void in(FilterMap& filters, const std::string& name, const std::string& value) const;
    virtual void match(FilterMap& filters, const std::string& name, const std::string& value) const;

    // The operand of a match value.
    static std::string getValue(const std::string& value);
    // The items of an in value.
    static TextList getList(const std::string& value);
    // The range of the "/"-pieces of a date value.
    static DateFilter getDateFilter(const std::vector<std::string>& pieces);
    static DateTime getDate(const std::string& text);

    // True for a certificate when the text is contained, ignoring case, in one of the fields
    // searched for the type. An absent field never contains the text.
    static CertificatePredicate getFilterPredicatedBasedOnType(entity::CertificateType type,
                                                               const std::string& searchText);
    // The one-line description of a certificate (the "description" of its JSON form).
    static std::string getFilterDescription(const entity::Certificate& certificate);
    // getFilterDescription as the describer of the certificates' JSON form.
    static entity::CertificateDescriber describer();

    // Splits at `separator`, dropping trailing empty pieces; an empty text is one empty piece.
    static std::vector<std::string> split(std::string_view text, char separator);
    // Every ";" replaced by ",".
    static std::string commas(std::string text);
    [[noreturn]] static void malformed();
};

}  // namespace mervane::certificates::repository
