/*
 * Sends the requests for permissions, identifiers, chains, certificates and replacement packages
 * to the PKI backend, and fetches manifest files from the content server. Each operation takes its
 * URL from the settings, writes a JSON body or query parameters, and goes out through the request
 * methods for a running update or those for a call outside one. Failures come in two kinds: a
 * refusal with an HTTP status, which is logged and not repeated, and a lost connection, which some
 * operations repeat while an update runs. The update session is the shared state: it holds the
 * retry count, the pending signing requests and the failure flags. Depending on the operation, a
 * failure ends in an empty result, an exception or a new state for the signing requests.
 */
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

#include "certificates/control/importing/certificate_factory.hpp"
#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_answers.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/integration/status_changer.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "users/session.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::integration {

using certificates::entity::CertificateNotFoundException;
using certificates::integration::CertificatesUpdateException;
using certificates::integration::CertificatesUpdateNoSessionException;
using certificates::integration::DownloadRightsException;
using certificates::integration::ETMCertificateNotFound;
using common::control::HttpEntityFactory;
using common::control::HttpStatusCodeException;
using common::control::KAVROException;
using common::control::Level;
using common::control::ResourceAccessException;
using users::InvalidTokenException;

namespace {

constexpr std::string_view APPLICATION_JSON = "application/json";

// An absent identifier stays absent instead of becoming an empty text; "AB-12-CD" becomes
// "AB12CD".
std::optional<std::string> withoutDashes(const std::optional<std::string>& keyIdentifier) {
    if (!keyIdentifier) return std::nullopt;
    std::string text = *keyIdentifier;
    std::erase(text, '-');
    return text;
}

// The JSON text of the logged entity, put together the way the log has always shown it.
std::string quotedOrNull(const std::optional<std::string>& value) {
    // An absent value reads as the word null inside quotes, not as a JSON null. The text goes to
    // the log and is not sent.
    return "\"" + value.value_or("null") + "\"";
}

constexpr std::string_view CANNOT_WRITE =
    "Could not create request for downloading user certificates. Reason: ";

// Throws nlohmann::json::exception when a text is no UTF-8.
std::string requestsBody(const PkiRequests& requests) {
    // A null entry is written as a JSON null, so the array keeps the length and order of the list.
    // The ordered type keeps the members in the order they were written.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& request : requests) list.push_back(request ? pki_json::write(*request) : nullptr);
    return list.dump();
}

// Null entries and requests without an internal CSR id are left out, so the result can be shorter
// than the list, or empty. State changes built on it then touch nothing for those requests.
std::vector<std::string> csrIdsOf(const PkiRequests& requests) {
    std::vector<std::string> ids;
    for (const auto& request : requests)
        if (request && request->internalCSRId) ids.push_back(*request->internalCSRId);
    return ids;
}

bool isClientError(int status) { return status >= 400 && status < 500; }
bool isServerError(int status) { return status >= 500 && status < 600; }

// "500 INTERNAL_SERVER_ERROR"; a code without a name as the number alone.
std::string statusWithName(int status) {
    const auto name = common::control::httpStatusName(status);
    return name ? std::to_string(status) + " " + std::string(*name) : std::to_string(status);
}

// The error text of a refused download: the answer's body, or the status when it has none.
std::string refusalText(const HttpStatusCodeException& error, std::string_view kind,
                        std::string_view what = "certificates") {
    if (!error.getResponseBodyAsString().empty()) return error.getResponseBodyAsString();
    // For kind TIME, an empty body and status 500 this gives "Http error in requesting TIME
    // certificates with status: 500 INTERNAL_SERVER_ERROR".
    return "Http error in requesting " + std::string(kind) + " " + std::string(what) +
           " with status: " + statusWithName(error.getStatusCode());
}

std::string rightsText(std::string_view kind) {
    return "User does not have permissions for downloading  certificate of type: " + std::string(kind);
}

bool knownSecOcGeneration(const std::string& segment) { return segment == "ETM" || segment == "KAVRO"; }

}  // namespace

MervanePublicKeyInfrastructureEsi::MervanePublicKeyInfrastructureEsi(
    PkiCollaborators collaborators, configuration::MervanePkiAndOidcPropertiesManager& settings,
    StatusChanger& statusChanger, control::importing::AbstractCertificateFactory& certificateFactory,
    std::string certificateChainExchange)
    : PublicKeyInfrastructureEsi(collaborators),
      settings_(settings),
      statusChanger_(statusChanger),
      certificateFactory_(certificateFactory),
      certificateChainExchange_(std::move(certificateChainExchange)) {}

std::optional<std::string> MervanePublicKeyInfrastructureEsi::getToken() { return c_.session.getToken(); }

// Runs the writer and turns a JSON failure into a logged warning and no body. Callers check for
// that before sending and return an empty result, so nothing goes out half written. Exceptions of
// other types pass through.
template <class Write>
std::optional<std::string> MervanePublicKeyInfrastructureEsi::writtenBody(Write&& write) {
    try {
        return write();
    } catch (const nlohmann::json::exception& error) {
        trace(error);
        c_.logger.log(Level::WARNING, "000257X", std::string(CANNOT_WRITE) + error.what(), CLASS_NAME);
        return std::nullopt;
    }
}

void MervanePublicKeyInfrastructureEsi::trace(const std::exception& error) {
    c_.logger.logExceptionOnFinest(error, LOGGER_NAME);
}

// The entity is built for the log alone, from the text that was sent or, for a request without a
// body, from a text describing it. It has no influence on the request, which has already failed by
// now.
void MervanePublicKeyInfrastructureEsi::logRefusal(const std::string& url, std::string_view sentBody,
                                                   const HttpStatusCodeException& error) {
    const auto logged =
        HttpEntityFactory::buildDefaultPKIRequestEntityWithNoToken(APPLICATION_JSON, std::string(sentBody));
    handleHttpErrorCodeLogger(url, &logged, error.getRawStatusCode(), error.getResponseBodyAsString());
}

// Decides what follows a lost connection. Without a running update the caller gives up; with
// retries left it waits here and then tries again; otherwise the session is marked as having
// failed all retries. With a maximum of 3, a current retry of 2 still waits and a current retry of
// 3 is spent. The count is read from the session after each failure and is not raised in this
// function.
MervanePublicKeyInfrastructureEsi::AccessOutcome MervanePublicKeyInfrastructureEsi::afterAccessError(
    const ResourceAccessException& error, const std::string& url) {
    trace(error);
    logCannotAccess(error, url);
    if (!updateRunning()) return AccessOutcome::GiveUp;
    if (c_.updateSession.currentRetry() < c_.updateSession.maxRetries()) {
        waitForNextRetry(url);
        return AccessOutcome::Retry;
    }
    c_.updateSession.setDidFailAllRetries(true);
    return AccessOutcome::Spent;
}

// ---- permissions, identifiers, chains

template <class Attempt>
auto MervanePublicKeyInfrastructureEsi::withRetries(const std::string& url, std::string_view spentCode,
                                                    Attempt&& attempt) -> decltype(attempt()) {
    // Each round runs the whole attempt again, so an attempt must keep its partial results in its
    // own locals. Only a lost connection leads to another round; a status error or any other
    // exception leaves the loop at once and reaches the caller, unless the attempt translates it
    // first.
    for (;;) {
        try {
            return attempt();
        } catch (const ResourceAccessException& error) {
            switch (afterAccessError(error, url)) {
                case AccessOutcome::Retry:
                    // Inside the switch, continue still belongs to the surrounding for loop and
                    // starts the next attempt.
                    continue;
                case AccessOutcome::GiveUp:
                    // Outside an update a lost connection gives an empty result, which the caller
                    // cannot tell from an empty answer by the value alone.
                    return {};
                case AccessOutcome::Spent:
                    // An empty code means that the spent retries are not logged here; the
                    // exception is thrown either way.
                    if (!spentCode.empty())
                        c_.logger.log(common::control::Level::INFO, spentCode, error.what(), CLASS_NAME);
                    throw CertificatesUpdateException(std::string(error.what()));
            }
        }
    }
}

std::vector<Permission> MervanePublicKeyInfrastructureEsi::getPermissions() {
    const std::string url = settings_.getPkiPermissionsUrl();
    // A status error is not caught here, so unlike the identifiers and chains below it reaches the
    // caller as HttpStatusCodeException.
    return withRetries(url, {}, [&] {
        ListAnswer<Permission> answer;
        makeRequest(url, HttpMethod::GET, answer);
        // The records are a member of a local object and would be copied without the explicit
        // move. The lambda's return type is deduced as the vector itself, so no reference to the
        // local escapes.
        return std::move(answer.records);
    });
}

std::vector<BackendIdentifier> MervanePublicKeyInfrastructureEsi::getBackendIdentifiersInternal(
    bool withUpdateSession, const std::optional<std::string>& caId) {
    const std::string url = settings_.getPkiBackendIdentifiersUrlV2();
    // The flag picks the way the request is sent, while withRetries() decides on a repeat by
    // whether an update is running. Status errors are translated inside the attempt, so a refusal
    // ends the call in the first round and only lost connections reach the loop.
    return withRetries(url, "000576", [&] {
        try {
            ListAnswer<BackendIdentifier> answer;
            const auto params = QueryParamFactory::createRootAndBackendIdentifierParam(caId);
            if (withUpdateSession)
                makeRequest(url, HttpMethod::GET, answer, params);
            else
                makeRequestWithoutSessionRunning(url, HttpMethod::GET, answer, params);
            return std::move(answer.records);
        } catch (const HttpStatusCodeException& error) {
            trace(error);
            const auto message = getErrorMessageFromHttpExceptionBody(getExceptionMessage(error));
            // Logged before the token check, because that check throws and an unauthorized answer
            // would otherwise leave no entry. There is no entity to log, since a GET has no body.
            handleHttpErrorCodeLogger(url, nullptr, error.getRawStatusCode(),
                                      error.getResponseBodyAsString());
            if (isUnauthorized(error)) throw InvalidTokenException(std::string("Invalid token"));
            c_.logger.log(common::control::Level::INFO, "000575", message.value_or("null"), CLASS_NAME);
            throw CertificatesUpdateException(message);
        }
    });
}

std::vector<std::string> MervanePublicKeyInfrastructureEsi::getCertificatesChain(
    const std::vector<BackendIdentifier>& identifiers) {
    const std::string url = settings_.getPkiCertificatesChainUrl();
    // Sends one request per identifier and joins the answers. Both collections live inside the
    // attempt, so a connection lost at the third identifier starts again with the first and keeps
    // nothing from the broken round. No identifiers means no request and an empty result.
    return withRetries(url, {}, [&] {
        try {
            std::vector<std::string> certificates;
            std::set<std::string> seen;
            for (const auto& identifier : identifiers) {
                ListAnswer<std::string> answer;
                makeRequest(url, HttpMethod::GET, answer,
                            QueryParamFactory::createCertChainParam(identifier.subjectKeyIdentifier));
                for (auto& certificate : answer.records) {
                    // The set takes its own copy before the text is moved into the result, so this
                    // order matters. Answers A, B and then B, C give A, B, C in the order of first
                    // appearance.
                    if (seen.insert(certificate).second) certificates.push_back(std::move(certificate));
                }
            }
            return certificates;
        } catch (const HttpStatusCodeException& error) {
            trace(error);
            handleHttpErrorCodeLogger(url, nullptr, error.getRawStatusCode(),
                                      error.getResponseBodyAsString());
            if (isUnauthorized(error)) throw InvalidTokenException(std::string("Invalid token"));
            const auto message = getErrorMessageFromHttpExceptionBody(getExceptionMessage(error));
            c_.logger.log(common::control::Level::INFO, "000577", message.value_or("null"), CLASS_NAME);
            throw CertificatesUpdateException(message);
        }
    });
}

// ---- content server

HttpAnswer MervanePublicKeyInfrastructureEsi::fetchCertificateFromCDN(const std::string& manifestId) {
    return fetchFromCDN(manifestId, "manifest.cer");
}

HttpAnswer MervanePublicKeyInfrastructureEsi::fetchSignatureFromCDN(const std::string& manifestId) {
    return fetchFromCDN(manifestId, "manifest.sig");
}

HttpAnswer MervanePublicKeyInfrastructureEsi::fetchFromCDN(const std::string& manifestId,
                                                           std::string_view file) {
    // The check on the identifier sits inside the try, so a bad one is reported through the same
    // handler as a failed download. The test for empty is needed because all_of accepts an empty
    // range, and taking the character as unsigned char keeps isxdigit defined for bytes above 127.
    try {
        // The identifier is a manifest hash; anything else must not reach the path.
        if (manifestId.empty() || !std::all_of(manifestId.begin(), manifestId.end(),
                                               [](unsigned char c) { return std::isxdigit(c); }))
            throw std::invalid_argument("The manifest id is not hexadecimal");
        const std::string url = settings_.getCdnManifestSecocisBaseUrl() + "/" + encodeComponent(manifestId) +
                                "/" + std::string(file);
        // The content server gets no token, so it gets no Authorization header either.
        const auto full = c_.entities.buildDefaultPKIRequestEntity(std::nullopt);
        // Copied value by value, so a header that occurs several times keeps all its values.
        common::control::HttpHeaders headers;
        for (const auto& [name, values] : full.headers.entries()) {
            if (name == "Authorization") continue;
            for (const auto& value : values) headers.add(name, value);
        }
        return c_.http.exchange(HttpCall{HttpMethod::GET, url, std::move(headers), std::nullopt});
    } catch (...) {
        // Nothing is returned after this call, so the handler has to leave with an exception.
        c_.cdn.handleException(std::current_exception(), simpleClassName());
    }
}

// ---- ECU and link certificates

void MervanePublicKeyInfrastructureEsi::checkNotAuthorized(const HttpStatusCodeException& error) {
    // Callers log the refusal and record its consequences before they call this, because it may
    // not return. For any other status it does nothing and the caller goes on to its own result.
    if (isUnauthorized(error)) throw InvalidTokenException(std::string("Invalid token"));
}

std::vector<PKILinkCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadLinkCertificates(
    const std::optional<std::string>& sourceCa, const std::optional<std::string>& targetCa, bool inSession) {
    // Drops the failure mark, so an empty list may mean either no link certificates or a failed
    // request. fetchLinkCertificates() keeps the two apart.
    return fetchLinkCertificates(sourceCa, targetCa, inSession).certificates;
}

LinkCertificates MervanePublicKeyInfrastructureEsi::fetchLinkCertificates(
    const std::optional<std::string>& sourceCa, const std::optional<std::string>& targetCa, bool inSession) {
    // The query and the log both use the identifiers without dashes. A lost connection is not
    // repeated here, even while an update runs: the failure is flagged in the session and the
    // update can go on.
    const auto source = withoutDashes(sourceCa);
    const auto target = withoutDashes(targetCa);
    const std::string url = getPkiPropertiesManager().getPkiLinkCertificateUrl();
    try {
        ListAnswer<PKILinkCertificateResponse> answer;
        const auto params = QueryParamFactory::createLinkCertParam(source, target);
        if (inSession)
            makeRequest(url, HttpMethod::GET, answer, params);
        else
            makeRequestWithoutSessionRunning(url, HttpMethod::GET, answer, params);
        // The second value is the failure mark: false here even when the list is empty, true on
        // the paths below.
        return {std::move(answer.records), false};
    } catch (const HttpStatusCodeException& error) {
        // Set before the token check at the end of this branch, which can throw; the session then
        // still knows that the link certificates failed.
        c_.updateSession.setLinkCertificatesFailed(true);
        trace(error);
        logRefusal(url,
                   "{\"sourceCa\": " + quotedOrNull(source) + ", \"targetCa\": " + quotedOrNull(target) + "}",
                   error);
        checkNotAuthorized(error);
        return {{}, true};
    } catch (const ResourceAccessException& error) {
        c_.updateSession.setLinkCertificatesFailed(true);
        trace(error);
        logCannotAccess(error, url);
        return {{}, true};
    }
}

std::vector<PKILinkCertificateResponse>
MervanePublicKeyInfrastructureEsi::downloadLinkCertificatesForActiveSKI(const std::string& ski) {
    // The subject key identifier goes in as the target and the source stays open. The variant
    // below does the reverse: it passes the authority key identifier as the source and leaves the
    // target open.
    return downloadLinkCertificates(std::nullopt, ski, true);
}

std::vector<PKILinkCertificateResponse>
MervanePublicKeyInfrastructureEsi::downloadLinkCertificatesForActiveAKI(const std::string& aki,
                                                                        bool inSession) {
    return downloadLinkCertificates(aki, std::nullopt, inSession);
}

NonVsmIdentifiers MervanePublicKeyInfrastructureEsi::getNonVsmIdentifiers(const std::string& caId) {
    const std::string url = settings_.getPkiIdentifiersNonVsmUrl();
    // Both kinds of failure set the session flag and return an empty list marked as failed. An
    // unauthorized answer is treated the same way and does not become an InvalidTokenException,
    // unlike in fetchLinkCertificates().
    try {
        ListAnswer<NonVsmIdentifier> answer;
        QueryParams params;
        params.add("caId", caId);
        makeRequest(url, HttpMethod::GET, answer, params);
        return {std::move(answer.records), false};
    } catch (const HttpStatusCodeException& error) {
        c_.updateSession.setNonVsmIdentifiersFailed(true);
        logRefusal(url, "{\"caId\": " + quotedOrNull(caId) + "}", error);
        return {{}, true};
    } catch (const ResourceAccessException& error) {
        c_.updateSession.setNonVsmIdentifiersFailed(true);
        logCannotAccess(error, url);
        c_.logger.log(Level::WARNING, "000639X", error.what(), simpleClassName());
        return {{}, true};
    }
}

// ---- shared by the downloads for signing requests

void MervanePublicKeyInfrastructureEsi::markAsProcessed(const PkiRequests& requests) {
    // A request still pending when the retries run out is moved to the timeout state by
    // moveCSRTToTimeout(). Taking answered requests out here keeps them from being moved along
    // with the others.
    c_.updateSession.removePendingRequests(requests);
}

void MervanePublicKeyInfrastructureEsi::downloadFailedInSession(const PkiRequests& requests,
                                                                const HttpStatusCodeException& error) {
    // Writes one entry per request, all with the same answer body, and skips null entries.
    // downloadForSigningRequests() calls this for refusals outside a session as well.
    for (const auto& request : requests) {
        if (!request) continue;
        (void)c_.logger.logWithException(
            "000311X",
            "PKI Request failed. Payload: " + request->toString() + " " + error.getResponseBodyAsString(),
            KAVROException(std::string(error.what())));
    }
    // A refusal is an answer too, so these requests no longer count as pending and a later timeout
    // does not overwrite their state.
    markAsProcessed(requests);
}

void MervanePublicKeyInfrastructureEsi::changeStates(const PkiRequests& requests,
                                                     const HttpStatusCodeException& error,
                                                     bool enhancedRule) {
    // Sorts a refusal into an error case, a missing-permission case or both. By the plain rule 401
    // and 403 are only missing permissions, while 404 or 500 is only an error. By the enhanced
    // rule 403 counts as both, and 401 stays a missing permission only. Requests without a CSR id
    // are not touched.
    const int status = error.getStatusCode();
    const bool refusedRights = status == 401 || status == 403;
    const bool errorText =
        isServerError(status) ||
        (isClientError(status) && (enhancedRule ? error.getRawStatusCode() != 401 : !refusedRights));
    const auto ids = csrIdsOf(requests);
    if (errorText)
        for (const auto& id : ids) statusChanger_.moveCSRToPKIErrorCase(error, id);
    // Runs after the error case, so where both apply, as for 403 by the enhanced rule, the
    // missing-permission move is the later one.
    if (refusedRights)
        for (const auto& id : ids) statusChanger_.moveCSRToNoPermissionsCase(id);
}

void MervanePublicKeyInfrastructureEsi::stateChange(const PkiRequests& requests,
                                                    const HttpStatusCodeException& error) {
    changeStates(requests, error, false);
}

void MervanePublicKeyInfrastructureEsi::stateChangeEnhanced(const PkiRequests& requests,
                                                            const HttpStatusCodeException& error) {
    changeStates(requests, error, true);
}

std::vector<PKICertificateResponse> MervanePublicKeyInfrastructureEsi::executeRetry(
    const PkiRequests& requests, const ResourceAccessException& accessError, const Repeat& repeat,
    const std::string& url) {
    // Repeats by calling the download again, which comes back here if the connection fails once
    // more. The retries therefore nest instead of looping, and the innermost call's answer is
    // handed back through all of them. The requests stay pending in the meantime.
    if (c_.updateSession.currentRetry() < c_.updateSession.maxRetries()) {
        waitForNextRetry(url);
        return repeat(requests);
    }
    c_.updateSession.setDidFailAllRetries(true);
    // Has to happen before the throw below, which ends the download and leaves no later chance to
    // change the states.
    moveCSRTToTimeout(requests);
    c_.logger.log(Level::INFO, "000586", accessError.what(), simpleClassName());
    throw CertificatesUpdateException(std::string(accessError.what()));
}

void MervanePublicKeyInfrastructureEsi::moveCSRTToTimeout(const PkiRequests& requests) {
    // Covers the requests just sent and everything the session still has pending, because the
    // exception that follows stops the download for those too. An id found in both lists is passed
    // on twice.
    auto ids = csrIdsOf(requests);
    const auto pending = csrIdsOf(c_.updateSession.pendingRequests());
    ids.insert(ids.end(), pending.begin(), pending.end());
    statusChanger_.moveAllCSRToPKITimeoutState(ids);
}

// ---- certificates for signing requests

std::vector<PKICertificateResponse> MervanePublicKeyInfrastructureEsi::downloadForSigningRequests(
    const PkiRequests& requests, const SigningDownload& how) {
    // The common path of the four downloads below. The body is written once per call, so a repeat
    // writes it again. If it cannot be written, nothing is sent and the requests are neither
    // marked as processed nor given a new state.
    const std::optional<std::string> written = writtenBody([&] { return requestsBody(requests); });
    if (!written) return {};
    const std::string& body = *written;
    try {
        ListAnswer<PKICertificateResponse> answer;
        if (how.inSession)
            makeRequest(how.url, HttpMethod::POST, answer, body);
        else
            makeRequestWithoutSessionRunning(how.url, HttpMethod::POST, answer, body);
        // Reached only after an answer has arrived. When the connection is lost the requests stay
        // pending, which is how the timeout handling finds them.
        if (how.inSession) markAsProcessed(requests);
        return std::move(answer.records);
    } catch (const HttpStatusCodeException& error) {
        trace(error);
        logRefusal(how.url, body, error);
        // The order counts: the requests leave the pending list and get their new state before the
        // token check, which may throw and skip whatever follows.
        downloadFailedInSession(requests, error);
        changeStates(requests, error, how.enhancedRule);
        checkNotAuthorized(error);
        // The kind is empty for downloads that want no such warning. Where it is set, the warning
        // covers any status from 400 to 499 that passed the token check, for example 404 as well
        // as 403.
        if (!how.rightsKind.empty() && isClientError(error.getStatusCode()))
            c_.logger.log(Level::WARNING, "000320X", rightsText(how.rightsKind), CLASS_NAME);
        return {};
    } catch (const ResourceAccessException& error) {
        trace(error);
        logCannotAccess(error, how.url);
        // Repeats only when the call belongs to a session and an update is really running.
        // Otherwise the result is empty and the states of the signing requests stay as they were.
        if (how.inSession && updateRunning()) return executeRetry(requests, error, how.repeat, how.url);
        return {};
    }
}

std::vector<PKICertificateResponse> MervanePublicKeyInfrastructureEsi::downloadCertificates(
    const PkiRequests& requests) {
    // The braces fill SigningDownload in this order: URL, in session, enhanced rule, kind for the
    // rights warning, and the call to repeat. The repeat goes through this method again, so the
    // URL is read from the settings anew.
    return downloadForSigningRequests(
        requests,
        {settings_.getPkiCertificatesEndUserUrl(), true, false, {}, [this](const PkiRequests& again) {
             return downloadCertificates(again);
         }});
}

std::vector<PKICertificateResponse> MervanePublicKeyInfrastructureEsi::downloadEnhancedRightsCertificates(
    const PkiRequests& requests, bool inSession) {
    // Uses the enhanced rule, so a 403 records an error and a missing permission. The flag is
    // captured by value, so a repeat is sent the same way as the first attempt.
    return downloadForSigningRequests(requests, {settings_.getPkiEnhancedRightsCertificatesUrl(),
                                                 inSession,
                                                 true,
                                                 {},
                                                 [this, inSession](const PkiRequests& again) {
                                                     return downloadEnhancedRightsCertificates(again,
                                                                                               inSession);
                                                 }});
}

std::vector<PKICertificateResponse> MervanePublicKeyInfrastructureEsi::downloadTimeCertificatesWithRetry(
    const PkiRequests& requests) {
    // Keeps the plain rule for the states, but names a kind, so a client error also logs the
    // missing rights for TIME.
    return downloadForSigningRequests(
        requests, {settings_.getPkiTimeCertificatesUrl(), true, false, "TIME",
                   [this](const PkiRequests& again) { return downloadTimeCertificatesWithRetry(again); }});
}

std::vector<PKICertificateResponse> MervanePublicKeyInfrastructureEsi::downloadSecOCISCertificatesWithRetry(
    const PkiRequests& requests) {
    // Combines both variations: the enhanced rule for the states and a kind for the rights
    // warning.
    return downloadForSigningRequests(
        requests, {settings_.getPkiSecOCISCertificatesUrl(), true, true, "SECOCIS",
                   [this](const PkiRequests& again) { return downloadSecOCISCertificatesWithRetry(again); }});
}

std::vector<PKICertificateResponse> MervanePublicKeyInfrastructureEsi::downloadWithoutRetry(
    const PkiRequests& requests, const std::string& url, std::string_view kind,
    const entity::Certificate* certificate) {
    // The certificate doubles as the switch between the two kinds: present for SecOCIS, null for
    // time certificates. It is dereferenced only behind this flag.
    const bool secOcIs = certificate != nullptr;
    const std::optional<std::string> written = writtenBody([&] { return requestsBody(requests); });
    if (!written) return {};
    const std::string& body = *written;
    try {
        ListAnswer<PKICertificateResponse> answer;
        makeRequestWithoutSessionRunning(url, HttpMethod::POST, answer, body);
        return std::move(answer.records);
    } catch (const ResourceAccessException& error) {
        // Only the requests of this call go to the timeout state; other pending requests are left
        // alone, unlike in moveCSRTToTimeout(). The exception that follows tells the caller at
        // once, as nothing is repeated here.
        statusChanger_.moveAllCSRToPKITimeoutState(csrIdsOf(requests));
        logCannotAccess(error, url);
        trace(error);
        if (secOcIs) throw CertificateNotFoundException(std::string(error.what()));
        throw CertificateNotFoundException(c_.metadata.getMessage("noTimeCertFoundMatchingFilter") +
                                           " Reason: " + error.what());
    } catch (const HttpStatusCodeException& error) {
        trace(error);
        logRefusal(url, body, error);
        // Done before the branches below, as each of them throws. SecOCIS follows the enhanced
        // rule and time certificates the plain one.
        changeStates(requests, error, secOcIs);
        const int status = error.getStatusCode();
        const std::string raw = std::to_string(error.getRawStatusCode());
        // The branches go from the special to the general: 401 and 403 report missing rights, 409
        // is a case of its own for SecOCIS only, and everything else ends in the general failure.
        // A 409 for a time certificate therefore falls through to the end.
        if (status == 401 || status == 403) {
            c_.logger.log(Level::WARNING, "000320X", rightsText(kind), CLASS_NAME);
            throw DownloadRightsException(StatusChanger::getPKIErrorMessage(error.getResponseBodyAsString()),
                                          error.getRawStatusCode());
        }
        // Logs the target the certificate was requested for, with "null" for a value it does not
        // carry.
        if (secOcIs && status == 409) {
            c_.logger.log(Level::SEVERE, "000719",
                          "Secosis request failed with target VIN " +
                              certificate->extensions.targetVIN.value_or("null") + " and target SKI " +
                              certificate->extensions.targetECU.value_or("null"),
                          CLASS_NAME);
            throw CertificatesUpdateNoSessionException(
                std::string(CertificatesUpdateNoSessionException::DEFAULT_MESSAGE),
                StatusChanger::getPKIErrorMessage(error.what()), raw);
        }
        c_.logger.log(Level::SEVERE, "000234X", refusalText(error, kind), CLASS_NAME);
        // The message comes from the exception text for SecOCIS and from the answer's body for
        // time certificates; the raw status goes along as text in both cases.
        throw CertificatesUpdateNoSessionException(
            std::string(CertificatesUpdateNoSessionException::DEFAULT_MESSAGE),
            StatusChanger::getPKIErrorMessage(secOcIs ? std::string(error.what())
                                                      : error.getResponseBodyAsString()),
            raw);
    }
}

std::vector<PKICertificateResponse>
MervanePublicKeyInfrastructureEsi::downloadTimeCertificatesWithoutRetryNoSession(
    const PkiRequests& requests) {
    return downloadWithoutRetry(requests, settings_.getPkiTimeCertificatesUrl(), "TIME", nullptr);
}

std::vector<PKICertificateResponse>
MervanePublicKeyInfrastructureEsi::downloadSecOCISCertificatesWithoutRetryNoSession(
    const PkiRequests& requests, const entity::Certificate& certificate) {
    // The address of a reference is not null, so this call takes the SecOCIS branches, while the
    // null pointer above selects those for time certificates.
    return downloadWithoutRetry(requests, settings_.getPkiSecOCISCertificatesUrl(), "SECOCIS", &certificate);
}

// ---- ETM certificates and root replacement packages

template <class Record, class Request, class Send, class Refused>
std::optional<Record> MervanePublicKeyInfrastructureEsi::sendEtmRequest(const std::string& url,
                                                                        const Request& request,
                                                                        std::string_view kind,
                                                                        std::string_view what, Send&& send,
                                                                        Refused&& refused) {
    // Shared frame of the two ETM downloads: `send` makes the request and fills the answer,
    // `refused` builds the exception for a status error. An empty result can mean that the body
    // could not be written, in which case nothing was sent. A lost connection becomes
    // CertificateNotFoundException without a retry.
    const std::optional<std::string> written = writtenBody([&] { return pki_json::write(request).dump(); });
    if (!written) return std::nullopt;
    const std::string& body = *written;
    try {
        RecordAnswer<Record> answer;
        send(answer, body);
        return std::move(answer.record);
    } catch (const ResourceAccessException& error) {
        logCannotAccess(error, url);
        trace(error);
        throw CertificateNotFoundException(std::string(error.what()));
    } catch (const HttpStatusCodeException& error) {
        trace(error);
        logRefusal(url, body, error);
        const std::string text = refusalText(error, kind, what);
        // The callback returns its exception instead of throwing it, so the entry below is still
        // written, after any entries of the callback. The variable has the callback's own return
        // type, so the throw keeps the concrete exception type for the caller's handlers.
        auto failure = refused(error, text);
        c_.logger.log(Level::SEVERE, "000234X", text, CLASS_NAME);
        throw failure;
    }
}

std::optional<PkiETMResponse>
MervanePublicKeyInfrastructureEsi::downloadSecOCETMCertificatesWithoutRetryNoSession(
    const PkiVSMETMRequest& request, const std::string& segment, const entity::Certificate& ecuCertificate,
    const entity::Certificate& vsmCertificate) {
    // The segment becomes part of the path: only the two generations the backend serves.
    if (!knownSecOcGeneration(segment))
        throw common::control::InvalidInputException("Unknown SecOC-IS generation: " + segment);
    // With segment ETM the address ends in "/ETM". Since the check above lets only two fixed words
    // through, the segment needs no encoding.
    const std::string url = settings_.getPkiSecOCISCertificatesUrlV4() + "/" + segment;
    return sendEtmRequest<PkiETMResponse>(
        url, request, "SECOCETM", "certificates",
        [&](RecordAnswer<PkiETMResponse>& answer, const std::string& body) {
            makeRequestETMWithoutSessionRunning(url, HttpMethod::POST, answer, body, APPLICATION_JSON, {});
        },
        [&](const HttpStatusCodeException& error, const std::string&) {
            auto failed = [&](std::string_view code, std::string_view role,
                              const entity::Certificate& certificate) {
                c_.logger.log(Level::INFO, code,
                              "Getting SecOCIS certificate failed for " + std::string(role) +
                                  " with subjectKeyIdentifier : " +
                                  certificate.getSubjectKeyIdentifier().value_or("null") +
                                  " and Public Key : " + certificate.x509.subjectPublicKey.value_or("null"),
                              CLASS_NAME);
            };
            // Both certificates of the request are logged, whichever of them the backend objected
            // to.
            failed("000736", "EcuCertificate ", ecuCertificate);
            failed("000737", "VsmCertificate", vsmCertificate);
            // The status line, then ": " and the backend's error list: the form the version-4
            // interface reads the backend's status, code and correlation id from.
            std::string message = error.what();
            if (!error.getResponseBodyAsString().empty()) message += ": " + error.getResponseBodyAsString();
            return CertificatesUpdateNoSessionException(
                std::string(CertificatesUpdateNoSessionException::DEFAULT_MESSAGE),
                StatusChanger::getPKIErrorMessage(message), std::to_string(error.getRawStatusCode()));
        });
}

std::optional<ETMECUResponse>
MervanePublicKeyInfrastructureEsi::downloadETMEcuCertificatesWithoutRetryNoSession(
    const ETMECURequest& request) {
    const std::string url = settings_.getPkiETMEcuCertificatesUrl();
    return sendEtmRequest<ETMECUResponse>(
        url, request, "ETMECU", "ETM ECU certificate",
        [&](RecordAnswer<ETMECUResponse>& answer, const std::string& body) {
            makeRequestETMECUWithoutSessionRunning(url, HttpMethod::POST, answer, body, APPLICATION_JSON, {});
        },
        [&](const HttpStatusCodeException& error, const std::string& text) {
            // Used for every status error, not just 404. The raw status tells them apart, and the
            // text is the same one that goes to the log.
            return ETMCertificateNotFound(error.getRawStatusCode(), ETMCertificateNotFound::DEFAULT_MESSAGE,
                                          text, c_.metadata.getCorrelationId());
        });
}

std::vector<CertificateETMRootReplacementPackageResult> MervanePublicKeyInfrastructureEsi::downloadRRPList() {
    const std::string url = settings_.getPkiEtmRRPUrl();
    // Any failure is logged and gives an empty list, so a caller cannot tell it from a backend
    // without packages. An unauthorized answer is no exception to this.
    try {
        ListAnswer<CertificateETMRootReplacementPackageResult> answer;
        makeRequestWithoutSessionRunning(url, HttpMethod::GET, answer);
        return std::move(answer.records);
    } catch (const HttpStatusCodeException& error) {
        // The request has no body; the word stands in its place in the log entry.
        logRefusal(url, "payload", error);
        return {};
    } catch (const ResourceAccessException& error) {
        logCannotAccess(error, url);
        c_.logger.log(Level::WARNING, "000639X", error.what(), simpleClassName());
        return {};
    }
}

entity::RootReplacementPackageDetailsResult MervanePublicKeyInfrastructureEsi::downloadRRPDetails(
    const std::string& packageId, const PkiRRPDetailsHolderRequest& holderRequest) {
    std::string body;
    // Unlike the other downloads, a body that cannot be written raises an exception here instead
    // of giving an empty result.
    try {
        body = pki_json::write(holderRequest).dump();
    } catch (const nlohmann::json::exception& error) {
        throw KAVROException(std::string(error.what()));
    }
    // One path segment, whatever the id holds.
    const std::string url = settings_.getPkiEtmRRPUrl() + "/" + encodeComponent(packageId);
    RecordAnswer<entity::RootReplacementPackageDetailsResult> answer;
    // The two failures end differently: a refusal raises CertificateNotFoundException with the
    // backend's message, while a lost connection is logged and returns empty details.
    try {
        makeRequestETMWithoutSessionRunning(url, HttpMethod::POST, answer, body, APPLICATION_JSON, "data");
    } catch (const HttpStatusCodeException& error) {
        logRefusal(url, body, error);
        throw CertificateNotFoundException(
            "PKI responds with error: " +
            getErrorMessageFromHttpExceptionBody(getExceptionMessage(error)).value_or("null"));
    } catch (const ResourceAccessException& error) {
        logCannotAccess(error, url);
        c_.logger.log(Level::WARNING, "000639X", error.what(), simpleClassName());
        return {};
    }
    // Decoded after the answer has arrived, and used for the serial number in the log entry below.
    // A holder that is not Base64 still ends the call with an exception, and the details received
    // are then not returned.
    entity::MervaneCertificatePtr holder;
    try {
        // Base64 of the DER or of the PEM text: the factory reads both.
        holder = certificateFactory_.getCertificateFromBase64(holderRequest.holder.value_or(""));
    } catch (const std::invalid_argument& notBase64) {
        throw common::control::KAVROCertificateException("The holder certificate is not Base64: " +
                                                         std::string(notBase64.what()));
    }
    c_.logger.log(Level::INFO, "000709",
                  "Received from PKI the ETM RRP details with package id: " + packageId +
                      " Serial No: " + holder->x509.serialNo.value_or("null"),
                  CLASS_NAME);
    // An answer without a record gives empty details, the same value as after a lost connection.
    return answer.record.value_or(entity::RootReplacementPackageDetailsResult{});
}

template <class Request>
std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadEcuCertificates(
    const std::string& url, const Request& request, bool inSession, bool flagFailure) {
    // Each failure path below calls this first. It sets the session flag only for callers that ask
    // for it, which are the non-VSM downloads.
    auto failed = [&] {
        if (flagFailure) c_.updateSession.setNonVsmIdentifiersFailed(true);
    };
    std::string body;
    // Written outside writtenBody(), because a failure here also has to set the flag and is logged
    // under a code of its own.
    try {
        body = pki_json::write(request).dump();
    } catch (const nlohmann::json::exception& error) {
        failed();
        c_.logger.logToFileOnly(simpleClassName(), error.what(), error);
        c_.logger.log(common::control::Level::WARNING, "000642X", error.what(), simpleClassName());
        return {};
    }
    // No failure leaves this block as one of the two HTTP exceptions: both are logged and give an
    // empty result, an unauthorized answer included. There is no retry, even in a session.
    try {
        ListAnswer<PKIEcuCertificateResponse> answer;
        if (inSession)
            makeRequest(url, HttpMethod::POST, answer, body, APPLICATION_JSON);
        else
            makeRequestWithoutSessionRunning(url, HttpMethod::POST, answer, body, APPLICATION_JSON);
        return std::move(answer.records);
    } catch (const HttpStatusCodeException& error) {
        failed();
        logRefusal(url, body, error);
        return {};
    } catch (const ResourceAccessException& error) {
        failed();
        logCannotAccess(error, url);
        c_.logger.log(common::control::Level::WARNING, "000641X", error.what(), simpleClassName());
        return {};
    }
}

std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadNonVsmCertificates(
    const NonVsmCertificateRequest& request, bool inSession) {
    // The last argument makes a failure visible in the update session. The VSM variant below
    // passes false, so its failures show in the log but not in that flag.
    return downloadEcuCertificates(settings_.getPkiCertificateNonVsmUrl(), request, inSession, true);
}

std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadVsmCertificates(
    const VsmCertificateRequest& request, bool inSession) {
    return downloadEcuCertificates(settings_.getPkiCertificateVsmUrl(), request, inSession, false);
}

std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadNonVsmCertificates(
    const std::vector<NonVsmCertificateRequest>& requests, bool inSession) {
    std::vector<PKIEcuCertificateResponse> all;
    // Sends one request per entry and appends the answers in the order of the requests. A request
    // that fails adds nothing and the next one is still sent, so the result may be partial; the
    // session flag then tells that something failed.
    for (const auto& request : requests) {
        auto answer = downloadNonVsmCertificates(request, inSession);
        all.insert(all.end(), std::make_move_iterator(answer.begin()), std::make_move_iterator(answer.end()));
    }
    return all;
}

std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadVsmCertificates(
    const std::vector<VsmCertificateRequest>& requests, bool inSession) {
    std::vector<PKIEcuCertificateResponse> all;
    // Partial results are possible here too, but no session flag marks them; a caller sees only
    // fewer certificates, and the reason is in the log.
    for (const auto& request : requests) {
        auto answer = downloadVsmCertificates(request, inSession);
        all.insert(all.end(), std::make_move_iterator(answer.begin()), std::make_move_iterator(answer.end()));
    }
    return all;
}

}  // namespace mervane::certificates::integration
