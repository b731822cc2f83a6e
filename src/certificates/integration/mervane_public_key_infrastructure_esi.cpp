#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "certificates/entity/pki_exceptions.hpp"
#include "certificates/integration/status_changer.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "configuration/pki_endpoint_settings.hpp"
#include "users/session.hpp"
#include "users/user_exceptions.hpp"

namespace mervane::certificates::integration {

using certificates::entity::CertificatesUpdateException;
using common::control::HttpEntityFactory;
using common::control::HttpStatusCodeException;
using common::control::ResourceAccessException;
using users::InvalidTokenException;

namespace {

constexpr std::string_view APPLICATION_JSON = "application/json";

std::optional<std::string> withoutDashes(const std::optional<std::string>& keyIdentifier) {
    if (!keyIdentifier) return std::nullopt;
    std::string text = *keyIdentifier;
    std::erase(text, '-');
    return text;
}

// The JSON text of the logged entity, put together the way the log has always shown it.
std::string quoted(const std::optional<std::string>& value) { return "\"" + value.value_or("null") + "\""; }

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

void MervanePublicKeyInfrastructureEsi::trace(const std::exception& error) {
    c_.logger.logExceptionOnFinest(error, LOGGER_NAME);
}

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
    for (;;) {
        try {
            return attempt();
        } catch (const ResourceAccessException& error) {
            switch (afterAccessError(error, url)) {
                case AccessOutcome::Retry:
                    continue;
                case AccessOutcome::GiveUp:
                    return {};
                case AccessOutcome::Spent:
                    if (!spentCode.empty())
                        c_.logger.log(common::control::Level::INFO, spentCode, error.what(), CLASS_NAME);
                    throw CertificatesUpdateException(std::string(error.what()));
            }
        }
    }
}

std::vector<Permission> MervanePublicKeyInfrastructureEsi::getPermissions() {
    const std::string url = settings_.getPkiPermissionsUrl();
    return withRetries(url, {}, [&] {
        ListAnswer<Permission> answer;
        makeRequest(url, HttpMethod::GET, answer);
        return std::move(answer.records);
    });
}

std::vector<BackendIdentifier> MervanePublicKeyInfrastructureEsi::getBackendIdentifiersInternal(
    bool withUpdateSession, const std::optional<std::string>& caId) {
    const std::string url = settings_.getPkiBackendIdentifiersUrlV2();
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
    return withRetries(url, {}, [&] {
        try {
            std::vector<std::string> certificates;
            std::set<std::string> seen;
            for (const auto& identifier : identifiers) {
                ListAnswer<std::string> answer;
                makeRequest(url, HttpMethod::GET, answer,
                            QueryParamFactory::createCertChainParam(identifier.subjectKeyIdentifier));
                for (auto& certificate : answer.records) {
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
    try {
        // The identifier is a manifest hash; anything else must not reach the path.
        if (manifestId.empty() || !std::all_of(manifestId.begin(), manifestId.end(),
                                               [](unsigned char c) { return std::isxdigit(c); }))
            throw std::invalid_argument("The manifest id is not hexadecimal");
        const std::string url = settings_.getCdnManifestSecocisBaseUrl() + "/" + encodeComponent(manifestId) +
                                "/" + std::string(file);
        // The content server gets no token, so it gets no Authorization header either.
        const auto full = c_.entities.buildDefaultPKIRequestEntity(std::nullopt);
        common::control::HttpHeaders headers;
        for (const auto& [name, values] : full.headers.entries()) {
            if (name == "Authorization") continue;
            for (const auto& value : values) headers.add(name, value);
        }
        return c_.http.exchange(HttpCall{HttpMethod::GET, url, std::move(headers), std::nullopt});
    } catch (...) {
        c_.cdn.handleException(std::current_exception(), simpleClassName());
    }
}

// ---- ECU and link certificates

void MervanePublicKeyInfrastructureEsi::checkNotAuthorized(const HttpStatusCodeException& error) {
    if (isUnauthorized(error)) throw InvalidTokenException(std::string("Invalid token"));
}

std::vector<PKILinkCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadLinkCertificates(
    const std::optional<std::string>& sourceCa, const std::optional<std::string>& targetCa, bool inSession) {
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
        return std::move(answer.records);
    } catch (const HttpStatusCodeException& error) {
        c_.updateSession.setLinkCertificatesFailed(true);
        trace(error);
        const auto logged = HttpEntityFactory::buildDefaultPKIRequestEntityWithNoToken(
            APPLICATION_JSON, "{\"sourceCa\": " + quoted(source) + ", \"targetCa\": " + quoted(target) + "}");
        handleHttpErrorCodeLogger(url, &logged, error.getRawStatusCode(), error.getResponseBodyAsString());
        checkNotAuthorized(error);
        return {};
    } catch (const ResourceAccessException& error) {
        c_.updateSession.setLinkCertificatesFailed(true);
        trace(error);
        logCannotAccess(error, url);
        return {};
    }
}

template <class Request>
std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadEcuCertificates(
    const std::string& url, const Request& request, bool inSession, bool flagFailure) {
    auto failed = [&] {
        if (flagFailure) c_.updateSession.setNonVsmIdentifiersFailed(true);
    };
    std::string body;
    try {
        body = pki_json::write(request).dump();
    } catch (const nlohmann::json::exception& error) {
        failed();
        c_.logger.logToFileOnly(simpleClassName(), error.what(), error);
        c_.logger.log(common::control::Level::WARNING, "000642X", error.what(), simpleClassName());
        return {};
    }
    try {
        ListAnswer<PKIEcuCertificateResponse> answer;
        if (inSession)
            makeRequest(url, HttpMethod::POST, answer, body, APPLICATION_JSON);
        else
            makeRequestWithoutSessionRunning(url, HttpMethod::POST, answer, body, APPLICATION_JSON);
        return std::move(answer.records);
    } catch (const HttpStatusCodeException& error) {
        failed();
        const auto logged =
            HttpEntityFactory::buildDefaultPKIRequestEntityWithNoToken(APPLICATION_JSON, body);
        handleHttpErrorCodeLogger(url, &logged, error.getRawStatusCode(), error.getResponseBodyAsString());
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
    return downloadEcuCertificates(settings_.getPkiCertificateNonVsmUrl(), request, inSession, true);
}

std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadVsmCertificates(
    const VsmCertificateRequest& request, bool inSession) {
    return downloadEcuCertificates(settings_.getPkiCertificateVsmUrl(), request, inSession, false);
}

std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadNonVsmCertificates(
    const std::vector<NonVsmCertificateRequest>& requests, bool inSession) {
    std::vector<PKIEcuCertificateResponse> all;
    for (const auto& request : requests) {
        auto answer = downloadNonVsmCertificates(request, inSession);
        all.insert(all.end(), std::make_move_iterator(answer.begin()), std::make_move_iterator(answer.end()));
    }
    return all;
}

std::vector<PKIEcuCertificateResponse> MervanePublicKeyInfrastructureEsi::downloadVsmCertificates(
    const std::vector<VsmCertificateRequest>& requests, bool inSession) {
    std::vector<PKIEcuCertificateResponse> all;
    for (const auto& request : requests) {
        auto answer = downloadVsmCertificates(request, inSession);
        all.insert(all.end(), std::make_move_iterator(answer.begin()), std::make_move_iterator(answer.end()));
    }
    return all;
}

}  // namespace mervane::certificates::integration
