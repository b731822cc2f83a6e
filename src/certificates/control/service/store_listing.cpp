#include "certificates/control/repository/entity_mappings.hpp"
#include "certificates/control/search/mervane_filter.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/service/mervane_certificates_service.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/mervane_configurator.hpp"

namespace mervane::certificates::control::service {

using common::control::Level;
using entity::CertificateType;

namespace {

db::Value userValue(const users::UserPtr& user) {
    return db::Value(repository::userIdOf(user).value_or(std::string()));
}

void filterDates(repository::FilterParameters& parameters, const char* key,
                 const std::optional<std::vector<std::string>>& values) {
    if (!values || values->empty()) return;
    if (values->size() == 2)
        parameters[key] = (*values)[0] + "/" + (*values)[1];
    else
        parameters[key] = values->front();
}

}  // namespace

std::vector<entity::MervaneCertificateSummary> MervaneCertificatesService::listCertificateSummary(
    bool includeAll) {
    return inTransaction([&] {
        const auto rows = c_.tools.searchEngine.findCertificatesByUser<entity::MervaneCertificate>(
            currentUser(), includeAll);
        c_.logger.logWithTranslation(Level::INFO, "000448", "returnCertificateList", {}, kService);
        return c_.policy.convertToCertificateSummary({rows.begin(), rows.end()});
    });
}

std::vector<entity::MervaneCertificateSummary> MervaneCertificatesService::listPaginatedCertificateSummary(
    bool includeAll, const db::PageRequest& page) {
    return inTransaction([&] {
        const auto rows = c_.tools.searchEngine.findCertificatesByUser<entity::MervaneCertificate>(
            currentUser(), includeAll, page);
        c_.logger.logWithTranslation(Level::INFO, "000448", "returnCertificateList", {}, kService);
        return c_.policy.convertToCertificateSummary({rows.begin(), rows.end()});
    });
}

std::int64_t MervaneCertificatesService::countCertificatesCurrentUser(repository::FilterMap& filters) {
    return inTransaction([&] {
        filters["user"] = std::make_shared<repository::FilterObject>(true, entity::UserPtr(currentUser()));
        return c_.certificates.countFilter(filters);
    });
}

std::int64_t MervaneCertificatesService::countRootCertificatesCurrentUser() {
    return inTransaction([&] {
        db::AttributeMap map;
        map.equal("user", userValue(currentUser()));
        map.equal("type", db::Value(std::string(entity::name(CertificateType::ROOT_CA_CERTIFICATE))));
        return c_.certificates.countWithQuery<entity::Certificate>(map);
    });
}

std::vector<CertificatePtr> MervaneCertificatesService::getCertificates(const std::string& id) {
    return inTransaction([&] {
        const auto owner = repository::userIdOf(currentUser());
        std::vector<CertificatePtr> parents;
        // A certificate's parent is in its owner's store: another user's identifier finds none here.
        for (auto& parent : c_.certificates.findWithNamedQuery("parent", {{"entityId", db::Value(id)}}, 0))
            if (parent->getUserId() == owner) parents.push_back(std::move(parent));
        return parents;
    });
}

std::vector<entity::RootOrBackendResult> MervaneCertificatesService::getCertificatesByTypeCurrentUser(
    const std::optional<std::vector<CertificateType>>& types) {
    return inTransaction([&] {
        std::string context = "ALL";
        if (types) {
            context = "[";
            for (std::size_t i = 0; i < types->size(); ++i)
                context += (i ? ", " : "") + std::string(entity::name((*types)[i]));
            context += "]";
        }
        c_.logger.logWithTranslation(Level::INFO, "000619", "getRootAndBackendCertsStart", {context},
                                     kAbstractService);
        db::AttributeMap map;
        map.equal("user", userValue(currentUser()));
        if (types && !types->empty()) {
            db::InPredicate in;
            for (CertificateType type : *types) in.values.emplace_back(std::string(entity::name(type)));
            map.add("type", in);
        }
        std::vector<entity::RootOrBackendResult> results;
        for (const auto& certificate : c_.certificates.findWithQuery<entity::MervaneCertificate>(map, 0)) {
            entity::RootOrBackendResult result(*certificate);
            c_.logger.logWithTranslation(
                Level::FINE, "000620", "getRootAndBackendCertsResult",
                {result.getType().value_or(std::string()), result.getCertificate().value_or(std::string())},
                kAbstractService);
            results.push_back(std::move(result));
        }
        return results;
    });
}

void MervaneCertificatesService::filterValidFrom(repository::FilterParameters& parameters,
                                                 const std::optional<std::vector<std::string>>& values) {
    filterDates(parameters, "validFrom", values);
}

void MervaneCertificatesService::filterValidTo(repository::FilterParameters& parameters,
                                               const std::optional<std::vector<std::string>>& values) {
    filterDates(parameters, "validTo", values);
}

std::vector<MervaneCertificatePtr> MervaneCertificatesService::getFilteredCertificates(
    repository::FilterParameters parameters, const std::optional<std::vector<std::string>>& validFrom,
    const std::optional<std::vector<std::string>>& validTo) {
    return inTransaction([&] {
        const auto colourEntry = parameters.find("validityStrengthColor");
        const std::optional<std::string> colourFilter =
            colourEntry == parameters.end() ? std::nullopt : std::optional(colourEntry->second);
        filterValidTo(parameters, validTo);
        filterValidFrom(parameters, validFrom);
        repository::FilterMap filters = search::MervaneFilter(statusNames_).getFilters(parameters);

        std::vector<MervaneCertificatePtr> rows;
        if (filters.empty() || filters.count("validityStrengthColor") != 0)
            rows = getCertificatesCurrentUser(!colourFilter);
        else
            rows = getCertificateCurrentUser(filters, 0, -1);
        if (!colourFilter) return rows;

        // The colour filter replaces every other one: the whole store, narrowed by colour only.
        std::vector<MervaneCertificatePtr> kept;
        for (const auto& row : rows) {
            // The thresholds as they are now, for each row.
            applyValidityColor(*row);
            const auto& colour = row->getValidityStrengthColor();
            if (colour && colourFilter->find(*colour) != std::string::npos) kept.push_back(row);
        }
        return kept;
    });
}

std::set<std::string> MervaneCertificatesService::getColumnFilterOptions(
    const std::optional<std::string>& column) {
    if (!entity::FieldNames::contains(column))
        throw common::control::KAVROCertificateException(std::string("Invalid column"));
    return inTransaction([&] {
        const users::UserPtr user = currentUser();
        std::set<std::string> options;
        auto& certificates = c_.certificates;
        if (*column == "pkirole") {
            for (const auto& type : certificates.getColumnTypeData<entity::MervaneCertificate>(user, "type"))
                if (type) options.insert(std::string(entity::getText(*type)));
        } else if (*column == "status") {
            for (const auto& status : certificates.getColumnData<entity::MervaneCertificate>(user, "status"))
                if (auto label = statusNames_.getMappedStatus(status)) options.insert(*label);
        } else if (*column == "basicConstraintsText") {
            for (const auto& value :
                 certificates.getColumnData<entity::MervaneCertificate>(user, "basicConstraints"))
                options.insert(entity::Certificate::extractBasicConstrants(value));
        } else if (*column == "keyUsageText") {
            for (const auto& bits :
                 certificates.getColumnBooleanArrayData<entity::MervaneCertificate>(user, "keyUsage"))
                for (auto& name : entity::Certificate::extractKeyUsageTextForFiltering(bits))
                    options.insert(std::move(name));
        } else {
            for (const auto& value : certificates.getColumnData<entity::MervaneCertificate>(user, *column))
                if (value) options.insert(*value);
        }
        return options;
    });
}

CertificatePtr MervaneCertificatesService::getCertificateForDetailPanel(
    const std::optional<std::string>& id) {
    return inTransaction([&] {
        CertificatePtr certificate = getRequestedCertificate(id);
        applyValidityColor(*certificate);
        return certificate;
    });
}

}  // namespace mervane::certificates::control::service
