#pragma once

// The request frame of every call of the central PKI backend. It builds the request (headers,
// body, query), sends it with the HTTP client, reads the JSON answer into records, repeats a
// request once after refreshing an expired access token, sends the application offline when the
// token cannot be refreshed, logs backend errors with their correlation id, and offers the
// back-off wait of a certificate update. The backend operations build on it
// (mervane_public_key_infrastructure_esi.hpp); the route through the diagnostic product
// replaces the overridable request operations and the two accessors.
//
//   ListAnswer<Permission> answer;
//   makeRequest(url, HttpMethod::GET, answer);   // checking form: nothing is sent outside an update
//   return answer.records;
//
// The request operations (the table below) differ in whether they first test that an update
// runs (checking forms return at once, sending nothing, when it does not), in their entity (no
// body with Content-Type "text/plain", or a body with "application/json" or a given media type)
// and in how the answer is read (a JSON array of records, or one record of the ETM forms).
//
//   makeRequest (url, method, answer)                           checking   no body
//   makeRequest (url, method, answer, body)                     -          JSON body
//   makeRequest (url, method, answer, queryParams)              checking   no body, query
//   makeRequest (url, method, answer, body, mediaType)          -          body
//   makeRequestWithoutSessionRunning (the same four forms)      -
//   makeRequestETMWithoutSessionRunning (..., rootName)         -          body, one record
//   makeRequestETMECUWithoutSessionRunning (the same)           -          not overridable
//
// A status error (400 to 599) is logged with code 000718; a 401, or a body holding "Invalid
// token" or "Invalid Authorization token ", refreshes the token and sends the request once
// more, outside this handling: the repeat's error reaches the caller as it is. Any other status
// error and every access error (no answer) reach the caller unchanged. Statuses of 900 or more
// raise Custom9xxHttpException, bodies that do not read PkiPayloadParsingException (also for an
// answer larger than the client reads); neither is repeated. No state is kept between calls:
// the token lives in the login session, the retry counters in the update session.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/integration/http_client.hpp"
#include "certificates/integration/pki_records.hpp"
#include "certificates/integration/pki_update_session.hpp"
#include "certificates/integration/query_params.hpp"
#include "certificates/integration/retry_pause.hpp"
#include "common/control/backend_headers.hpp"

namespace mervane::common::control {
class CDNExceptionHandler;
class Logger;
class EventBus;
class HttpStatusCodeException;
class MetadataManager;
class ResourceAccessException;
}  // namespace mervane::common::control
namespace mervane::configuration {
class MervanePkiAndOidcPropertiesManager;
}
namespace mervane::users {
class Session;
}

namespace mervane::certificates::integration {

// Takes the decoded answer of one request; RecordReadException when it does not fit.
class AnswerReader {
public:
    virtual ~AnswerReader() = default;
    virtual void read(const nlohmann::json& answer) = 0;
};

// The readers of a JSON array of records and of one record, ListAnswer and RecordAnswer, are
// in pki_answers.hpp: they read with the field tables, which need the whole JSON type.

// The shared instances the client works with, all made by the composition root.
struct PkiCollaborators {
    const HttpClient& http;
    common::control::Logger& logger;
    const common::control::MetadataManager& metadata;
    PkiUpdateSession& updateSession;
    users::Session& session;
    common::control::EventBus& eventBus;
    const common::control::CDNExceptionHandler& cdn;
    const common::control::HttpEntityFactory& entities;
    RetryPause& pause;
};

class PublicKeyInfrastructureEsi {
public:
    // The name the retry record carries.
    static constexpr std::string_view FULL_CLASS_NAME =
        "com.quenfar.kavro.mervane.certificates.integration.PublicKeyInfrastructureEsi";
    static constexpr std::string_view INVALID_STATE_ADDRESS = "applicationInvalidState";
    static constexpr std::string_view INVALID_TOKEN_MESSAGE = "InvalidToken";

    virtual ~PublicKeyInfrastructureEsi() = default;
    PublicKeyInfrastructureEsi(const PublicKeyInfrastructureEsi&) = delete;
    PublicKeyInfrastructureEsi& operator=(const PublicKeyInfrastructureEsi&) = delete;

    virtual configuration::MervanePkiAndOidcPropertiesManager& getPkiPropertiesManager() = 0;
    // The current access token.
    virtual std::optional<std::string> getToken() = 0;

    // ---- the request operations (see the table above)
    virtual void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer);
    virtual void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                             const std::string& body);
    virtual void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                             const QueryParams& queryParams);
    virtual void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                             const std::string& body, std::string_view mediaType);
    virtual void makeRequestETMWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                     AnswerReader& answer, const std::string& body,
                                                     std::string_view mediaType, std::string_view rootName);
    virtual void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                  AnswerReader& answer);
    virtual void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                  AnswerReader& answer, const std::string& body);
    virtual void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                  AnswerReader& answer, const QueryParams& queryParams);
    virtual void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                  AnswerReader& answer, const std::string& body,
                                                  std::string_view mediaType);
    // Always over HTTPS, whichever route the client takes.
    void makeRequestETMECUWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                AnswerReader& answer, const std::string& body,
                                                std::string_view mediaType, std::string_view rootName);

    // ---- support operations
    // Raw status 401, or a body holding one of the two invalid-token texts.
    static bool isUnauthorized(const common::control::HttpStatusCodeException& error);
    // INFO 000718 with the answer's "x-velmora-correlation-id" values ("[a, b]", or "null"
    // without that header); nothing for an error that carries no answer headers.
    void logErrorCallingPki(const common::control::HttpStatusCodeException& error);
    // The body when not empty, else the status text.
    static std::string getExceptionMessage(const common::control::HttpStatusCodeException& error);
    // The string member "message" of a JSON body (absent when it is no text); for a JSON value
    // without that member "Invalid error payload received: " + the text on one line; any other
    // text, and an empty one, unchanged.
    static std::optional<std::string> getErrorMessageFromHttpExceptionBody(
        const std::optional<std::string>& text);
    // "Empty payload" for an empty or absent text, else the text without line breaks.
    static std::string getTrunkOfMaximumChs(const std::optional<std::string>& text);
    // INFO 000628X (the URL and, when given, the logged entity) and 000646X (the answer's body
    // and status). The logged entity is a copy built without the Authorization header.
    void handleHttpErrorCodeLogger(const std::string& url, const common::control::HttpEntity* loggedEntity,
                                   int status, const std::string& responseBody);
    // SEVERE 000312X and a file-only record with the error.
    void logCannotAccess(const common::control::ResourceAccessException& error, const std::string& url);
    // The session's refresh; InvalidTokenException "Navigate to offline" after the offline event
    // when it fails.
    void refreshToken();
    // "InvalidToken" to every listener of "applicationInvalidState".
    void navigateToOfflineMode();
    // During a running update: counts the retry, logs 000234 and waits its delay. A wait ended by
    // the shutdown logs 000313X and throws CertificatesUpdateException.
    void waitForNextRetry(const std::string& endpoint);

    // A request entity's text form in log records: "<body,[Content-Type:"..."]>".
    static std::string entityText(const common::control::HttpEntity& entity);

    static void deserializePKIResponse(const HttpAnswer& reply, AnswerReader& answer);
    static void deserializePKIETMResponse(const HttpAnswer& reply, AnswerReader& answer,
                                          std::string_view rootName);

protected:
    explicit PublicKeyInfrastructureEsi(PkiCollaborators collaborators) : c_(collaborators) {}

    // The simple name of the actual class, for the class-name column of its records.
    virtual std::string_view simpleClassName() const = 0;

    bool updateRunning() const;

    PkiCollaborators c_;

private:
    enum class Reading { List, Record };
    void request(HttpMethod method, const std::string& uri, const std::optional<std::string>& body,
                 std::string_view mediaType, AnswerReader& answer, Reading reading,
                 std::string_view rootName);
    // Sends once, and once more after a refreshed token when the backend calls it invalid.
    HttpAnswer exchange(HttpMethod method, const std::string& uri, const std::optional<std::string>& body,
                        std::string_view mediaType);
    HttpAnswer sendOnce(HttpMethod method, const std::string& uri, const std::optional<std::string>& body,
                        std::string_view mediaType);
};

}  // namespace mervane::certificates::integration
