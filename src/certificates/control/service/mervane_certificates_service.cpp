/*
 * Forms the frame in which the store operations run: it builds the service from its collaborators,
 * reads the current user's certificates and turns failures into the errors that callers see. The
 * constructor reads the settings once and ties the helpers to the collaborators through callbacks.
 * The reads join or open a transaction, keep to the session's user and, where rows are listed, add
 * display data from thresholds fetched for that call. Failures of work on the shared pool end in
 * the handlers at the bottom, which pass them on or wrap them, and mark the caller's transaction
 * for rollback after a time-out.
 */
#include "certificates/control/service/mervane_certificates_service.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "certificates/control/repository/entity_mappings.hpp"
#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/validation/certificates_fields_validator.hpp"
#include "certificates/control/validation/validation_failure_output.hpp"
#include "common/control/error_text.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/mervane_configurator.hpp"
#include "db/persistence_exception.hpp"

namespace mervane::certificates::control::service {

using common::control::Level;

namespace {

// The sizes are compared first because std::equal gets no end for the second text and would read
// past a shorter one.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for a negative char, which a byte
               // above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Empty entries are kept: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". Only an empty
// text gives no entries.
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last entry comma is npos, so the length is huge and substr cuts it at the end of
        // the text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// A decimal integer with an optional sign and nothing else, as the thresholds are written.
std::int32_t parseThreshold(const std::string& text) {
    std::int32_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars takes a minus but no plus, so a leading plus is stepped over here.
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Refuses an empty text, a lone "+", a value outside 32 bits and anything left over: "30"
    // gives 30, while "30 " stops before the blank and throws.
    if (begin == end || error != std::errc() || stop != end)
        throw std::invalid_argument("For input string: \"" + text + "\"");
    return value;
}

}  // namespace

// A missing or empty property leaves a usable setting: the chain feature off, the two built-in
// excluded roles, and the qualifier "Test" from the struct's default.
StoreServiceSettings StoreServiceSettings::read(const configuration::AbstractConfigurator& configurator) {
    StoreServiceSettings settings;
    settings.certificateChainFeatureEnabled =
        equalsIgnoreCase(configurator.readProperty("feature.certificate.chain.exchange", false), "true");
    const std::string excluded = configurator.readProperty("EXCLUDED_CENTRAL_AUTH_ROLES", false);
    // The default splits into "Supplier" and "Development ENHANCED". Blanks after a comma stay in
    // the entry, so "A, B" would give " B".
    settings.excludedRolesForCentralAuth =
        splitAtCommas(excluded.empty() ? "Supplier,Development ENHANCED" : excluded);
    if (std::string qualifier = configurator.readProperty("qualifier", false); !qualifier.empty())
        settings.prodQualifierValue = std::move(qualifier);
    return settings;
}

// The initializers follow the declaration order of the members, and c_ must stay first because the
// others read from it. The callbacks hold pointers into the collaborators, which therefore have to
// outlive the service. One callback holds this, so the object must not be copied or moved.
MervaneCertificatesService::MervaneCertificatesService(Collaborators collaborators)
    : c_(std::move(collaborators)),
      settings_(StoreServiceSettings::read(c_.configurator)),
      permissions_(c_.transactions),
      statusNames_(c_.configurator),
      storeSession_(c_.session),
      mappingsUpdater_(
          {[session = &c_.session] { return session->isDefaultUser(); },
           [session = &c_.session] { return session->getToken().has_value(); },
           [pki = &c_.pki] { return pki->getBackendIdentifiers(); },
           [pki = &c_.pki](const std::vector<integration::BackendIdentifier>& identifiers) {
               return pki->getCertificatesChain(identifiers);
           },
           [importer = &c_.tools.importer](const std::vector<std::string>& chain, bool underPkiChain,
                                           bool allowPrivateKeys) {
               // The list arrives as const, so the importer works on a copy of its own and the
               // caller's chain stays as it was.
               std::vector<std::string> certificates = chain;
               importer->importCertificatesFromBase64NewTransaction(certificates, underPkiChain,
                                                                    allowPrivateKeys);
           },
           [tasks = &c_.updateTasks](const std::vector<integration::BackendIdentifier>& identifiers) {
               tasks->updateBackendsForZkNoMapping(identifiers);
           }}),
      backendIdentifiers_({c_.tools.searchEngine, storeSession_, c_.logger, c_.messages, c_.zkNumbers,
                           [this] { mappingsUpdater_.updateMappings(); }}),
      extendedValidation_({c_.tools.searchEngine, storeSession_,
                           [session = &c_.session](const CertificatePtr& certificate) {
                               return session->getCorrelatedKeyPair(certificate);
                           },
                           c_.logger, c_.messages}) {
    // Without a value the pattern held so far stays ("^A?\d{10}$").
    const std::string pattern = c_.configurator.readProperty("zk.no.regexp", false);
    // A pattern that does not compile stops the construction. The new error puts the property name
    // in front, so the operator sees which setting to correct.
    try {
        c_.zkNumbers.install(pattern);
    } catch (const std::invalid_argument& e) {
        throw common::control::MervaneConfigurationException("zk.no.regexp: " + std::string(e.what()));
    }
}

users::UserPtr MervaneCertificatesService::currentUser() { return c_.session.getCurrentUser(); }

// Returned as unparsed text, yellow first. A malformed value therefore shows up only where a
// certificate is coloured, not here.
std::pair<std::string, std::string> MervaneCertificatesService::thresholds() const {
    return {c_.configurator.readProperty("CERT_LIFETIME_YELLOW_THRESHHOLD"),
            c_.configurator.readProperty("CERT_LIFETIME_GREEN_THRESHHOLD")};
}

void MervaneCertificatesService::applyValidityColor(entity::Certificate& certificate) const {
    const auto [yellow, green] = thresholds();
    certificate.setValidityColor(parseThreshold(yellow), parseThreshold(green));
}

// The simulation flag is touched only on ECU certificates that are also MervaneCertificate
// objects; other kinds just get their colour and, if asked, the children mark. A threshold that is
// no integer throws after the flag has been set.
void MervaneCertificatesService::initializeCertificateData(entity::Certificate& certificate, bool hasKeyPair,
                                                           bool prepareChildren, const std::string& yellow,
                                                           const std::string& green) {
    if (certificate.getType() == entity::CertificateType::ECU_CERTIFICATE) {
        if (auto* stored = dynamic_cast<entity::MervaneCertificate*>(&certificate))
            stored->setForVsmSimulation(!hasKeyPair);
    }
    certificate.setValidityColor(parseThreshold(yellow), parseThreshold(green));
    if (prepareChildren) certificate.initHasChildren();
}

std::vector<MervaneCertificatePtr> MervaneCertificatesService::getCertificatesCurrentUser(
    bool prepareChildren) {
    return inTransaction([&] {
        // Read once before the loop, so that every row of the answer is coloured by the same
        // limits.
        const auto [yellow, green] = thresholds();
        db::AttributeMap map;
        map.equal("user", db::Value(repository::userIdOf(currentUser()).value_or(std::string())));
        auto rows = c_.certificates.findWithQuery<entity::MervaneCertificate>(map, 0);
        const std::vector<std::string> withKeyPair = c_.certificates.findVSMCertificates();
        // The identifiers go into a set because each row looks itself up in it; a row without an
        // identifier counts as having no key pair.
        const std::set<std::string> keyed(withKeyPair.begin(), withKeyPair.end());
        for (const auto& row : rows) {
            const auto id = row->getEntityId();
            initializeCertificateData(*row, id && keyed.count(*id) != 0, prepareChildren, yellow, green);
        }
        return rows;
    });
}

std::vector<MervaneCertificatePtr> MervaneCertificatesService::getCertificateCurrentUser(
    repository::FilterMap& filters, std::int32_t page, std::int32_t size) {
    return inTransaction([&] {
        const auto [yellow, green] = thresholds();
        // The user is fetched once, so the row filter and the ownership check of the parent refer
        // to the same person.
        const users::UserPtr user = currentUser();
        // Overwrites any "user" entry the caller supplied, which keeps the query from reaching
        // another user's rows.
        filters["user"] = std::make_shared<repository::FilterObject>(true, entity::UserPtr(user));
        if (auto parent = filters.find("parent"); parent != filters.end()) {
            // Only a parent of the user's own store narrows the rows; any other is dropped.
            std::optional<CertificatePtr> found;
            // An entry without an object or without text leaves found empty, so it is erased like
            // an unknown parent. The page then covers the user's certificates under the remaining
            // filters instead of coming back empty.
            if (const std::string* id = parent->second ? parent->second->text() : nullptr) {
                found = c_.certificates.findCertificate(*id);
                if (found && (*found)->getUserId() != repository::userIdOf(user)) found.reset();
            }
            if (found)
                parent->second = std::make_shared<repository::FilterObject>(true, *found);
            else
                filters.erase(parent);
        }
        auto rows = c_.certificates.filter<entity::MervaneCertificate>(filters, page, size);
        const std::vector<std::string> withKeyPair = c_.certificates.findVSMCertificates();
        const std::set<std::string> keyed(withKeyPair.begin(), withKeyPair.end());
        for (const auto& row : rows) {
            const auto id = row->getEntityId();
            // Children are not prepared for a page, unlike in getCertificatesCurrentUser, where
            // the caller chooses.
            initializeCertificateData(*row, id && keyed.count(*id) != 0, false, yellow, green);
        }
        return rows;
    });
}

CertificatePtr MervaneCertificatesService::getRequestedCertificate(const std::optional<std::string>& id) {
    return inTransaction([&] {
        // Has to come first, since the identifier is dereferenced right after it: a failed check
        // must leave by exception.
        validation::CertificatesFieldsValidator::isUUID(
            id, c_.messages, c_.logger, validation::ValidationFailureOutput::outputFailureWithThrow());
        auto found = c_.certificates.findCertificate(*id);
        // Another user's certificate is as unknown as a missing one.
        if (!found || (*found)->getUserId() != repository::userIdOf(currentUser())) {
            // Both cases share one error, so the answer does not reveal that the identifier exists
            // in another user's store.
            throw common::control::KAVROCertificateException(
                c_.messages.getMessage("certificateDoesNotExist"), std::string("certificateDoesNotExist"));
        }
        return *found;
    });
}

CertificatePtr MervaneCertificatesService::getCertificate(const std::optional<std::string>& id) {
    return inTransaction([&] {
        // The nested call joins the transaction opened here, so the lookup and the validation
        // belong to one unit of work.
        CertificatePtr certificate = getRequestedCertificate(id);
        // Throws when the certificate does not pass, so the record below is written only for
        // certificates that are really handed out.
        checkAndExecuteExtendedValidation(certificate);
        c_.logger.logWithTranslation(Level::INFO, "000044", "certificateWithIDRetrievedFromUserStore",
                                     {certificate->getEntityId().value_or(std::string())},
                                     kCertificatesService);
        return certificate;
    });
}

// getMatchingCertificatesByUniqueEcuId is with the ECU certificate lookup (ecu_certificates.cpp).

std::optional<CertificatePtr> MervaneCertificatesService::findCertificateInDatabase(
    const std::optional<std::string>& backendAki, const std::optional<std::string>& uniqueEcuId) {
    // The return type is spelled out because the branches return different types, nullopt and a
    // certificate pointer, from which the compiler could not deduce one.
    return inTransaction([&]() -> std::optional<CertificatePtr> {
        // Narrows in three steps: by user and backend key in the query, then by unique ECU id,
        // then by validity. The first certificate left is the answer.
        const auto ecus = c_.certificates.findEcuCertificates(currentUser(), backendAki);
        const auto valid = search::SearchEngine::getCertificatesBasedOnValidityPeriod(
            getMatchingCertificatesByUniqueEcuId(uniqueEcuId, ecus));
        if (valid.empty()) return std::nullopt;
        return valid.front();
    });
}

// The default user is tested first and gets a translated label; a registered user without a name
// gives an empty text.
std::string MervaneCertificatesService::composeMessageForCurrentUser() {
    if (c_.session.isDefaultUser()) return c_.messages.getMessage("defaultUser");
    return currentUser()->getUserName().value_or(std::string());
}

// Only the decoder's std::invalid_argument is translated into an input error; any other exception
// passes unchanged.
std::string MervaneCertificatesService::convertFromBase64ToHex(const std::string& base64) {
    try {
        return common::control::HexUtil::base64ToHex(base64);
    } catch (const std::invalid_argument&) {
        const std::string text = c_.messages.getMessage("invalidInputNotBase64EncodedNoPlaceholder");
        c_.logger.log(Level::WARNING, "000195X", text, kService);
        throw common::control::InvalidInputException(
            text, std::string("invalidInputNotBase64EncodedNoPlaceholder"));
    }
}

void MervaneCertificatesService::checkDefaultUser() {
    if (!c_.session.isDefaultUser())
        logAndThrowMervaneCertificateException("defaultUserNotLoggedIn", "000174X");
}

// With a token the client id does not matter. Without one, "MervaneClient" gets the exception,
// while another id or none gives false and leaves the decision to the caller.
bool MervaneCertificatesService::hasToken(const std::optional<std::string>& clientId) {
    if (c_.session.getToken()) return true;
    if (clientId && *clientId == kClientId) throw getNoTokenException();
    return false;
}

// Returns the error for the caller to throw, but writes the warning already while building it.
// Call it only when the error will be raised, or the log reports a failure that did not happen.
common::control::KAVROCertificateException MervaneCertificatesService::getNoTokenException() {
    common::control::KAVROCertificateException error(c_.messages.getMessage("noAuthorizationTokenFound"),
                                                     std::string("noAuthorizationTokenFound"));
    c_.logger.logWithTranslation(Level::WARNING, "000010X", "noAuthorizationTokenFound", {},
                                 "KAVROCertificateException");
    return error;
}

// Like getNoTokenException, it logs at once and leaves the throw to the caller.
entity::CertificateNotFoundException MervaneCertificatesService::getAndLogCertificateNotFound() {
    entity::CertificateNotFoundException error(c_.messages.getMessage("couldNotFindDiagCert"),
                                               std::string("couldNotFindDiagCert"));
    c_.logger.logWithTranslation(Level::WARNING, "000068X", "couldNotFindDiagCert", {},
                                 "CertificateNotFoundException");
    return error;
}

// Writes no record, so a caller that needs a trace of the failure has to log it before calling.
void MervaneCertificatesService::handleCertificateNotFoundException() {
    throw entity::CertificateNotFoundException(c_.messages.getMessage("noCertificateFoundForSigning"),
                                               std::string("noCertificateFoundForSigning"));
}

// The message key serves three times: for the text, as the key carried by the error, and for the
// translated record.
void MervaneCertificatesService::logAndThrowMervaneCertificateException(const std::string& messageKey,
                                                                        const std::string& messageCode) {
    common::control::KAVROCertificateException error(c_.messages.getMessage(messageKey), messageKey);
    c_.logger.logWithTranslation(Level::WARNING, messageCode, messageKey, {}, "KAVROCertificateException");
    throw error;
}

// Takes a finished text instead of a message key, so the same wording goes to the log and into the
// exception, which carries no key.
void MervaneCertificatesService::logCertificateNotFoundException(Level level, const std::string& text,
                                                                 const std::string& messageCode) {
    c_.logger.log(level, messageCode, text, kService);
    throw entity::CertificateNotFoundException(text);
}

// The original refusal is logged at the finest level only. Its message and its status, as decimal
// text, travel on in the new exception, so the caller can still tell why the download was refused.
void MervaneCertificatesService::logCertificateNotFoundOnDownloadException(
    const entity::DownloadRightsException& failure, const std::string& certificateKind) {
    c_.logger.logExceptionOnFinest(failure, kService);
    const std::string message = c_.messages.getMessage("noTimeCertFoundMatchingFilterCriteria") + "Reason: " +
                                c_.messages.getMessage("invalidDownloadPermission", {certificateKind});
    throw entity::CertificateNotFoundOnDownloadException(message, failure.getMessage(),
                                                         std::to_string(failure.getStatus()));
}

// Wraps whatever it is given, the system's own errors included; catchExecutionException is the one
// that lets those pass.
void MervaneCertificatesService::logCertificateUpdateException(const std::exception_ptr& failure,
                                                               const std::string& messageCode) {
    const std::string message = common::control::failureMessage(failure);
    c_.logger.log(Level::INFO, messageCode, message, kService);
    throw entity::CertificatesUpdateException(message);
}

// A foreign std::runtime_error, for example, becomes a CertificatesUpdateException under Update
// and a CertificatesImportException under Import, with the same message in both.
void MervaneCertificatesService::catchExecutionException(const std::exception_ptr& failure,
                                                         AsyncFailureKind kind) {
    // Comes before the logging, so errors of the system leave no 000583 record. The failure is
    // rethrown as it came, even when only one of its causes is a KAVROException.
    if (common::control::KAVROException::hasCause<common::control::KAVROException>(failure))
        std::rethrow_exception(failure);
    const std::string message = common::control::failureMessage(failure);
    c_.logger.log(Level::INFO, "000583", message, kService);
    if (kind == AsyncFailureKind::Update) throw entity::CertificatesUpdateException(message);
    throw entity::CertificatesImportException(message);
}

// Takes no failure kind: an update whose work could not be queued or was dropped is also reported
// as an import error.
void MervaneCertificatesService::catchInterruptedException(const std::exception_ptr& cause) {
    const std::string message = common::control::failureMessage(cause);
    c_.logger.log(Level::INFO, "000584", message, kService);
    throw entity::CertificatesImportException(message);
}

void MervaneCertificatesService::workerTimedOut(db::Transaction& transaction) {
    // Marked before anything else can throw, so the transaction cannot commit even if a caller
    // catches the time-out and carries on. The worker itself is not stopped here.
    transaction.setRollbackOnly();
    const std::string message = "The asynchronous step did not finish before the transaction's time-out.";
    c_.logger.log(Level::INFO, "000584", message, kService);
    throw db::TransactionTimedOutException(message);
}

}  // namespace mervane::certificates::control::service
