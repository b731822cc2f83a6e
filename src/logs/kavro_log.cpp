/*
 * Holds one audit record, computes its checksum and converts it to and from JSON. setId computes
 * the checksum from the fields as they are at that moment, so type and message must be set before
 * it; setType and setMessage leave an existing checksum alone. fromJson takes over the stored
 * checksum and valid flag without checking them. validateLogChecksum does the comparison but does
 * not change the flag, which is what setValid is for.
 */
#include "logs/kavro_log.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "logs/log_crypto_engine.hpp"

namespace mervane::logs {

namespace {

// An absent text becomes JSON null, so the member is still written.
nlohmann::json text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A missing member and an explicit null both give an absent text; a value of another type throws.
std::optional<std::string> readText(const nlohmann::json& json, const char* member) {
    auto it = json.find(member);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string("log record member ") + member + " is not a text");
    return it->get<std::string>();
}

std::int64_t readNumber(const nlohmann::json& json, const char* member) {
    auto it = json.find(member);
    if (it == json.end() || !it->is_number_integer()) {
        throw std::invalid_argument(std::string("log record member ") + member + " is not an integer");
    }
    // The JSON library can hold integers above the signed range as unsigned. 9223372036854775807
    // is accepted, while 9223372036854775808 is rejected here, since the conversion below would
    // turn it negative.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw std::invalid_argument(std::string("log record member ") + member + " is out of range");
    }
    return it->get<std::int64_t>();
}

}  // namespace

KAVROLog::KAVROLog(std::optional<std::string> createUser, std::optional<std::string> type,
                   std::optional<std::string> message, std::int64_t createTimestamp)
    : createUser_(std::move(createUser)),
      type_(std::move(type)),
      message_(std::move(message)),
      createTimestamp_(createTimestamp) {}

std::string KAVROLog::checksumInput(std::int64_t id, std::int64_t createTimestamp,
                                    const std::optional<std::string>& type,
                                    const std::optional<std::string>& message) {
    // Added as unsigned because signed overflow is undefined behaviour. Id 1 with the largest
    // 64-bit timestamp wraps to -9223372036854775808.
    const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(id) +
                                               static_cast<std::uint64_t>(createTimestamp));
    // Id 5, timestamp 1000, type INFO and no message give "1005INFOnull". Any change to the order
    // or to the word null would make checksums already stored fail validation.
    std::string input = std::to_string(sum);
    input += type ? *type : "null";
    input += message ? *message : "null";
    return input;
}

std::string KAVROLog::checksumOf(std::int64_t id, std::int64_t createTimestamp,
                                 const std::optional<std::string>& type,
                                 const std::optional<std::string>& message) {
    return log_crypto::hashWithSHA512(checksumInput(id, createTimestamp, type, message));
}

void KAVROLog::setId(std::int64_t id) {
    id_ = id;
    checksum_ = checksumOf(id_, createTimestamp_, type_, message_);
}

bool KAVROLog::validateLogChecksum() const {
    // A record that never got an id has no checksum and counts as invalid; the test also protects
    // the dereference below.
    if (!checksum_) return false;
    return *checksum_ == checksumOf(id_, createTimestamp_, type_, message_);
}

std::string KAVROLog::toString() const {
    auto show = [](const std::optional<std::string>& value) { return value ? *value : std::string("null"); };
    return "KAVROLog [id=" + std::to_string(id_) + ", createUser=" + show(createUser_) +
           ", type=" + show(type_) + ", message=" + show(message_) + ", checksum=" + show(checksum_) +
           ", createTimestamp=" + std::to_string(createTimestamp_) +
           ", valid=" + (valid_ ? "true" : "false") + "]";
}

nlohmann::json KAVROLog::toJson() const {
    return nlohmann::json{{"id", id_},
                          {"createUser", text(createUser_)},
                          {"type", text(type_)},
                          {"message", text(message_)},
                          {"checksum", text(checksum_)},
                          {"createTimestamp", createTimestamp_},
                          {"valid", valid_}};
}

// Donwload leaves out id, Persisted leaves out createUser and valid, and Management leaves out
// createUser and checksum. fromJson requires id, so it rejects the Donwload form; it reads the
// other two, with the missing members absent or false.
nlohmann::json KAVROLog::toJson(LogsViews view) const {
    nlohmann::json json = nlohmann::json::object();
    switch (view) {
        case LogsViews::Donwload:
            json["createUser"] = text(createUser_);
            json["type"] = text(type_);
            json["message"] = text(message_);
            json["checksum"] = text(checksum_);
            json["createTimestamp"] = createTimestamp_;
            json["valid"] = valid_;
            break;
        case LogsViews::Persisted:
            json["id"] = id_;
            json["type"] = text(type_);
            json["message"] = text(message_);
            json["checksum"] = text(checksum_);
            json["createTimestamp"] = createTimestamp_;
            break;
        case LogsViews::Management:
            json["id"] = id_;
            json["type"] = text(type_);
            json["message"] = text(message_);
            json["createTimestamp"] = createTimestamp_;
            json["valid"] = valid_;
            break;
    }
    return json;
}

KAVROLog KAVROLog::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw std::invalid_argument("log record is not a JSON object");
    KAVROLog record;
    record.id_ = readNumber(json, "id");
    record.createUser_ = readText(json, "createUser");
    record.type_ = readText(json, "type");
    record.message_ = readText(json, "message");
    record.checksum_ = readText(json, "checksum");
    record.createTimestamp_ = readNumber(json, "createTimestamp");
    // Unlike id and createTimestamp, this member may be missing or null; the record then stays not
    // valid.
    if (auto it = json.find("valid"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean()) throw std::invalid_argument("log record member valid is not a boolean");
        record.valid_ = it->get<bool>();
    }
    return record;
}

KAVROLog KAVROLog::fromJsonText(std::string_view text) {
    // The last argument turns parser exceptions off, so bad text yields a discarded value and is
    // reported as std::invalid_argument, like the other malformed records.
    nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) throw std::invalid_argument("log record is not valid JSON");
    return fromJson(json);
}

}  // namespace mervane::logs
