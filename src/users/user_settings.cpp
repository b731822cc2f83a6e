/*
 * Turns fixed lists of setting keys into Configuration rows for users and merges such rows into
 * lists that already exist. A key list goes through rowsFor, which asks the configurator for each
 * value, and the two update methods pass the result to topUp, which appends what is missing by
 * key. Nothing is cached here except the key lists, so each call sees the values the configurator
 * returns at that moment.
 */
#include "users/user_settings.hpp"

#include <algorithm>

#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::users {

namespace {
// For these three keys rowsFor passes false as the second argument of readProperty, and true for
// the rest of the keys.
bool isProxyKey(const std::string& key) {
    return key == "HTTPS_PROXY_HOST" || key == "HTTPS_PROXY_PORT" || key == "HTTPS_PROXY_TYPE";
}
}  // namespace

// The configurator is held by reference and must outlive this object. The host name function is
// only stored here and runs when a machine name is asked for; an empty function would then throw
// std::bad_function_call.
UserSettings::UserSettings(const configuration::AbstractConfigurator& configurator,
                           std::function<std::string()> hostName)
    : configurator_(configurator), hostName_(std::move(hostName)) {}

// The order of the keys is the order of the rows built from them. The list is created on the first
// call and lives until the program ends, so callers may keep the reference.
const std::vector<std::string>& UserSettings::defaultUserKeys() {
    static const std::vector<std::string> keys{"VALIDATE_CERTS",
                                               "DELETE_EXPIRED_CERTS",
                                               "DELETE_CERTS_SCHEDULE",
                                               "USER_ROLE",
                                               "HTTPS_PROXY_HOST",
                                               "HTTPS_PROXY_PORT",
                                               "HTTPS_PROXY_TYPE",
                                               "NUMBER_OF_FAILED_LOGIN_ATTEMPTS",
                                               "PAGINATION_MAX_ROWS_PER_PAGE",
                                               "LOGOFF_NO_USER_ACTION",
                                               "CERT_TABLE_DETAIL_VIEW_STATE",
                                               "CERT_TABLE_VISIBLE_COLUMNS",
                                               "CERT_TABLE_COLUMN_ORDER",
                                               "CERT_SELECTION",
                                               "MAX_AGE_LOGENTRY",
                                               "MAX_SIZE_LOGENTRY"};
    return keys;
}

// Shares eight keys with the default user's list; AUTO_CERT_UPDATE is found only here.
const std::vector<std::string>& UserSettings::registeredUserKeys() {
    static const std::vector<std::string> keys{"VALIDATE_CERTS",
                                               "DELETE_EXPIRED_CERTS",
                                               "CERT_SELECTION",
                                               "USER_ROLE",
                                               "CERT_TABLE_DETAIL_VIEW_STATE",
                                               "CERT_TABLE_VISIBLE_COLUMNS",
                                               "CERT_TABLE_COLUMN_ORDER",
                                               "PAGINATION_MAX_ROWS_PER_PAGE",
                                               "AUTO_CERT_UPDATE"};
    return keys;
}

std::vector<ConfigurationPtr> UserSettings::rowsFor(const std::vector<std::string>& keys) const {
    std::vector<ConfigurationPtr> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys) {
        // USER_ROLE is read with true, HTTPS_PROXY_PORT with false. A row is added for every key
        // whatever value comes back, so the result is as long as the key list and holds no null.
        rows.push_back(
            std::make_shared<Configuration>(key, configurator_.readProperty(key, !isProxyKey(key))));
    }
    return rows;
}

std::vector<ConfigurationPtr> UserSettings::getDefaultUserProperties() const {
    return rowsFor(defaultUserKeys());
}

std::vector<ConfigurationPtr> UserSettings::getRegisteredUserProperties() const {
    return rowsFor(registeredUserKeys());
}

ConfigurationPtr UserSettings::getMachineNameConfiguration() const {
    return std::make_shared<Configuration>(MACHINE_NAME, hostName_());
}

ConfigurationPtr UserSettings::copy(const ConfigurationPtr& row,
                                    const common::control::MetadataManager& messages,
                                    common::control::Logger* logger) const {
    // A null row is refused in any case; the logger only decides whether a SEVERE entry precedes
    // the exception.
    if (!row) {
        if (logger != nullptr) {
            logger->logWithTranslation(common::control::Level::SEVERE, "000006X", "nullConfigForCopyFound",
                                       {}, "MervaneConfigurationException");
        }
        throw common::control::MervaneConfigurationException(
            messages.getMessage("configurationMustNotBeNull"), "nullConfigForCopyFound");
    }
    return std::make_shared<Configuration>(row->getConfigKey(), row->getConfigValue(), row->getDescription());
}

// Existing values win: with USER_ROLE in the list and fresh rows for VALIDATE_CERTS and USER_ROLE,
// only VALIDATE_CERTS is appended, at the end. Null entries in the list are skipped, but the fresh
// rows are dereferenced unchecked and must not be null.
void UserSettings::topUp(std::vector<ConfigurationPtr>& rows, const std::vector<ConfigurationPtr>& fresh) {
    for (const auto& f : fresh) {
        bool present = std::any_of(rows.begin(), rows.end(), [&](const ConfigurationPtr& r) {
            return r && r->getConfigKey() == f->getConfigKey();
        });
        if (!present) rows.push_back(f);
    }
}

void UserSettings::updateDefaultUserConfigurations(std::vector<ConfigurationPtr>& rows) const {
    topUp(rows, getDefaultUserProperties());
}

void UserSettings::updateRegisteredUserConfigurations(User& user) const {
    // The user's own list is changed in place.
    topUp(user.getConfigurations(), getRegisteredUserProperties());
}

bool UserSettings::readFlag(std::string_view key) const {
    return common::control::ascii::equalsIgnoringCase(configurator_.readProperty(key, false), "true");
}

}  // namespace mervane::users
