#pragma once

// The JSON members of one record in one table, from which the record is read, written and shown
// in the interface document, so that what travels is exactly what the table says. Two families
// of tables use it: the request records of the REST interface (certificates/entity/
// request_records.cpp, read and documented) and the records the PKI backend exchanges
// (certificates/integration/pki_json.cpp, read and written).
//
//   const JsonFields<LocalImportInput>& LocalImportInput::fields() {
//       using F = JsonFields<LocalImportInput>;
//       static const F table{F::text("filePath", &LocalImportInput::filePath, "The file to import")
//                                .required(),
//                            F::text("password", &LocalImportInput::password, "Its PKCS#12 password")};
//       return table;
//   }
//   LocalImportInput in = LocalImportInput::fields().read(json);          // RecordReadException
//
//   using F = JsonFields<BackendIdentifier>;
//   static const F table{"BackendIdentifier", {.missing = Missing::Clear},
//                        {F::text("ski", &BackendIdentifier::subjectKeyIdentifier),
//                         F::text("state", &BackendIdentifier::pkiState)}};
//   nlohmann::ordered_json written = table.write(identifier);
//
// Reading takes the members in table order. A missing or null member leaves its field as the new
// record holds it, or with Missing::Clear empties it (absent, false, 0, an empty list), also where
// a new record holds a value. The first member of another kind is refused, the text naming the
// record (when the table has a name), the member and what it is not; only then does a table that
// refuses unknown members name the first member, in the object's order, that it does not name.
// With Names::IgnoreCase a member is the first of the object's whose name matches ignoring ASCII
// letter case.
// Writing puts the members in table order; an absent value is null, or left out where the table
// (Nulls::Omit) or the member (leftOutWhenAbsent) says so. `required` marks what the record's own
// rules ask for (the body rules of a request, the completeness test of a backend answer) and the
// interface document shows; the reader does not refuse its absence.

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

#include "common/control/json_shape.hpp"

namespace mervane::common::control {

// A JSON value that does not fit the record.
class RecordReadException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Unknown { Skip, Refuse };        // the members a table does not name
enum class Names { Exact, IgnoreCase };     // how member names are matched when reading
enum class Nulls { Write, Omit };           // how an absent value is written
enum class Missing { KeepDefault, Clear };  // what a missing or null member leaves in its field

struct RecordRules {
    Unknown unknown = Unknown::Skip;
    Names names = Names::Exact;
    Nulls nulls = Nulls::Write;
    Missing missing = Missing::KeepDefault;
};

// The kinds of members, by the field's type: each reads a present, non-null member into the
// value, or answers what the member is not ("is not a text") and leaves the value as it was;
// `written` gives the member's value, nothing for an absent one.
namespace member_kinds {
std::string_view read(const nlohmann::json& member, std::optional<std::string>& value);
std::string_view read(const nlohmann::json& member, std::optional<std::vector<std::string>>& value);
std::string_view read(const nlohmann::json& member, std::vector<std::string>& value);
std::string_view read(const nlohmann::json& member, bool& value);
std::string_view read(const nlohmann::json& member, std::optional<bool>& value);
std::string_view read(const nlohmann::json& member, std::int32_t& value);
std::optional<nlohmann::ordered_json> written(const std::optional<std::string>& value);
std::optional<nlohmann::ordered_json> written(const std::optional<std::vector<std::string>>& value);
std::optional<nlohmann::ordered_json> written(const std::vector<std::string>& value);
std::optional<nlohmann::ordered_json> written(bool value);
std::optional<nlohmann::ordered_json> written(const std::optional<bool>& value);
std::optional<nlohmann::ordered_json> written(std::int32_t value);
bool sameIgnoringCase(std::string_view a, std::string_view b);
}  // namespace member_kinds

template <class Record>
class JsonFields {
public:
    struct Field {
        std::string name;
        JsonShape shape;
        // What the present, non-null member is not, or empty when it was read into the record.
        std::function<std::string(const nlohmann::json& member, Record& record)> read;
        // The field as a record read from a missing or null member holds it (Missing::Clear).
        std::function<void(Record& record)> clear;
        // The member's value, or nothing when the field is absent. Unset: the table only reads
        // the member.
        std::function<std::optional<nlohmann::ordered_json>(const Record& record)> write;
        bool isRequired = false;
        bool leftOut = false;  // an absent value is left out, whatever the table's rule

        Field required(bool yes = true) && {
            isRequired = yes;
            return std::move(*this);
        }
        Field leftOutWhenAbsent() && {
            leftOut = true;
            return std::move(*this);
        }
    };

    JsonFields(std::initializer_list<Field> fields) : fields_(fields) {}
    JsonFields(std::string record, RecordRules rules, std::initializer_list<Field> fields)
        : record_(std::move(record)), rules_(rules), fields_(fields) {}

    Record read(const nlohmann::json& value) const {
        if (!value.is_object()) fail("a JSON object is expected");
        Record record{};
        for (const auto& field : fields_) {
            const nlohmann::json* member = find(value, field.name);
            if (!member || member->is_null()) {
                if (rules_.missing == Missing::Clear && field.clear) field.clear(record);
                continue;
            }
            const std::string misfit = field.read(*member, record);
            if (!misfit.empty()) fail("member \"" + field.name + "\" " + misfit);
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
            if (!field.write) continue;
            auto value = field.write(record);
            if (value)
                object[field.name] = std::move(*value);
            else if (!field.leftOut && rules_.nulls == Nulls::Write)
                object[field.name] = nullptr;
        }
        return object;
    }

    // A required member would be written absent or as the empty text.
    bool lacksRequired(const Record& record) const {
        for (const auto& field : fields_) {
            if (!field.isRequired || !field.write) continue;
            const auto value = field.write(record);
            if (!value || (value->is_string() && value->template get_ref<const std::string&>().empty()))
                return true;
        }
        return false;
    }

    JsonShape shape(std::string description = {}) const {
        std::vector<JsonShape::Member> members;
        for (const auto& field : fields_) members.push_back({field.name, field.shape, field.isRequired});
        return JsonShape::object(std::move(members), std::move(description));
    }

    const std::vector<Field>& fields() const { return fields_; }

    // ---- the fields

    static Field text(std::string name, std::optional<std::string> Record::*field,
                      std::string description = {}) {
        return member(std::move(name), field, JsonShape::text(std::move(description)));
    }
    // A text of a form (a pattern, a format, allowed values: control/text_forms.hpp).
    static Field text(std::string name, std::optional<std::string> Record::*field, JsonShape form) {
        return member(std::move(name), field, std::move(form));
    }
    // A text the record keeps behind its own accessors (a base record's).
    template <class Get, class Set>
    static Field textThrough(std::string name, Get get, Set set) {
        return {std::move(name), JsonShape::text(),
                [set](const nlohmann::json& m, Record& r) {
                    std::optional<std::string> value;
                    const auto misfit = member_kinds::read(m, value);
                    if (misfit.empty()) set(r, std::move(value));
                    return std::string(misfit);
                },
                [set](Record& r) { set(r, std::nullopt); },
                [get](const Record& r) { return member_kinds::written(get(r)); }};
    }
    // A list of texts (of a form).
    static Field texts(std::string name, std::optional<std::vector<std::string>> Record::*field,
                       std::string description = {}) {
        return member(std::move(name), field, JsonShape::arrayOf(JsonShape::text(), std::move(description)));
    }
    static Field texts(std::string name, std::optional<std::vector<std::string>> Record::*field,
                       JsonShape item, std::string description) {
        return member(std::move(name), field, JsonShape::arrayOf(std::move(item), std::move(description)));
    }
    // A list the record always holds: empty when the member is missing, always written.
    static Field texts(std::string name, std::vector<std::string> Record::*field) {
        return member(std::move(name), field, JsonShape::arrayOf(JsonShape::text()));
    }
    // A truth value: false when missing, always written; or absent when missing.
    static Field flag(std::string name, bool Record::*field, std::string description = {}) {
        return member(std::move(name), field, JsonShape::boolean(std::move(description)));
    }
    static Field flag(std::string name, std::optional<bool> Record::*field, std::string description = {}) {
        return member(std::move(name), field, JsonShape::boolean(std::move(description)));
    }
    // A signed 32-bit whole number: 0 when missing, always written.
    static Field int32(std::string name, std::int32_t Record::*field, std::string description = {}) {
        return member(std::move(name), field, JsonShape::integer(std::move(description)));
    }
    // A member the record reads (and writes) in its own way; `shape` says what it reads. `read`
    // answers what the member is not, as the kinds do.
    static Field custom(std::string name, JsonShape shape,
                        std::function<std::string(const nlohmann::json&, Record&)> read,
                        std::function<void(Record&)> clear = {},
                        std::function<std::optional<nlohmann::ordered_json>(const Record&)> write = {}) {
        return {std::move(name), std::move(shape), std::move(read), std::move(clear), std::move(write)};
    }
    // A nested record, read and written by its own table; an element that does not fit is
    // refused by it.
    template <class Nested>
    static Field record(std::string name, std::optional<Nested> Record::*field,
                        const JsonFields<Nested>& nested, std::string description = {}) {
        const JsonFields<Nested>* table = &nested;
        return {std::move(name), nested.shape(std::move(description)),
                [field, table](const nlohmann::json& m, Record& r) {
                    r.*field = table->read(m);
                    return std::string();
                },
                [field](Record& r) { r.*field = std::nullopt; },
                [field, table](const Record& r) -> std::optional<nlohmann::ordered_json> {
                    if (!(r.*field)) return std::nullopt;
                    return table->write(*(r.*field));
                }};
    }
    // A list of nested records.
    template <class Nested>
    static Field records(std::string name, std::optional<std::vector<Nested>> Record::*field,
                         const JsonFields<Nested>& nested, std::string description = {}) {
        const JsonFields<Nested>* table = &nested;
        return {std::move(name), JsonShape::arrayOf(nested.shape(), std::move(description)),
                [field, table](const nlohmann::json& m, Record& r) {
                    if (!m.is_array()) return std::string("is not a list");
                    std::vector<Nested> list;
                    list.reserve(m.size());
                    for (const auto& element : m) list.push_back(table->read(element));
                    r.*field = std::move(list);
                    return std::string();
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
    // A field of one of the member kinds; cleared, it holds its type's empty value.
    template <class Value>
    static Field member(std::string name, Value Record::*field, JsonShape shape) {
        return {std::move(name), std::move(shape),
                [field](const nlohmann::json& m, Record& r) {
                    return std::string(member_kinds::read(m, r.*field));
                },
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
            if (member_kinds::sameIgnoringCase(it.key(), name)) return &*it;
        return nullptr;
    }

    bool named(const std::string& name) const {
        for (const auto& field : fields_) {
            if (rules_.names == Names::IgnoreCase ? member_kinds::sameIgnoringCase(field.name, name)
                                                  : field.name == name)
                return true;
        }
        return false;
    }

    [[noreturn]] void fail(const std::string& why) const {
        if (record_.empty()) throw RecordReadException(why);
        throw RecordReadException("Cannot read " + record_ + ": " + why);
    }

    std::string record_;
    RecordRules rules_;
    std::vector<Field> fields_;
};

}  // namespace mervane::common::control
