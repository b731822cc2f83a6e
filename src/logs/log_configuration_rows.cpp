/*
 * Reads and writes settings rows by key with prepared statements on the connection of the current
 * transaction. Both writing methods call beginWrite() before they prepare their statement; the
 * lookup doesn't. Nothing here keeps a key unique: adding inserts without looking, and an update
 * changes every row with the key.
 */
#include "logs/log_configuration_rows.hpp"

#include <Poco/UUIDGenerator.h>

#include "db/transaction.hpp"

namespace mervane::logs {

std::optional<std::string> DatabaseLogConfigurationRows::findConfigurationByConfigKey(std::string_view key) {
    auto& tx = transactions_.requireCurrent("findConfigurationByConfigKey");
    auto st = tx.connection().prepare(
        "SELECT F_CONFIG_VALUE FROM R_CONFIGURATION WHERE F_CONFIG_KEY = ? ORDER BY F_CREATE_TIMESTAMP, F_ID "
        "LIMIT 1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    // A NULL value comes back as empty text, so nullopt means that there is no row.
    return st.isNull(0) ? std::optional<std::string>(std::string()) : st.getOptionalText(0);
}

void DatabaseLogConfigurationRows::addConfiguration(std::string_view key, std::string_view value) {
    auto& tx = transactions_.requireCurrent("addConfiguration");
    tx.beginWrite();
    auto st = tx.connection().prepare(
        "INSERT INTO R_CONFIGURATION (F_ID, F_CREATE_TIMESTAMP, F_UPDATE_TIMESTAMP, F_CONFIG_KEY, "
        "F_CONFIG_VALUE)"
        " VALUES (?, ?, ?, ?, ?)");
    // The audit columns, as the entities written through the same manager record them.
    const auto now = db::toMillis(transactions_.clock().wallMillis());
    // One clock reading fills both timestamps, so a new row starts with equal creation and update
    // times.
    st.bind(1, Poco::UUIDGenerator::defaultGenerator().createRandom().toString())
        .bind(2, now)
        .bind(3, now)
        .bind(4, key)
        .bind(5, value);
    st.execute();
}

bool DatabaseLogConfigurationRows::updateConfiguration(std::string_view key, std::string_view value) {
    auto& tx = transactions_.requireCurrent("updateConfiguration");
    tx.beginWrite();
    auto st = tx.connection().prepare(
        "UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = ?, F_UPDATE_TIMESTAMP = ? WHERE F_CONFIG_KEY = ?");
    st.bind(1, value).bind(2, db::toMillis(transactions_.clock().wallMillis())).bind(3, key);
    // putConfiguration() relies on false here to insert the missing row.
    return st.execute() > 0;
}

}  // namespace mervane::logs
