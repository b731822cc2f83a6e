/*
 * Finds, adds and changes settings rows by key through one named query and two private helpers.
 * The helpers open no transaction; the public operations wrap them in a new one, so an update's
 * lookup and its change share the same transaction.
 */
#include "configuration/configuration_repository.hpp"

#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "db/entity_manager.hpp"

namespace mervane::configuration {

using common::control::MervaneConfigurationException;
using db::Propagation;

ConfigurationRepository::ConfigurationRepository(db::TransactionManager& transactions,
                                                 const common::control::MetadataManager& messages)
    : AbstractRepository(transactions), messages_(messages) {
    // Registered in the constructor so that the query exists before a lookup names it. The
    // parameter name "configKey" must match the one findByKey passes, or at() throws.
    registerNamedQuery(FIND_BY_CONFIG_KEY, [](db::EntityManager& em, const db::NamedParameters& parameters,
                                              std::optional<std::int64_t> limit) {
        db::QuerySpec spec;
        spec.where = "e.F_CONFIG_KEY = ?1";
        spec.params = {std::get<db::Value>(parameters.at("configKey"))};
        spec.limit = limit;
        return em.query(db::entityMeta<Configuration>(), spec);
    });
}

std::optional<ConfigurationPtr> ConfigurationRepository::findByKey(std::string_view key) {
    // The limit of 1 lets front() stand for the whole result. The key is copied into a string
    // because the parameter holds a value of its own.
    auto rows = findWithNamedQuery(FIND_BY_CONFIG_KEY, {{"configKey", db::Value(std::string(key))}}, 1);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

ConfigurationPtr ConfigurationRepository::updateByKey(std::string_view key, std::string_view value) {
    auto row = findByKey(key);
    // A missing row ends the update here, before a value is set.
    if (!row) throw MervaneConfigurationException(messages_.getMessage("couldNotUpdateConfiguration"));
    (*row)->setConfigValue(std::string(value));
    return update(*row);
}

ConfigurationPtr ConfigurationRepository::addConfiguration(std::string_view key, std::string_view value) {
    // The new row copies key and value out of the views, so it does not depend on the caller's
    // buffers. Its description stays unset.
    return transactionManager().run(Propagation::RequiresNew, [&] {
        return create(std::make_shared<Configuration>(std::string(key), std::string(value)));
    });
}

std::optional<ConfigurationPtr> ConfigurationRepository::findConfigurationByConfigKey(std::string_view key) {
    return transactionManager().run(Propagation::RequiresNew, [&] { return findByKey(key); });
}

ConfigurationPtr ConfigurationRepository::updateConfiguration(std::string_view key, std::string_view value) {
    return transactionManager().run(Propagation::RequiresNew, [&] { return updateByKey(key, value); });
}

ConfigurationPtr ConfigurationRepository::updateConfigurationInNewTransaction(std::string_view key,
                                                                              std::string_view value) {
    return transactionManager().run(Propagation::RequiresNew, [&] { return updateByKey(key, value); });
}

}  // namespace mervane::configuration
