#include "certificates/control/search/text_lists.hpp"

#include "users/user.hpp"

namespace mervane::certificates::control::search {

namespace text {

std::string trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

namespace {
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string lower(std::string text) {
    for (char& c : text) c = fold(c);
    return text;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

bool isBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    for (char c : *text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    while (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
    if (pieces.size() == 1 && pieces.front().empty() && !text.empty()) pieces.clear();
    return pieces;
}

}  // namespace text

namespace detail {

db::Value idOf(const db::AbstractEntity* entity) {
    return entity && entity->getEntityId() ? db::Value(*entity->getEntityId()) : db::Value();
}

void putText(db::AttributeMap& map, const std::string& attribute, const std::optional<std::string>& value) {
    if (value)
        map.literal(attribute, *value);
    else
        map.equal(attribute, db::Value());
}

void putType(db::AttributeMap& map, entity::CertificateType type) {
    map.equal("type", db::Value(std::string(entity::name(type))));
}

void putState(db::AttributeMap& map, entity::CertificateState state) {
    map.equal("state", db::Value(std::string(entity::name(state))));
}

void putUser(db::AttributeMap& map, const entity::UserPtr& user) {
    const auto id = user ? user->getEntityId() : std::nullopt;
    map.equal("user", id ? db::Value(*id) : db::Value());
}

}  // namespace detail

}  // namespace mervane::certificates::control::search
