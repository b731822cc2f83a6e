#include "certificates/service/store_listing.hpp"

#include "certificates/control/search/certificate_util.hpp"
#include "certificates/control/search/mervane_filter.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/validation/permissions_validator.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "certificates/service/store_frame.hpp"
#include "certificates/service/user_store.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::service {

using common::control::Level;
using entity::CertificatePtr;
using entity::CertificateType;
using entity::MervaneCertificatePtr;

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

// The table's target text of a permission: "DYNAMIC" when the request names it and the
// permission has no list, else the list joined with ",".
std::string shownTarget(bool definedByCsr, const entity::OptTextList& list) {
    if (definedByCsr && !list) return "DYNAMIC";
    std::string shown;
    if (list)
        for (std::size_t i = 0; i < list->size(); ++i) shown += (i ? "," : "") + (*list)[i];
    return shown;
}

}  // namespace

std::vector<entity::MervaneCertificateSummary> StoreListingService::listCertificateSummary(bool includeAll) {
    return c_.frame.inTransaction([&] {
        const auto rows = c_.searchEngine.findCertificatesByUser<entity::MervaneCertificate>(
            c_.frame.currentUser(), includeAll);
        c_.logger.logWithTranslation(Level::INFO, "000448", "returnCertificateList", {}, kService);
        return c_.policy.convertToCertificateSummary({rows.begin(), rows.end()});
    });
}

std::unique_ptr<db::ParallelRows> StoreListingService::writeCertificateSummaries(
    bool includeAll, const std::function<db::ParallelRows::Maker()>& makers) {
    return c_.frame.inTransaction([&] {
        auto rows = c_.searchEngine.writeCertificatesByUser(c_.frame.currentUser(), includeAll, makers);
        c_.logger.logWithTranslation(Level::INFO, "000448", "returnCertificateList", {}, kService);
        return rows;
    });
}

std::vector<entity::MervaneCertificateSummary> StoreListingService::listPaginatedCertificateSummary(
    bool includeAll, const db::PageRequest& page) {
    return c_.frame.inTransaction([&] {
        const auto rows = c_.searchEngine.findCertificatesByUser<entity::MervaneCertificate>(
            c_.frame.currentUser(), includeAll, page);
        c_.logger.logWithTranslation(Level::INFO, "000448", "returnCertificateList", {}, kService);
        return c_.policy.convertToCertificateSummary({rows.begin(), rows.end()});
    });
}

std::int64_t StoreListingService::countCertificatesCurrentUser(repository::FilterMap& filters) {
    return c_.frame.inTransaction([&] {
        filters["user"] =
            std::make_shared<repository::FilterObject>(true, entity::UserPtr(c_.frame.currentUser()));
        return c_.storeQueries.countFilter(filters);
    });
}

std::int64_t StoreListingService::countRootCertificatesCurrentUser() {
    return c_.frame.inTransaction([&] {
        db::AttributeMap map;
        map.equal("user", userValue(c_.frame.currentUser()));
        map.equal("type", db::Value(std::string(entity::name(CertificateType::ROOT_CA_CERTIFICATE))));
        return c_.certificates.countWithQuery<entity::Certificate>(map);
    });
}

std::vector<CertificatePtr> StoreListingService::getCertificates(const std::string& id) {
    return c_.frame.inTransaction([&] {
        const auto owner = repository::userIdOf(c_.frame.currentUser());
        std::vector<CertificatePtr> parents;
        // A certificate's parent is in its owner's store: another user's identifier finds none here.
        for (auto& parent : c_.certificates.findWithNamedQuery("parent", {{"entityId", db::Value(id)}}, 0))
            if (parent->getUserId() == owner) parents.push_back(std::move(parent));
        return parents;
    });
}

std::vector<entity::RootOrBackendResult> StoreListingService::getCertificatesByTypeCurrentUser(
    const std::optional<std::vector<CertificateType>>& types) {
    return c_.frame.inTransaction([&] {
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
        map.equal("user", userValue(c_.frame.currentUser()));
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

void filterValidFrom(repository::FilterParameters& parameters,
                     const std::optional<std::vector<std::string>>& values) {
    filterDates(parameters, "validFrom", values);
}

void filterValidTo(repository::FilterParameters& parameters,
                   const std::optional<std::vector<std::string>>& values) {
    filterDates(parameters, "validTo", values);
}

std::vector<MervaneCertificatePtr> StoreListingService::getFilteredCertificates(
    repository::FilterParameters parameters, const std::optional<std::vector<std::string>>& validFrom,
    const std::optional<std::vector<std::string>>& validTo) {
    return c_.frame.inTransaction([&] {
        const auto colourEntry = parameters.find("validityStrengthColor");
        const std::optional<std::string> colourFilter =
            colourEntry == parameters.end() ? std::nullopt : std::optional(colourEntry->second);
        filterValidTo(parameters, validTo);
        filterValidFrom(parameters, validFrom);
        repository::FilterMap filters = control::search::MervaneFilter(c_.statusNames).getFilters(parameters);

        std::vector<MervaneCertificatePtr> rows;
        if (filters.empty() || filters.count("validityStrengthColor") != 0)
            rows = c_.store.getCertificatesCurrentUser(!colourFilter);
        else
            rows = c_.store.getCertificateCurrentUser(filters, 0, -1);
        if (!colourFilter) return rows;

        // The colour filter replaces every other one: the whole store, narrowed by colour only.
        std::vector<MervaneCertificatePtr> kept;
        for (const auto& row : rows) {
            // The thresholds as they are now, for each row.
            c_.store.applyValidityColor(*row);
            const auto& colour = row->display.validityStrengthColor;
            if (colour && colourFilter->find(*colour) != std::string::npos) kept.push_back(row);
        }
        return kept;
    });
}

std::string_view StoreListingService::optionsAttribute(std::string_view column) {
    if (column == "pkirole") return "type";
    if (column == "basicConstraintsText") return "basicConstraints";
    if (column == "keyUsageText") return "keyUsage";
    return column;
}

bool StoreListingService::filterReachesNoAttribute(std::string_view column) {
    if (column == "validityStrengthColor") return false;
    return !repository::CertificateStoreQueries::hasColumn<entity::MervaneCertificate>(
        control::search::MervaneFilter::attributeOf(column));
}

bool StoreListingService::optionsReachNoAttribute(std::string_view column) {
    return !repository::CertificateStoreQueries::hasColumn<entity::MervaneCertificate>(
        optionsAttribute(column));
}

std::set<std::string> StoreListingService::getColumnFilterOptions(const std::optional<std::string>& column) {
    if (!entity::field_names::contains(column))
        throw common::control::KAVROCertificateException(std::string("Invalid column"));
    return c_.frame.inTransaction([&] {
        const users::UserPtr user = c_.frame.currentUser();
        std::set<std::string> options;
        auto& certificates = c_.storeQueries;
        const std::string attribute(optionsAttribute(*column));
        if (*column == "pkirole") {
            for (const auto& type :
                 certificates.getColumnTypeData<entity::MervaneCertificate>(user, attribute))
                if (type) options.insert(std::string(entity::getText(*type)));
        } else if (*column == "status") {
            for (const auto& status : certificates.getColumnData<entity::MervaneCertificate>(user, attribute))
                if (auto label = c_.statusNames.getMappedStatus(status)) options.insert(*label);
        } else if (*column == "basicConstraintsText") {
            for (const auto& value : certificates.getColumnData<entity::MervaneCertificate>(user, attribute))
                options.insert(entity::extractBasicConstrants(value));
        } else if (*column == "keyUsageText") {
            for (const auto& bits :
                 certificates.getColumnBooleanArrayData<entity::MervaneCertificate>(user, attribute))
                for (auto& name : entity::extractKeyUsageTextForFiltering(bits))
                    options.insert(std::move(name));
        } else {
            for (const auto& value : certificates.getColumnData<entity::MervaneCertificate>(user, attribute))
                if (value) options.insert(*value);
        }
        return options;
    });
}

CertificatePtr StoreListingService::getCertificateForDetailPanel(const std::optional<std::string>& id) {
    return c_.frame.inTransaction([&] {
        CertificatePtr certificate = c_.store.getRequestedCertificate(id);
        c_.store.applyValidityColor(*certificate);
        return certificate;
    });
}

// ---- permission rows of the table

std::vector<MervaneCertificatePtr>& StoreListingService::addDynamicPermissionsAsCertificates(
    std::vector<MervaneCertificatePtr>& certificates) {
    std::vector<MervaneCertificatePtr> backends;
    for (const auto& certificate : certificates)
        if (certificate && certificate->getType() == CertificateType::BACKEND_CA_CERTIFICATE)
            backends.push_back(certificate);
    if (backends.empty()) return certificates;
    c_.frame.inTransaction([&] {
        const auto permissions =
            c_.permissions.getDynamicPermissions(c_.frame.currentUser()->getUserName().value_or(""));
        for (const auto& permission : permissions)
            for (const auto& backend : backends)
                if (auto row = createCertificateFromDynamicPermission(*permission, *backend))
                    certificates.push_back(std::move(row));
    });
    return certificates;
}

MervaneCertificatePtr StoreListingService::createCertificateFromDynamicPermission(
    const entity::PermissionEntity& permission, const entity::Certificate& backend) {
    const auto number =
        permission.pkiRole ? control::validation::permission::decodeInt(*permission.pkiRole) : std::nullopt;
    if (!number)
        throw common::control::KAVROCertificateException("Invalid PKI role code: " +
                                                         permission.pkiRole.value_or("null"));
    const auto& kinds = entity::pki_role::ROLES();
    const auto kind = kinds.find(*number);
    // A role of no certificate kind would be a row that no operation can use: left out.
    if (kind == kinds.end()) return nullptr;
    auto row = std::make_shared<entity::MervaneCertificate>();
    row->x509.storedAuthorityKeyIdentifier = backend.getSubjectKeyIdentifier();
    row->x509.storedSubjectKeyIdentifier = std::string();
    row->x509.issuer = backend.x509.subject;
    row->store.issuerSerialNumber = backend.x509.serialNo;
    row->display.parentId = backend.getEntityId();
    row->extensions.targetVIN = shownTarget(permission.targetVINDefinedByCsr, permission.targetVIN);
    row->extensions.targetECU = shownTarget(permission.targetECUDefinedByCsr, permission.targetECU);
    row->extensions.userRole =
        control::search::certificate_util::getUserRoleFromPermission(permission.userRole);
    row->store.storedType = kind->second;
    row->workstation.storedStatus = std::string("5");
    row->x509.subject = "CN=" + c_.frame.currentUser()->getUserName().value_or("");
    return row;
}

std::vector<MervaneCertificatePtr> StoreListingService::getCertificatesCurrentUser(bool prepareChildren) {
    return c_.frame.inTransaction([&] { return c_.store.getCertificatesCurrentUser(prepareChildren); });
}

std::function<std::vector<MervaneCertificatePtr>()> StoreListingService::readCertificatesCurrentUser() {
    return c_.store.readCertificatesCurrentUser();
}

std::function<TablePiece()> StoreListingService::writeCertificateTable(
    const std::string& folderSubject, std::function<TableRowWriter()> writers) {
    return service::writeCertificateTable({c_.frame, *this, c_.store, c_.certificates, c_.storeQueries},
                                          folderSubject, std::move(writers));
}

CertificatePtr StoreListingService::getCertificate(const std::optional<std::string>& id) {
    return c_.frame.inTransaction([&] { return c_.store.getCertificate(id); });
}

}  // namespace mervane::certificates::service
