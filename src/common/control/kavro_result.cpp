#include "common/control/kavro_result.hpp"

#include <nlohmann/json.hpp>

namespace mervane::common::control {

nlohmann::json KAVROResult::toJson() const {
    nlohmann::json body = nlohmann::json::object();
    body["errorMessage"] = errorMessage_ ? nlohmann::json(*errorMessage_) : nlohmann::json(nullptr);
    return body;
}

nlohmann::json PublicKeyResponse::toJson() const {
    return nlohmann::json{
        {"publicKey", publicKey_ ? nlohmann::json(*publicKey_) : nlohmann::json(nullptr)}};
}

}  // namespace mervane::common::control
