#include "certificates/service/user_store.hpp"

#include <memory>
#include <set>
#include <stdexcept>

#include "certificates/control/tools/extended_validation.hpp"
#include "certificates/control/validation/field_checks.hpp"
#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/repository/entity_mappings.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/decimal.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/mervane_configurator.hpp"

namespace mervane::certificates::service {

using common::control::Level;

namespace {

// Rows a piece of a whole-store answer carries: the pieces run on any of the server's workers,
// and each worker's allocator keeps what the largest batch it made took.
constexpr std::size_t kAnswerBatch = 32;

// A decimal integer with an optional sign and nothing else, as the thresholds are written.
std::int32_t parseThreshold(const std::string& text) {
    const auto value = common::control::decimal::parse<std::int32_t>(text);
    if (!value) throw std::invalid_argument(common::control::decimal::forInputString(text));
    return *value;
}

}  // namespace

void initializeCertificateData(entity::Certificate& certificate, bool hasKeyPair, bool prepareChildren,
                               const std::string& yellow, const std::string& green, entity::DateTime now) {
    if (certificate.getType() == entity::CertificateType::ECU_CERTIFICATE)
        certificate.display.forVsmSimulation = !hasKeyPair;
    certificate.setValidityColor(parseThreshold(yellow), parseThreshold(green), now);
    if (prepareChildren) certificate.initHasChildren();
}

std::pair<std::string, std::string> UserStore::thresholds() const {
    return {c_.configurator.readProperty("CERT_LIFETIME_YELLOW_THRESHHOLD"),
            c_.configurator.readProperty("CERT_LIFETIME_GREEN_THRESHHOLD")};
}

void UserStore::applyValidityColor(entity::Certificate& certificate) const {
    const auto [yellow, green] = thresholds();
    certificate.setValidityColor(parseThreshold(yellow), parseThreshold(green),
                                 c_.frame.clock().wallMillis());
}

std::vector<MervaneCertificatePtr> UserStore::getCertificatesCurrentUser(bool prepareChildren) {
    const auto [yellow, green] = thresholds();
    db::AttributeMap map;
    map.equal("user", db::Value(repository::userIdOf(c_.frame.currentUser()).value_or(std::string())));
    auto rows = c_.certificates.findWithQuery<entity::MervaneCertificate>(map, 0);
    const std::vector<std::string> withKeyPair = c_.storeQueries.findVSMCertificates();
    const std::set<std::string> keyed(withKeyPair.begin(), withKeyPair.end());
    for (const auto& row : rows) {
        const auto id = row->getEntityId();
        initializeCertificateData(*row, id && keyed.count(*id) != 0, prepareChildren, yellow, green,
                                  c_.frame.clock().wallMillis());
    }
    return rows;
}

std::function<std::vector<MervaneCertificatePtr>()> UserStore::readCertificatesCurrentUser() {
    return c_.frame.inTransaction([&] {
        const auto [yellow, green] = thresholds();
        db::AttributeMap map;
        map.equal("user", db::Value(repository::userIdOf(c_.frame.currentUser()).value_or(std::string())));
        auto rows = std::make_shared<db::RowCursor>(c_.certificates.cursor<entity::MervaneCertificate>(map));
        const std::vector<std::string> withKeyPair = c_.storeQueries.findVSMCertificates();
        const std::vector<std::string> withChildren = c_.storeQueries.findParentIds();
        auto keyed = std::make_shared<const std::set<std::string>>(withKeyPair.begin(), withKeyPair.end());
        auto parents =
            std::make_shared<const std::set<std::string>>(withChildren.begin(), withChildren.end());
        return std::function<std::vector<MervaneCertificatePtr>()>(
            [rows, keyed, parents, yellow = yellow, green = green, clock = &c_.frame.clock()] {
                std::vector<MervaneCertificatePtr> batch;
                for (const auto& entity : rows->next(kAnswerBatch)) {
                    auto row = std::dynamic_pointer_cast<entity::MervaneCertificate>(entity);
                    const auto id = row->getEntityId();
                    initializeCertificateData(*row, id && keyed->count(*id) != 0, false, yellow, green,
                                              clock->wallMillis());
                    // What the children list would tell, without loading it for every row.
                    row->display.hasChildren = id && parents->count(*id) != 0;
                    batch.push_back(std::move(row));
                }
                return batch;
            });
    });
}

std::vector<MervaneCertificatePtr> UserStore::getCertificateCurrentUser(repository::FilterMap& filters,
                                                                        std::int32_t page,
                                                                        std::int32_t size) {
    const auto [yellow, green] = thresholds();
    const users::UserPtr user = c_.frame.currentUser();
    filters["user"] = std::make_shared<repository::FilterObject>(true, entity::UserPtr(user));
    if (auto parent = filters.find("parent"); parent != filters.end()) {
        // Only a parent of the user's own store narrows the rows; any other is dropped.
        std::optional<CertificatePtr> found;
        if (const std::string* id = parent->second ? parent->second->text() : nullptr) {
            found = c_.certificates.findCertificate(*id);
            if (found && (*found)->getUserId() != repository::userIdOf(user)) found.reset();
        }
        if (found)
            parent->second = std::make_shared<repository::FilterObject>(true, *found);
        else
            filters.erase(parent);
    }
    auto rows = c_.storeQueries.filter<entity::MervaneCertificate>(filters, page, size);
    const std::vector<std::string> withKeyPair = c_.storeQueries.findVSMCertificates();
    const std::set<std::string> keyed(withKeyPair.begin(), withKeyPair.end());
    for (const auto& row : rows) {
        const auto id = row->getEntityId();
        initializeCertificateData(*row, id && keyed.count(*id) != 0, false, yellow, green,
                                  c_.frame.clock().wallMillis());
    }
    return rows;
}

CertificatePtr UserStore::getRequestedCertificate(const std::optional<std::string>& id) {
    control::validation::fields::isUUID(
        id, c_.messages, c_.logger, control::validation::ValidationFailureOutput::outputFailureWithThrow());
    auto found = c_.certificates.findCertificate(*id);
    // Another user's certificate is as unknown as a missing one.
    if (!found || (*found)->getUserId() != repository::userIdOf(c_.frame.currentUser())) {
        throw common::control::KAVROCertificateException(c_.messages.getMessage("certificateDoesNotExist"),
                                                         std::string("certificateDoesNotExist"));
    }
    return *found;
}

CertificatePtr UserStore::getCertificate(const std::optional<std::string>& id) {
    CertificatePtr certificate = getRequestedCertificate(id);
    checkAndExecuteExtendedValidation(certificate);
    c_.logger.logWithTranslation(Level::INFO, "000044", "certificateWithIDRetrievedFromUserStore",
                                 {certificate->getEntityId().value_or(std::string())}, kCertificatesService);
    return certificate;
}

void UserStore::checkAndExecuteExtendedValidation(const CertificatePtr& certificate) {
    c_.extendedValidation.checkAndExecuteExtendedValidation(certificate);
}

std::string UserStore::composeMessageForCurrentUser() {
    if (c_.session.isDefaultUser()) return c_.messages.getMessage("defaultUser");
    return c_.frame.currentUser()->getUserName().value_or(std::string());
}

void UserStore::checkDefaultUser() {
    if (!c_.session.isDefaultUser())
        c_.errors.logAndThrowMervaneCertificateException("defaultUserNotLoggedIn", "000174X");
}

bool UserStore::hasToken(const std::optional<std::string>& clientId) {
    if (c_.session.getToken()) return true;
    if (clientId && *clientId == kClientId) throw c_.errors.getNoTokenException();
    return false;
}

}  // namespace mervane::certificates::service
