/*
 * Collects an object's members as flat records and writes them as JSON text without building a
 * tree. The setters append to members_, with string bytes laid end to end in values_ and array
 * elements indexed through pieces_. appendTo puts the records in key order, reusing the order of
 * the previous object when the keys match, and sends keys and strings through appendJsonString.
 * toJson replays the same records into a nlohmann::json object instead.
 */
#include "common/control/json_members.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/control/utf8.hpp"

namespace mervane::common::control {

namespace {

// Whether any of the eight bytes needs more than a copy: a control character, '"', '\\' or a
// byte of a multi-byte sequence.
bool anySpecial(std::uint64_t w) {
    // Subtracting 1 from a zero byte borrows and sets its top bit, so zeroIn finds the bytes that
    // the XOR turned to zero: for '"', 0x22 ^ 0x22 = 0 and 0 - 1 gives 0xFF, while 'a' gives 0x43
    // and then 0x42. A borrow can mark the byte above too, but only when a lower byte is special
    // already, so the answer for the whole word stays exact.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto zeroIn = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((w | ((w - 0x2020202020202020ULL) & ~w) | zeroIn(w ^ 0x2222222222222222ULL) |
             zeroIn(w ^ 0x5C5C5C5C5C5C5C5CULL)) &
            highs) != 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    // Kept so that malformed text found late can undo everything appended here, the opening quote
    // included.
    const std::size_t start = out.size();
    out += '"';
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t plain = 0;  // the start of the bytes not yet copied
    std::size_t i = 0;
    bool checked = false;
    while (i < size) {
        // A block with a special byte falls through to the single-byte steps, and eight bytes are
        // tried again from the next position.
        if (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (!anySpecial(w)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            // At the first byte above 0x7F all earlier bytes are ASCII, so checking the rest once
            // settles the whole text.
            if (!checked && !isWellFormedUtf8(text.substr(i))) {
                // The rare malformed text: the library's own replacement, byte for byte.
                out.resize(start);
                out += nlohmann::json(std::string(text))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                return;
            }
            checked = true;
            ++i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // Copies the run before c but not c itself: for a"b this appends a, the escape follows,
        // and b comes with the last run.
        out.append(data + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            }
        }
        ++i;
    }
    out.append(data + plain, size - plain);
    out += '"';
}

void JsonMembers::null(std::string_view key) { members_.push_back({key, Kind::Null}); }

void JsonMembers::boolean(std::string_view key, bool value) {
    members_.push_back({key, Kind::Boolean, value ? 1 : 0});
}

void JsonMembers::integer(std::string_view key, std::int64_t value) {
    members_.push_back({key, Kind::Integer, value});
}

void JsonMembers::text(std::string_view key, std::string_view value) {
    // The offset must be read before the bytes are appended. Offsets stay right when values_ moves
    // to a larger buffer, where views would dangle.
    members_.push_back({key, Kind::Text, 0, values_.size(), value.size()});
    values_.append(value);
}

void JsonMembers::text(std::string_view key, const std::optional<std::string>& value) {
    if (value)
        text(key, std::string_view(*value));
    else
        null(key);
}

void JsonMembers::texts(std::string_view key, const std::vector<std::string>& values) {
    members_.push_back({key, Kind::Texts, 0, pieces_.size(), values.size()});
    for (const auto& value : values) {
        pieces_.push_back({values_.size(), value.size()});
        values_.append(value);
    }
}

// Adds a record instead of removing earlier ones, so a value given for the key afterwards brings
// it back.
void JsonMembers::erase(std::string_view key) { members_.push_back({key, Kind::Erased}); }

// sortedKeys_ and order_ stay, which lets the next object with the same keys skip the sort.
void JsonMembers::clear() {
    members_.clear();
    pieces_.clear();
    values_.clear();
}

void JsonMembers::appendTo(std::string& out) {
    // Rows of one kind give the same keys in the same order: their order is sorted once.
    bool same = sortedKeys_.size() == members_.size();
    // sortedKeys_ holds the keys in the order they were given; order_ holds the indexes that sort
    // them. The two are rebuilt together, so a match here means order_ fits members_.
    for (std::size_t i = 0; same && i < members_.size(); ++i) same = sortedKeys_[i] == members_[i].key;
    if (!same) {
        sortedKeys_.clear();
        order_.clear();
        for (std::size_t i = 0; i < members_.size(); ++i) {
            sortedKeys_.emplace_back(members_[i].key);
            order_.push_back(static_cast<std::uint32_t>(i));
        }
        // Equal keys keep the order they were given in: the last one holds.
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return members_[a].key < members_[b].key; });
    }
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const Member& m = members_[order_[i]];
        // Only the last of a run of equal keys counts. Keys b, a, b give order_ 1, 0, 2: record 0
        // is skipped and record 2 written. If that last one is an erasure, the key is left out.
        if (i + 1 < order_.size() && members_[order_[i + 1]].key == m.key) continue;
        if (m.kind == Kind::Erased) continue;
        if (!first) out += ',';
        first = false;
        appendJsonString(out, m.key);
        out += ':';
        switch (m.kind) {
            case Kind::Null:
                out += "null";
                break;
            case Kind::Boolean:
                out += m.number != 0 ? "true" : "false";
                break;
            case Kind::Integer: {
                // The longest value, -9223372036854775808, takes 20 characters, so the conversion
                // cannot run out of room.
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof digits, m.number).ptr;
                out.append(digits, end);
                break;
            }
            case Kind::Text:
                appendJsonString(out, view(m.offset, m.size));
                break;
            case Kind::Texts:
                out += '[';
                for (std::size_t p = 0; p < m.size; ++p) {
                    if (p != 0) out += ',';
                    const Piece& piece = pieces_[m.offset + p];
                    appendJsonString(out, view(piece.offset, piece.size));
                }
                out += ']';
                break;
            case Kind::Erased:
                break;
        }
    }
    out += '}';
}

// Needs no sort: assigning replaces an earlier value, erasing an absent key does nothing, and
// nlohmann::json keeps its keys ordered. Strings go in unchecked, so a later dump needs
// error_handler_t::replace to match appendTo on malformed UTF-8.
nlohmann::json JsonMembers::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    for (const Member& m : members_) {
        const std::string key(m.key);
        switch (m.kind) {
            case Kind::Null:
                json[key] = nullptr;
                break;
            case Kind::Boolean:
                json[key] = m.number != 0;
                break;
            case Kind::Integer:
                json[key] = m.number;
                break;
            case Kind::Text:
                json[key] = std::string(view(m.offset, m.size));
                break;
            case Kind::Texts: {
                nlohmann::json array = nlohmann::json::array();
                for (std::size_t p = 0; p < m.size; ++p) {
                    const Piece& piece = pieces_[m.offset + p];
                    array.push_back(std::string(view(piece.offset, piece.size)));
                }
                json[key] = std::move(array);
                break;
            }
            case Kind::Erased:
                json.erase(key);
                break;
        }
    }
    return json;
}

}  // namespace mervane::common::control
