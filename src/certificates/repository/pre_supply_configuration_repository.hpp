#pragma once

// The pre-supply VINs of the users (R_PRE_SUPPLY_CONFIGURATION). Every operation joins the
// caller's transaction and refuses to run without one (TransactionRequiredException), except
// `update`, which opens one when none runs. Lists come in the order the rows were stored.
//
//   PreSupplyConfigurationRepository repository(transactions);
//   for (const auto& vin : repository.findConfigurationsByUser(user)) ... vin.targetVIN ...

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/pre_supply_configuration.hpp"

namespace mervane::db {
class TransactionManager;
}

namespace mervane::certificates::repository {

class PreSupplyConfigurationRepository {
public:
    using Record = entity::PreSupplyConfiguration;

    explicit PreSupplyConfigurationRepository(db::TransactionManager& transactions)
        : transactions_(transactions) {}

    // Stores a new row; an empty identifier becomes a random UUID first. Returns the stored row.
    Record create(Record record);
    // Writes the VIN and status of the row with the record's identifier (and owner).
    Record update(const Record& record);
    std::optional<Record> findByIdAndUser(const std::string& id, const entity::UserPtr& user);
    std::vector<Record> findConfigurationsByUser(const entity::UserPtr& user);
    std::optional<Record> findConfigurationsByUserAndVin(const entity::UserPtr& user, const std::string& vin);
    // Status PENDING or none.
    std::vector<Record> findPendingConfigurationsByUser(const entity::UserPtr& user);
    std::int64_t countConfigurationsByUser(const entity::UserPtr& user);
    std::int64_t deleteById(const std::string& id);
    std::int64_t deleteConfigurationsByUser(const entity::UserPtr& user);

private:
    db::TransactionManager& transactions_;
};

}  // namespace mervane::certificates::repository
