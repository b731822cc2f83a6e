#pragma once

// The rows of the settings table (r_configuration) that the audit log reads and writes, looked
// up by key alone: "LOGS_KEY", "LOGS_VERSION", "LOGS_OLDER_VERSION_USED", "MAX_AGE_LOGENTRY",
// "MAX_SIZE_LOGENTRY", "LOG_ENTRIES_FETCH_DATE" and "LOG_ENTRIES_FETCH_RECORD". The calls run in
// the caller's transaction.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mervane::db {
class TransactionManager;
}

namespace mervane::logs {

class LogConfigurationRows {
public:
    virtual ~LogConfigurationRows() = default;
    // The value of the (first) row with that key.
    virtual std::optional<std::string> findConfigurationByConfigKey(std::string_view key) = 0;
    // A new row without description and user.
    virtual void addConfiguration(std::string_view key, std::string_view value) = 0;
    // Replaces the value of the row with that key; false when there is none.
    virtual bool updateConfiguration(std::string_view key, std::string_view value) = 0;

    // Replaces the value, or adds the row when there is none.
    void putConfiguration(std::string_view key, std::string_view value) {
        if (!updateConfiguration(key, value)) addConfiguration(key, value);
    }
};

// Over the encrypted database; every call needs an active transaction of the manager.
class DatabaseLogConfigurationRows : public LogConfigurationRows {
public:
    explicit DatabaseLogConfigurationRows(db::TransactionManager& transactions)
        : transactions_(transactions) {}

    std::optional<std::string> findConfigurationByConfigKey(std::string_view key) override;
    void addConfiguration(std::string_view key, std::string_view value) override;
    bool updateConfiguration(std::string_view key, std::string_view value) override;

private:
    db::TransactionManager& transactions_;
};

}  // namespace mervane::logs
