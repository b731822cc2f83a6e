#pragma once

// The settings rows (r_configuration) looked up by key over every row: the global rows of the
// audit log and the keys that only the default user holds (the proxy rows, the log limits).
// The four own operations run in a transaction of their own; an open transaction of the caller
// is suspended meanwhile (and a caller that has already written on this thread makes them
// fail at once, see db/transaction.hpp).
//
//   ConfigurationRepository repository(transactions, messages);
//   repository.updateConfigurationInNewTransaction("HTTPS_PROXY_HOST", "proxy.example");

#include <optional>
#include <string>
#include <string_view>

#include "configuration/configuration.hpp"
#include "db/abstract_repository.hpp"

namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::configuration {

class ConfigurationRepository : public db::AbstractRepository<Configuration> {
public:
    static constexpr const char* FIND_BY_CONFIG_KEY = "Configuration_FIND_BY_CONFIG_KEY";

    ConfigurationRepository(db::TransactionManager& transactions,
                            const common::control::MetadataManager& messages);

    // A new row linked to no user.
    virtual ConfigurationPtr addConfiguration(std::string_view key, std::string_view value);
    // One row with that key (exact), or none.
    virtual std::optional<ConfigurationPtr> findConfigurationByConfigKey(std::string_view key);
    // MervaneConfigurationException "Could not update configuration." when no row has the key.
    virtual ConfigurationPtr updateConfiguration(std::string_view key, std::string_view value);
    virtual ConfigurationPtr updateConfigurationInNewTransaction(std::string_view key,
                                                                 std::string_view value);

private:
    std::optional<ConfigurationPtr> findByKey(std::string_view key);
    ConfigurationPtr updateByKey(std::string_view key, std::string_view value);

    const common::control::MetadataManager& messages_;
};

}  // namespace mervane::configuration
