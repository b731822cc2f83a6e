#pragma once

// An object's members gathered in any order and written out as text exactly as nlohmann::json's
// dump(-1, ' ', false, error_handler_t::replace) writes the object made of them: members in key
// order, the last value of a key given twice, a key erased once given is left out, strings
// escaped the same way. Whole-store answers write 100,000 such objects; building each as a json
// tree and dumping it cost more than reading its row. The same members also make the json object
// for callers that go on working with one.
//
//   JsonMembers members;
//   members.text("id", id);
//   members.null("parentId");
//   members.boolean("hasChildren", false);
//   members.appendTo(out);  // {"hasChildren":false,"id":"...","parentId":null}
//   members.clear();        // the next object, with the room of this one
//
// Keys are not copied: they must outlive the members (the callers' keys are literals). Values
// are copied.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::common::control {

// Appends `text` as a JSON string the way nlohmann::json's dump with error_handler_t::replace and
// no ASCII escaping writes it: invalid UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

class JsonMembers {
public:
    void null(std::string_view key);
    void boolean(std::string_view key, bool value);
    void integer(std::string_view key, std::int64_t value);
    void text(std::string_view key, std::string_view value);
    void text(std::string_view key, const std::string& value) { text(key, std::string_view(value)); }
    void text(std::string_view key, const char* value) { text(key, std::string_view(value)); }
    // null when absent
    void text(std::string_view key, const std::optional<std::string>& value);
    void texts(std::string_view key, const std::vector<std::string>& values);
    void erase(std::string_view key);

    // Forgets the members, keeping the room they took.
    void clear();

    // Appends the object.
    void appendTo(std::string& out);
    nlohmann::json toJson() const;

private:
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Text, Texts, Erased };
    struct Member {
        std::string_view key;
        Kind kind;
        // Boolean and Integer: the value; Text: where in values_; Texts: the first piece and
        // the count in pieces_.
        std::int64_t number = 0;
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    struct Piece {
        std::size_t offset;
        std::size_t size;
    };

    std::string_view view(std::size_t offset, std::size_t size) const {
        return std::string_view(values_).substr(offset, size);
    }

    std::vector<Member> members_;
    std::vector<Piece> pieces_;
    std::string values_;
    // The keys of the object written last (copies: a caller's key may be gone) and the order
    // that sorts them.
    std::vector<std::string> sortedKeys_;
    std::vector<std::uint32_t> order_;
};

}  // namespace mervane::common::control
