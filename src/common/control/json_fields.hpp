#pragma once

// The members of a request record in one table, from which the record is read and its shape in
// the interface document is made, so that the document says exactly what the reader reads:
//
//   const JsonFields<LocalImportInput>& LocalImportInput::fields() {
//       using F = JsonFields<LocalImportInput>;
//       static const F table{F::text("filePath", &LocalImportInput::filePath, "The file to import", true),
//                            F::text("password", &LocalImportInput::password, "Its PKCS#12 password")};
//       return table;
//   }
//   LocalImportInput in = LocalImportInput::fields().read(json);
//
// Reading: a missing or null member leaves the field as the record's default (absent); a member
// of another JSON type fails with nlohmann::json's type_error (the body reader answers it as JSON
// that does not fit the record); members the table does not name are ignored. `required` marks
// what the body rules refuse when it is missing (the table does not check it). A field of a base
// record is named by the base's member pointer.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/control/json_shape.hpp"

namespace mervane::common::control {

template <class Record>
class JsonFields {
public:
    struct Field {
        std::string name;
        JsonShape shape;
        bool required = false;
        // Called for a member that is present and not null.
        std::function<void(const nlohmann::json& member, Record& record)> read;
    };

    JsonFields(std::initializer_list<Field> fields) : fields_(fields) {}

    Record read(const nlohmann::json& json) const {
        Record record{};
        readInto(json, record);
        return record;
    }
    void readInto(const nlohmann::json& json, Record& record) const {
        if (!json.is_object())
            throw nlohmann::json::type_error::create(302, "a JSON object is expected", &json);
        for (const auto& field : fields_) {
            const auto member = json.find(field.name);
            if (member != json.end() && !member->is_null()) field.read(*member, record);
        }
    }

    JsonShape shape(std::string description = {}) const {
        std::vector<JsonShape::Member> members;
        for (const auto& field : fields_) members.push_back({field.name, field.shape, field.required});
        return JsonShape::object(std::move(members), std::move(description));
    }

    const std::vector<Field>& fields() const { return fields_; }

    // ---- the fields

    static Field text(std::string name, std::optional<std::string> Record::*field,
                      std::string description = {}, bool required = false) {
        return got(std::move(name), field, JsonShape::text(std::move(description)), required);
    }
    // A text of a form (a pattern, a format, allowed values: control/text_forms.hpp).
    static Field text(std::string name, std::optional<std::string> Record::*field, JsonShape form,
                      bool required = false) {
        return got(std::move(name), field, std::move(form), required);
    }
    // A list of texts of a form.
    static Field texts(std::string name, std::optional<std::vector<std::string>> Record::*field,
                       JsonShape item, std::string description, bool required = false) {
        return got(std::move(name), field, JsonShape::arrayOf(std::move(item), std::move(description)),
                   required);
    }
    static Field texts(std::string name, std::optional<std::vector<std::string>> Record::*field,
                       std::string description = {}, bool required = false) {
        return got(std::move(name), field, JsonShape::arrayOf(JsonShape::text(), std::move(description)),
                   required);
    }
    static Field flag(std::string name, bool Record::*field, std::string description = {},
                      bool required = false) {
        return got(std::move(name), field, JsonShape::boolean(std::move(description)), required);
    }
    static Field flag(std::string name, std::optional<bool> Record::*field, std::string description = {},
                      bool required = false) {
        return got(std::move(name), field, JsonShape::boolean(std::move(description)), required);
    }
    template <class Number>
    requires std::is_arithmetic_v<Number>
    static Field integer(std::string name, std::optional<Number> Record::*field, std::string description = {},
                         bool required = false) {
        return got(std::move(name), field, JsonShape::int64(std::move(description)), required);
    }
    // A member the record reads in its own way; `shape` says what it reads.
    static Field custom(std::string name, JsonShape shape,
                        std::function<void(const nlohmann::json&, Record&)> read, bool required = false) {
        return {std::move(name), std::move(shape), required, std::move(read)};
    }
    // A nested record with a table of its own (Nested::fields()).
    template <class Nested>
    static Field record(std::string name, std::optional<Nested> Record::*field, std::string description = {},
                        bool required = false) {
        return {std::move(name), Nested::fields().shape(std::move(description)), required,
                [field](const nlohmann::json& m, Record& r) { r.*field = Nested::fields().read(m); }};
    }
    // A list of nested records.
    template <class Nested>
    static Field records(std::string name, std::optional<std::vector<Nested>> Record::*field,
                         std::string description = {}, bool required = false) {
        return {std::move(name), JsonShape::arrayOf(Nested::fields().shape(), std::move(description)),
                required, [field](const nlohmann::json& m, Record& r) {
                    if (!m.is_array())
                        throw nlohmann::json::type_error::create(302, "a JSON array is expected", &m);
                    std::vector<Nested> list;
                    for (const auto& element : m) list.push_back(Nested::fields().read(element));
                    r.*field = std::move(list);
                }};
    }

private:
    template <class Value>
    struct IsOptional : std::false_type {};
    template <class Value>
    struct IsOptional<std::optional<Value>> : std::true_type {};

    // A member read with nlohmann::json's get<T>().
    template <class Value>
    static Field got(std::string name, Value Record::*field, JsonShape shape, bool required) {
        return {std::move(name), std::move(shape), required, [field](const nlohmann::json& m, Record& r) {
                    if constexpr (IsOptional<Value>::value) {
                        r.*field = m.get<typename Value::value_type>();
                    } else {
                        r.*field = m.get<Value>();
                    }
                }};
    }

    std::vector<Field> fields_;
};

}  // namespace mervane::common::control
