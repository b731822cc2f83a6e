#pragma once

// One record of the audit-log store. Its checksum (Base64 of SHA-512 over the decimal sum of
// id and createTimestamp, then type, then message) is set with the id when the record is stored
// and recomputed on every read into `valid`. It covers neither createUser nor valid.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::logs {

// Member groups to which a JSON answer can be limited.
enum class LogsViews { Donwload, Persisted, Management };

class KAVROLog {
public:
    // For the JSON reader.
    KAVROLog() = default;
    // Id 0, no checksum, not valid; createTimestamp in milliseconds since the epoch.
    KAVROLog(std::optional<std::string> createUser, std::optional<std::string> type,
             std::optional<std::string> message, std::int64_t createTimestamp);

    // Stores the id and sets the checksum of the record.
    void setId(std::int64_t id);
    void setType(std::optional<std::string> type) { type_ = std::move(type); }
    void setMessage(std::optional<std::string> message) { message_ = std::move(message); }
    void setValid(bool valid) { valid_ = valid; }

    // True when the stored checksum equals the one recomputed from the stored fields.
    bool validateLogChecksum() const;

    std::int64_t getId() const { return id_; }
    const std::optional<std::string>& getCreateUser() const { return createUser_; }
    const std::optional<std::string>& getType() const { return type_; }
    const std::optional<std::string>& getMessage() const { return message_; }
    const std::optional<std::string>& getChecksum() const { return checksum_; }
    std::int64_t getCreateTimestamp() const { return createTimestamp_; }
    bool isValid() const { return valid_; }

    // "KAVROLog [id=1, createUser=..., ...]", absent texts as null.
    std::string toString() const;

    // All seven members (the stored form), or only those of one view.
    nlohmann::json toJson() const;
    nlohmann::json toJson(LogsViews view) const;
    // Restores every member as stored; throws std::invalid_argument for a malformed record.
    static KAVROLog fromJson(const nlohmann::json& json);
    static KAVROLog fromJsonText(std::string_view text);

    // Checksum over the given values (see the class comment).
    static std::string checksumOf(std::int64_t id, std::int64_t createTimestamp,
                                  const std::optional<std::string>& type,
                                  const std::optional<std::string>& message);
    // The text that is hashed: decimal (id + createTimestamp) with 64-bit wrap, type, message.
    static std::string checksumInput(std::int64_t id, std::int64_t createTimestamp,
                                     const std::optional<std::string>& type,
                                     const std::optional<std::string>& message);

    friend bool operator==(const KAVROLog&, const KAVROLog&) = default;

private:
    std::int64_t id_ = 0;
    std::optional<std::string> createUser_;
    std::optional<std::string> type_;
    std::optional<std::string> message_;
    std::optional<std::string> checksum_;
    std::int64_t createTimestamp_ = 0;
    bool valid_ = false;
};

}  // namespace mervane::logs
