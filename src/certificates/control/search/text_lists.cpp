#include "certificates/control/search/text_lists.hpp"

#include "common/control/ascii.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::search {

namespace text {

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

bool isBlank(const std::optional<std::string>& text) {
    return !text || common::control::ascii::trimWhitespace(*text).empty();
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
