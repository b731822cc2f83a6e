#pragma once

// The JSON members of one PKI record in one table, from which the record is both read and
// written (pki_json.hpp gives each record's table):
//
//   using F = PkiFields<BackendIdentifier>;
//   static const F table{"BackendIdentifier", {.unknown = Unknown::Skip},
//                        {F::text("ski", &BackendIdentifier::subjectKeyIdentifier),
//                         F::text("state", &BackendIdentifier::pkiState)}};
//   BackendIdentifier identifier = table.read(json);          // RecordReadException
//   nlohmann::ordered_json written = table.write(identifier);
//
// Reading takes the members in table order. A missing or null member leaves its field absent
// (false, 0, an empty list where the field holds no absent value), also where a new record holds
// a value. The first member of another kind is refused, the text naming the record, the member
// and what it is not; only then does a record that refuses unknown members name the first member,
// in the object's order, that the table does not name. With Names::IgnoreCase a member is the
// first of the object's whose name matches ignoring letter case.
// Writing puts the members in table order; an absent value is null, or left out where the record
// (Nulls::Omit) or the member (leftOutWhenAbsent) says so. `mandatory` marks what a record's own
// completeness test asks for; the reader does not refuse its absence.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certificates/entity/entity_environment.hpp"
#include "common/control/ascii.hpp"

namespace mervane::certificates::integration {

// A JSON value that does not fit the record.
class RecordReadException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Unknown { Skip, Refuse };     // the members a table does not name
enum class Names { Exact, IgnoreCase };  // how member names are matched when reading
enum class Nulls { Write, Omit };        // how an absent value is written

struct RecordRules {
    Unknown unknown = Unknown::Skip;
    Names names = Names::Exact;
    Nulls nulls = Nulls::Write;
};

// The kinds of members, by the field's type: each reads a present, non-null member into the
// value, or answers what the member is not ("is not a text") and leaves the value as it was;
// `written` gives the member's value, nothing for an absent one.
namespace member_kinds {
std::string_view read(const nlohmann::json& member, std::optional<std::string>& value);
std::string_view read(const nlohmann::json& member, std::optional<std::vector<std::string>>& value);
std::string_view read(const nlohmann::json& member, std::vector<std::string>& value);
// Milliseconds since 1970 or an ISO 8601 date-time (pki_json::readDate); written as milliseconds.
std::string_view read(const nlohmann::json& member, std::optional<entity::DateTime>& value);
std::string_view read(const nlohmann::json& member, bool& value);
std::string_view read(const nlohmann::json& member, std::int32_t& value);
std::optional<nlohmann::ordered_json> written(const std::optional<std::string>& value);
std::optional<nlohmann::ordered_json> written(const std::optional<std::vector<std::string>>& value);
std::optional<nlohmann::ordered_json> written(const std::vector<std::string>& value);
std::optional<nlohmann::ordered_json> written(const std::optional<entity::DateTime>& value);
std::optional<nlohmann::ordered_json> written(bool value);
std::optional<nlohmann::ordered_json> written(std::int32_t value);
}  // namespace member_kinds

template <class Record>
class PkiFields {
public:
    struct Field {
        std::string name;
        // What the present, non-null member is not, or empty when it was read into the record.
        std::function<std::string_view(const nlohmann::json& member, Record& record)> read;
        // The field as a record read from a missing or null member holds it.
        std::function<void(Record& record)> clear;
        // The member's value, or nothing when the field is absent.
        std::function<std::optional<nlohmann::ordered_json>(const Record& record)> write;
        bool isMandatory = false;
        bool leftOut = false;  // an absent value is left out, whatever the record's rule

        Field mandatory() && {
            isMandatory = true;
            return std::move(*this);
        }
        Field leftOutWhenAbsent() && {
            leftOut = true;
            return std::move(*this);
        }
    };

    PkiFields(std::string record, RecordRules rules, std::initializer_list<Field> fields)
        : record_(std::move(record)), rules_(rules), fields_(fields) {}

    Record read(const nlohmann::json& value) const {
        if (!value.is_object()) fail("a JSON object is expected");
        Record record{};
        for (const auto& field : fields_) {
            const nlohmann::json* member = find(value, field.name);
            if (!member || member->is_null()) {
                field.clear(record);
                continue;
            }
            const std::string_view misfit = field.read(*member, record);
            if (!misfit.empty()) fail("member \"" + field.name + "\" " + std::string(misfit));
        }
        if (rules_.unknown == Unknown::Refuse) {
            for (const auto& [name, ignored] : value.items())
                if (!named(name)) fail("unrecognized member \"" + name + "\"");
        }
        return record;
    }

    nlohmann::ordered_json write(const Record& record) const {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& field : fields_) {
            auto value = field.write(record);
            if (value)
                object[field.name] = std::move(*value);
            else if (!field.leftOut && rules_.nulls == Nulls::Write)
                object[field.name] = nullptr;
        }
        return object;
    }

    // A mandatory member would be written absent or as the empty text.
    bool lacksMandatory(const Record& record) const {
        for (const auto& field : fields_) {
            if (!field.isMandatory) continue;
            const auto value = field.write(record);
            if (!value || (value->is_string() && value->template get_ref<const std::string&>().empty()))
                return true;
        }
        return false;
    }

    // ---- the fields

    static Field text(std::string name, std::optional<std::string> Record::*field) {
        return member(std::move(name), field);
    }
    // A text the record keeps behind its own accessors (a base record's).
    template <class Get, class Set>
    static Field text(std::string name, Get get, Set set) {
        return {std::move(name),
                [set](const nlohmann::json& m, Record& r) {
                    std::optional<std::string> value;
                    const auto misfit = member_kinds::read(m, value);
                    if (misfit.empty()) set(r, std::move(value));
                    return misfit;
                },
                [set](Record& r) { set(r, std::nullopt); },
                [get](const Record& r) { return member_kinds::written(get(r)); }};
    }
    static Field texts(std::string name, std::optional<std::vector<std::string>> Record::*field) {
        return member(std::move(name), field);
    }
    // A list the record always holds: empty when the member is missing, always written.
    static Field texts(std::string name, std::vector<std::string> Record::*field) {
        return member(std::move(name), field);
    }
    static Field date(std::string name, std::optional<entity::DateTime> Record::*field) {
        return member(std::move(name), field);
    }
    // False when missing; always written.
    static Field flag(std::string name, bool Record::*field) { return member(std::move(name), field); }
    // 0 when missing; always written.
    static Field int32(std::string name, std::int32_t Record::*field) {
        return member(std::move(name), field);
    }
    // A list of records of the nested table; an element that does not fit is refused by it.
    template <class Nested>
    static Field records(std::string name, std::optional<std::vector<Nested>> Record::*field,
                         const PkiFields<Nested>& nested) {
        const PkiFields<Nested>* table = &nested;
        return {std::move(name),
                [field, table](const nlohmann::json& m, Record& r) -> std::string_view {
                    if (!m.is_array()) return "is not a list";
                    std::vector<Nested> list;
                    for (const auto& element : m) list.push_back(table->read(element));
                    r.*field = std::move(list);
                    return {};
                },
                [field](Record& r) { r.*field = std::nullopt; },
                [field, table](const Record& r) -> std::optional<nlohmann::ordered_json> {
                    if (!(r.*field)) return std::nullopt;
                    nlohmann::ordered_json list = nlohmann::ordered_json::array();
                    for (const auto& element : *(r.*field)) list.push_back(table->write(element));
                    return list;
                }};
    }

private:
    // A field of one of the member kinds; missing, it holds its type's empty value.
    template <class Value>
    static Field member(std::string name, Value Record::*field) {
        return {std::move(name),
                [field](const nlohmann::json& m, Record& r) { return member_kinds::read(m, r.*field); },
                [field](Record& r) { r.*field = Value{}; },
                [field](const Record& r) { return member_kinds::written(r.*field); }};
    }

    // The member, or null when the object has none of that name.
    const nlohmann::json* find(const nlohmann::json& value, const std::string& name) const {
        if (rules_.names == Names::Exact) {
            const auto it = value.find(name);
            return it == value.end() ? nullptr : &*it;
        }
        for (auto it = value.begin(); it != value.end(); ++it)
            if (common::control::ascii::equalsIgnoringCase(it.key(), name)) return &*it;
        return nullptr;
    }

    bool named(const std::string& name) const {
        for (const auto& field : fields_) {
            if (rules_.names == Names::IgnoreCase
                    ? common::control::ascii::equalsIgnoringCase(field.name, name)
                    : field.name == name)
                return true;
        }
        return false;
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw RecordReadException("Cannot read " + record_ + ": " + why);
    }

    std::string record_;
    RecordRules rules_;
    std::vector<Field> fields_;
};

}  // namespace mervane::certificates::integration
