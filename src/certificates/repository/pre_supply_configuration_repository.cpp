#include "certificates/repository/pre_supply_configuration_repository.hpp"

#include "certificates/repository/entity_mappings.hpp"
#include "db/abstract_entity.hpp"
#include "db/entity_manager.hpp"
#include "db/persistence_exception.hpp"
#include "db/transaction.hpp"

namespace mervane::certificates::repository {

using db::EntityManager;
using db::Propagation;
using db::Value;
using entity::PreSupplyConfiguration;
using entity::PreSupplyConfigurationStatus;

namespace {

constexpr const char* kColumns =
    "SELECT F_ID, R_USER, F_TARGET_VIN, F_TARGET_VIN_STATUS FROM R_PRE_SUPPLY_CONFIGURATION";
constexpr const char* kOrder = " ORDER BY rowid";

template <class F>
auto within(db::TransactionManager& tm, Propagation propagation, F&& work) {
    db::TransactionScope scope(tm, propagation);
    EntityManager& em = EntityManager::of(*scope.transaction());
    if constexpr (std::is_void_v<std::invoke_result_t<F&, EntityManager&>>) {
        work(em);
        scope.commit();
    } else {
        auto result = work(em);
        scope.commit();
        return result;
    }
}

Value userValue(const entity::UserPtr& user) {
    const auto id = userIdOf(user);
    return id ? Value(*id) : Value();
}

Value statusValue(const std::optional<PreSupplyConfigurationStatus>& status) {
    return status ? Value(std::string(entity::name(*status))) : Value();
}

std::vector<PreSupplyConfiguration> rows(EntityManager& em, const std::string& where,
                                         const std::vector<Value>& params) {
    std::vector<PreSupplyConfiguration> out;
    em.select(std::string(kColumns) + " WHERE " + where + kOrder, params, [&](db::Statement& row) {
        PreSupplyConfiguration record;
        record.entityId = row.getText(0);
        record.userId = row.getText(1);
        record.targetVIN = row.getText(2);
        if (const auto status = row.getOptionalText(3))
            record.targetVINStatus = entity::preSupplyConfigurationStatusFromName(*status);
        out.push_back(std::move(record));
    });
    return out;
}

std::optional<PreSupplyConfiguration> single(std::vector<PreSupplyConfiguration> found) {
    if (found.empty()) return std::nullopt;
    if (found.size() > 1)
        throw db::NonUniqueResultException("Query did not return a unique result: " +
                                           std::to_string(found.size()) + " results were returned");
    return std::move(found.front());
}

}  // namespace

PreSupplyConfiguration PreSupplyConfigurationRepository::create(PreSupplyConfiguration record) {
    return within(transactions_, Propagation::Mandatory, [&](EntityManager& em) {
        if (record.entityId.empty()) record.entityId = db::AbstractEntity::randomUuid();
        em.execute(
            "INSERT INTO R_PRE_SUPPLY_CONFIGURATION (F_ID, R_USER, F_TARGET_VIN, F_TARGET_VIN_STATUS) "
            "VALUES (?1, ?2, ?3, ?4)",
            {Value(record.entityId), Value(record.userId), Value(record.targetVIN),
             statusValue(record.targetVINStatus)});
        return *single(rows(em, "F_ID = ?1", {Value(record.entityId)}));
    });
}

PreSupplyConfiguration PreSupplyConfigurationRepository::update(const PreSupplyConfiguration& record) {
    return within(transactions_, Propagation::Required, [&](EntityManager& em) {
        em.execute(
            "UPDATE R_PRE_SUPPLY_CONFIGURATION SET R_USER = ?2, F_TARGET_VIN = ?3, F_TARGET_VIN_STATUS = ?4 "
            "WHERE F_ID = ?1",
            {Value(record.entityId), Value(record.userId), Value(record.targetVIN),
             statusValue(record.targetVINStatus)});
        return single(rows(em, "F_ID = ?1", {Value(record.entityId)})).value_or(record);
    });
}

std::optional<PreSupplyConfiguration> PreSupplyConfigurationRepository::findByIdAndUser(
    const std::string& id, const entity::UserPtr& user) {
    return within(transactions_, Propagation::Mandatory, [&](EntityManager& em) {
        return single(rows(em, "F_ID = ?1 AND R_USER = ?2", {Value(id), userValue(user)}));
    });
}

std::vector<PreSupplyConfiguration> PreSupplyConfigurationRepository::findConfigurationsByUser(
    const entity::UserPtr& user) {
    return within(transactions_, Propagation::Mandatory,
                  [&](EntityManager& em) { return rows(em, "R_USER = ?1", {userValue(user)}); });
}

std::optional<PreSupplyConfiguration> PreSupplyConfigurationRepository::findConfigurationsByUserAndVin(
    const entity::UserPtr& user, const std::string& vin) {
    return within(transactions_, Propagation::Mandatory, [&](EntityManager& em) {
        return single(rows(em, "R_USER = ?1 AND F_TARGET_VIN = ?2", {userValue(user), Value(vin)}));
    });
}

std::vector<PreSupplyConfiguration> PreSupplyConfigurationRepository::findPendingConfigurationsByUser(
    const entity::UserPtr& user) {
    return within(transactions_, Propagation::Mandatory, [&](EntityManager& em) {
        return rows(em, "R_USER = ?1 AND (F_TARGET_VIN_STATUS = ?2 OR F_TARGET_VIN_STATUS IS NULL)",
                    {userValue(user), Value(std::string("PENDING"))});
    });
}

std::int64_t PreSupplyConfigurationRepository::countConfigurationsByUser(const entity::UserPtr& user) {
    return within(transactions_, Propagation::Mandatory, [&](EntityManager& em) {
        return em.count("SELECT COUNT(*) FROM R_PRE_SUPPLY_CONFIGURATION WHERE R_USER = ?1",
                        {userValue(user)});
    });
}

std::int64_t PreSupplyConfigurationRepository::deleteById(const std::string& id) {
    return within(transactions_, Propagation::Mandatory, [&](EntityManager& em) -> std::int64_t {
        return em.execute("DELETE FROM R_PRE_SUPPLY_CONFIGURATION WHERE F_ID = ?1", {Value(id)});
    });
}

std::int64_t PreSupplyConfigurationRepository::deleteConfigurationsByUser(const entity::UserPtr& user) {
    return within(transactions_, Propagation::Mandatory, [&](EntityManager& em) -> std::int64_t {
        return em.execute("DELETE FROM R_PRE_SUPPLY_CONFIGURATION WHERE R_USER = ?1", {userValue(user)});
    });
}

}  // namespace mervane::certificates::repository
