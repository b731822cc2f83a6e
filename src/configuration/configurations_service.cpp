#include "configuration/configurations_service.hpp"

#include <algorithm>

#include "common/control/ascii.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/user_configuration_util.hpp"

namespace mervane::configuration {

using common::control::MervaneConfigurationException;

namespace {

struct Column {
    const char* name;
    bool visible;
};

constexpr Column COLUMNS[] = {
    {"subject", true},
    {"pkirole", true},
    {"userRole", true},
    {"issuer", true},
    {"serialNo", true},
    {"targetECU", true},
    {"targetVIN", true},
    {"status", true},
    {"validTo", true},
    {"validFrom", false},
    {"validityStrengthColor", true},
    {"uniqueECUID", false},
    {"specialECU", false},
    {"subjectPublicKey", false},
    {"baseCertificateID", false},
    {"issuerSerialNumber", false},
    {"subjectKeyIdentifier", false},
    {"authorityKeyIdentifier", false},
    {"services", false},
    {"nonce", false},
    {"signature", false},
    {"targetSubjectKeyIdentifier", false},
    {"zkNo", false},
    {"ecuPackageTs", false},
    {"linkCertTs", false},
    {"pkiKnown", false},
    {"pkiState", false},
};

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

const std::string& ConfigurationsService::defaultColumnOrder() {
    static const std::string text = [] {
        std::string out;
        for (const auto& c : COLUMNS) out += (out.empty() ? "" : ",") + std::string(c.name);
        return out;
    }();
    return text;
}

const std::string& ConfigurationsService::defaultColumnVisibility() {
    static const std::string text = [] {
        std::string out = "{";
        bool first = true;
        for (const auto& c : COLUMNS) {
            out += (first ? "\"" : ",\"") + std::string(c.name) + "\":" + (c.visible ? "true" : "false");
            first = false;
        }
        return out + "}";
    }();
    return text;
}

ConfigurationsService::ConfigurationsService(common::control::Logger& logger, SettingsSession& session,
                                             ConfigurationRepository& repository,
                                             const common::control::MetadataManager& messages,
                                             CertificatesCleanUpHooks cleanUp)
    : logger_(logger),
      session_(session),
      repository_(repository),
      messages_(messages),
      cleanUp_(std::move(cleanUp)),
      userSettingsKeys_{"CERT_SELECTION", "USER_ROLE", "VALIDATE_CERTS", "DELETE_EXPIRED_CERTS",
                        "AUTO_CERT_UPDATE"},
      generalSettingsKeys_{"DELETE_CERTS_SCHEDULE"} {}

std::vector<ConfigurationPtr> ConfigurationsService::getCurrentUserConfigurations() {
    return transactions().run([&] {
        std::vector<ConfigurationPtr> rows;
        for (const auto& row : session_.currentUserSettings()->getConfigurations()) {
            if (row && contains(userSettingsKeys_, row->getConfigKey())) rows.push_back(row);
        }
        return rows;
    });
}

std::vector<ConfigurationPtr> ConfigurationsService::getGeneralConfigurations() {
    return transactions().run([&] {
        std::vector<ConfigurationPtr> rows;
        auto user = session_.defaultUserSettings();
        if (!user) return rows;
        for (const auto& row : user->getConfigurations()) {
            if (row && contains(generalSettingsKeys_, row->getConfigKey())) rows.push_back(row);
        }
        return rows;
    });
}

std::string ConfigurationsService::firstValue(std::string_view key) {
    return transactions().run([&] {
        for (const auto& row : session_.currentUserSettings()->getConfigurations()) {
            if (row && row->getConfigKey() == key) return row->getConfigValue().value_or(std::string());
        }
        return std::string();
    });
}

void ConfigurationsService::setAll(std::string_view key, const std::string& value) {
    transactions().run([&] {
        for (const auto& row : session_.currentUserSettings()->getConfigurations()) {
            if (!row || row->getConfigKey() != key) continue;
            row->setConfigValue(value);
            repository_.update(row);
        }
    });
}

std::string ConfigurationsService::getCertificatesColumnOrder() {
    std::string value = firstValue("CERT_TABLE_COLUMN_ORDER");
    return value == "default" ? defaultColumnOrder() : value;
}

std::string ConfigurationsService::getCertificatesColumnVisibility() {
    std::string value = firstValue("CERT_TABLE_VISIBLE_COLUMNS");
    return value == "default" ? defaultColumnVisibility() : value;
}

std::string ConfigurationsService::getDetailsPanelState() {
    return firstValue("CERT_TABLE_DETAIL_VIEW_STATE");
}

void ConfigurationsService::setCertificatesColumnOrder(const std::string& value) {
    setAll("CERT_TABLE_COLUMN_ORDER", value);
}

void ConfigurationsService::setCertificatesColumnVisibility(const std::string& value) {
    setAll("CERT_TABLE_VISIBLE_COLUMNS", value);
}

void ConfigurationsService::setDetailsPanelState(const std::string& value) {
    setAll("CERT_TABLE_DETAIL_VIEW_STATE", value);
}

ConfigurationPtr ConfigurationsService::getUserRolesConfiguration() {
    return transactions().run([&] {
        auto user = session_.currentUserSettings();
        return user_configuration::getConfigurationForUser(*user, "USER_ROLE", logger_, messages_);
    });
}

std::vector<RolePriorityConfiguration> ConfigurationsService::rolePriorities(const std::string& value) {
    const std::vector<std::string> parts =
        common::control::ascii::splitWholeOrDroppingTrailingEmpty(value, ",");
    std::vector<RolePriorityConfiguration> out;
    for (std::size_t i = 0; i < parts.size(); ++i) out.push_back({std::to_string(i + 1), parts[i]});
    return out;
}

std::vector<RolePriorityConfiguration> ConfigurationsService::getRolesPriorityConfiguration() {
    return rolePriorities(getUserRolesConfiguration()->getConfigValue().value_or(std::string()));
}

bool ConfigurationsService::isChangeableRow(const std::string& entityId) {
    auto named = [&](const std::vector<ConfigurationPtr>& rows) {
        return std::any_of(rows.begin(), rows.end(), [&](const ConfigurationPtr& row) {
            return row->getEntityId() && *row->getEntityId() == entityId;
        });
    };
    return named(getCurrentUserConfigurations()) || named(getGeneralConfigurations());
}

ConfigurationPtr ConfigurationsService::updateConfiguration(const Configuration& input) {
    return transactions().run(db::Propagation::RequiresNew, [&] {
        std::optional<ConfigurationPtr> found;
        if (input.getEntityId()) found = repository_.find(*input.getEntityId());
        if (!found || !*found) throw MervaneConfigurationException(std::string(CONFIGURATION_NOT_FOUND));
        ConfigurationPtr stored = *found;
        stored->setConfigValue(input.getConfigValue());
        stored = repository_.update(stored);
        repository_.flush();

        const std::string& key = stored->getConfigKey();
        const std::string value = stored->getConfigValue().value_or(std::string());
        if (key == "DELETE_CERTS_SCHEDULE" && cleanUp_.scheduleDeleteExpiredCertificatesForAllUsers) {
            cleanUp_.scheduleDeleteExpiredCertificatesForAllUsers();
        }
        if (key == "VALIDATE_CERTS") {
            logger_.log(common::control::Level::INFO, "000618",
                        std::string("Certificate validation set to ") + (value == "true" ? "ON" : "OFF"),
                        CLASS_NAME);
        }
        if (key == "DELETE_EXPIRED_CERTS" && value == "true" && cleanUp_.cleanUpCertificatesCurrentUser) {
            cleanUp_.cleanUpCertificatesCurrentUser();
        }
        logger_.logWithTranslation(common::control::Level::INFO, "000089", "configWithIdUpdated",
                                   {stored->getEntityId().value_or(std::string())}, CLASS_NAME);
        return stored;
    });
}

}  // namespace mervane::configuration
