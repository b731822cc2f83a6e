#pragma once

// The current user's settings as the configuration operations of the REST interface read and
// change them: the user settings, the default user's general settings, the certificate table's
// layout, the role priority, and the update of one row with its side effects.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/configuration_repository.hpp"
#include "configuration/settings_session.hpp"

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::configuration {

struct RolePriorityConfiguration {
    std::string id;  // 1-based position, as decimal text
    std::string role;
};

// What the settings service needs of the expired-certificate clean-up (empty: nothing runs).
struct CertificatesCleanUpHooks {
    // Schedules the clean-up job anew for all users; it reads the schedule again.
    std::function<void()> scheduleDeleteExpiredCertificatesForAllUsers;
    // Deletes the current user's expired certificates now, in the caller's transaction.
    std::function<void()> cleanUpCertificatesCurrentUser;
};

class ConfigurationsService {
public:
    static constexpr std::string_view CLASS_NAME = "ConfigurationsService";
    static constexpr std::string_view CONFIGURATION_NOT_FOUND = "Configuration not found.";

    ConfigurationsService(common::control::Logger& logger, SettingsSession& session,
                          ConfigurationRepository& repository,
                          const common::control::MetadataManager& messages,
                          CertificatesCleanUpHooks cleanUp = {});
    virtual ~ConfigurationsService() = default;

    // The default table layout that the stored value "default" stands for.
    static const std::string& defaultColumnOrder();
    static const std::string& defaultColumnVisibility();

    std::vector<ConfigurationPtr> getCurrentUserConfigurations();
    std::vector<ConfigurationPtr> getGeneralConfigurations();
    std::string getCertificatesColumnOrder();
    std::string getCertificatesColumnVisibility();
    std::string getDetailsPanelState();
    void setCertificatesColumnOrder(const std::string& value);
    void setCertificatesColumnVisibility(const std::string& value);
    void setDetailsPanelState(const std::string& value);
    ConfigurationPtr getUserRolesConfiguration();
    std::vector<RolePriorityConfiguration> getRolesPriorityConfiguration();
    // Finds the stored row by the input's identifier and stores the input's value, in a new
    // transaction. The key and description of the input play no part.
    ConfigurationPtr updateConfiguration(const Configuration& input);

    // Splits a role-priority value at every ",": no trimming, trailing empty parts dropped.
    static std::vector<RolePriorityConfiguration> rolePriorities(const std::string& value);

    // Whether the REST interface may change the row: one of the current user's rows that
    // getCurrentUserConfigurations shows, or the default user's row of getGeneralConfigurations.
    bool isChangeableRow(const std::string& entityId);

protected:
    std::string firstValue(std::string_view key);
    void setAll(std::string_view key, const std::string& value);
    db::TransactionManager& transactions() { return repository_.transactionManager(); }

    common::control::Logger& logger_;
    SettingsSession& session_;
    ConfigurationRepository& repository_;
    const common::control::MetadataManager& messages_;
    CertificatesCleanUpHooks cleanUp_;
    const std::vector<std::string> userSettingsKeys_;
    const std::vector<std::string> generalSettingsKeys_;
};

}  // namespace mervane::configuration
