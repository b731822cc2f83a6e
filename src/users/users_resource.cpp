#include "users/users_resource.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "common/boundary/api_answers.hpp"
#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_body.hpp"
#include "common/control/ascii.hpp"
#include "common/control/error_answers.hpp"
#include "common/control/json_shape.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/safe_string.hpp"
#include "common/control/text_forms.hpp"
#include "users/browser_sessions.hpp"
#include "users/token_principal.hpp"
#include "users/user_validation_exception.hpp"
#include "users/user_validator.hpp"

namespace mervane::users {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;
using common::control::Level;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view V1 = "UsersResourceV1";
constexpr std::string_view V2 = "UsersResourceV2";
constexpr std::string_view V3 = "UsersResourceV3";

HttpResponse noCache(HttpResponse response) {
    response.setHeader("Cache-Control", UsersResource::NO_CACHE);
    return response;
}

HttpResponse jsonAnswer(int status, const ordered_json& body) {
    return noCache(
        HttpResponse::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

ordered_json responseJson(const LoginResponse& response) {
    ordered_json body = ordered_json::object();
    for (const auto& [name, value] : response) body[name] = value;
    return body;
}

ordered_json messageBody(const std::string& text) { return ordered_json{{"message", text}}; }

bool isTrue(const LoginResponse& response, std::string_view key) {
    auto it = response.find(key);
    return it != response.end() && common::control::ascii::equalsIgnoringCase(it->second, "true");
}

// The refusal of a request before its operation runs: the constraint-violation report.
HttpResponse constraintViolation(const HttpRequest& request, const std::string& message,
                                 const common::control::Clock& clock) {
    common::control::BadRequestResult body;
    body.status = 400;
    body.error = "Bad Request";
    body.message = message;
    body.path = request.path;
    body.timeStamp = clock.epochMillis();
    return HttpResponse::json(400,
                              body.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The body as a JSON object through the shared reader (406 for a type that is not JSON, 400 for
// text that is not JSON, 404 for JSON that is no object); none for an absent body or a JSON null,
// which the operations refuse as a missing parameter.
std::optional<common::boundary::JsonObject> readBody(const HttpRequest& request) {
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    auto parsed = common::boundary::readJson(request);
    if (parsed->is_null()) return std::nullopt;
    return common::boundary::JsonObject::of(std::move(parsed));
}

UserLoginRequest loginRequestOf(const common::boundary::JsonObject& body) {
    UserLoginRequest login;
    fromJson(body, login);
    return login;
}

ordered_json optionalText(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json accountJson(const UserData& account) {
    return ordered_json{{"id", optionalText(account.id)}, {"userName", optionalText(account.userName)}};
}

// ---- the interface document

namespace api = common::boundary::api;
using common::boundary::ApiAnswer;
using common::boundary::ApiParameter;
using common::boundary::RouteDocumentation;
using common::boundary::RouteOptions;
using common::control::JsonShape;

JsonShape messageShape() {
    return JsonShape::object({{"message", JsonShape::text()}}, "A message in the request's language");
}

JsonShape loginAnswerShape() {
    return JsonShape::mapOf(JsonShape::text(),
                            "The login answer: \"authenticated\" (\"true\" or \"false\"), "
                            "its messages and the user's data, each as a text");
}

JsonShape detailsShape() {
    const UserDetailsWithSession example{"user", false, true, true, false, true, 1800};
    return JsonShape::of(UsersResource::toJson(example))
        .describe("The current user, and the seconds left until the idle logout");
}

JsonShape accountsShape() {
    const ordered_json example =
        accountJson(UserData{std::string("0f0e0d0c-0b0a-4909-8807-060504030201"), std::string("user")});
    const ordered_json bare = accountJson(UserData{});
    return JsonShape::arrayOf(JsonShape::of(example, &bare), "Every account but the default user's");
}

// What a refused registration answers: the record with its invalid members marked.
JsonShape refusedUserShape() {
    MervaneUser example;
    example.setEntityId(std::string("0f0e0d0c-0b0a-4909-8807-060504030201"));
    example.setCreateTimestamp(db::Timestamp(std::chrono::milliseconds(1700000000000LL)));
    example.setUserName(std::string("user"));
    example.setOrganisation(std::string("Workshop"));
    example.setUserPassword(std::string(UserValidator::INVALID));
    example.setRole(UserRole::REGULAR);
    auto row = std::make_shared<Configuration>("key", std::string("value"), std::string("description"));
    row->setEntityId(std::string("0f0e0d0c-0b0a-4909-8807-060504030202"));
    row->setCreateTimestamp(db::Timestamp(std::chrono::milliseconds(1700000000000LL)));
    example.getConfigurations().push_back(row);
    const auto exampleJson = userToJson(example);
    const auto bareJson = userToJson(MervaneUser());
    return JsonShape::of(exampleJson, &bareJson)
        .describe(
            "The refused user record: \"userPassword\" is \"Invalid\" when the password was "
            "refused, else empty");
}

const std::vector<std::string> ANSWER_TYPES{"application/json", "text/plain", "*/*"};

JsonShape loginRequestShape() {
    return common::boundary::JsonObject::shapeOf<UserLoginRequest>(
               "The user name, and the password as Base64 of its UTF-8 bytes")
        .withMember("userName", JsonShape::text("The user name").withExample("workshop1"))
        .withMember(
            "userPassword",
            common::control::forms::base64("The password's UTF-8 bytes").withExample("UGFzc3dvcmQxMjMh"));
}

JsonShape updateFlag(std::string what) {
    return common::control::forms::flag("Starts the " + what +
                                        " update after the login, when the offline user was logged in or an "
                                        "update is paused");
}

std::vector<ApiParameter> requestHeaders() { return {{"Locale"}, {"X-Correlation-ID"}}; }

std::vector<ApiAnswer> coupledRefusal() {
    return {api::badRequest(400, "Not offered while coupled with the diagnostic product (\"" +
                                     std::string(UsersResource::DRAVIK_REFUSAL) + "\")")};
}

std::vector<ApiAnswer> missingBody() { return {api::badRequest(400, "The body is missing")}; }

// The answers of the user service's own failures, and of a request before the start is done.
std::vector<ApiAnswer> userFailures() {
    return {
        api::json(412, "Another user is logged in, or in the middle of logging in", messageShape()),
        api::json(500, "A failure of the user service (no current user, not online, ...)", messageShape()),
        api::result(503, "The application is still starting")};
}

std::vector<ApiAnswer> loginAnswers() {
    return api::answers(
        {{api::json(403, "The account was deleted after too many failed logins", loginAnswerShape()),
          api::json(406, "The login failed", loginAnswerShape())},
         missingBody(),
         api::jsonBodyRefusals(),
         userFailures(),
         api::invalidHeaders(),
         api::foreignOrigin(),
         api::unexpectedFailures()});
}

RouteOptions documented(RouteDocumentation doc, bool changesState = false) {
    if (doc.headers.empty()) doc.headers = requestHeaders();
    if (doc.answerMediaTypes.empty()) doc.answerMediaTypes = ANSWER_TYPES;
    return RouteOptions{.changesState = changesState, .documentation = std::move(doc)};
}

RouteOptions loginRoute(std::string summary, bool deprecated, bool browserOnly) {
    RouteDocumentation doc{.summary = std::move(summary),
                           .requestMediaTypes = {"application/json"},
                           .deprecated = deprecated,
                           .requestShape = loginRequestShape(),
                           .answerShape = loginAnswerShape(),
                           .answerDescription = "Logged in",
                           .answers = loginAnswers()};
    if (browserOnly) doc.answers = api::answers({doc.answers, coupledRefusal()});
    return documented(std::move(doc));
}

RouteOptions logoutRoute(std::string summary, bool deprecated) {
    return documented({.summary = std::move(summary),
                       .deprecated = deprecated,
                       .answerShape = messageShape(),
                       .answerDescription = "Logged out, or no user was logged in",
                       .answers = api::answers({userFailures(), api::invalidHeaders(), api::foreignOrigin(),
                                                api::unexpectedFailures()})});
}

RouteOptions currentUserRoute(std::string summary, bool deprecated) {
    return documented(
        {.summary = std::move(summary),
         .deprecated = deprecated,
         .answerShape = detailsShape(),
         .answers = api::answers({userFailures(), api::invalidHeaders(), api::unexpectedFailures()})});
}

}  // namespace

void fromJson(const common::boundary::JsonObject& body, UserLoginRequest& login) {
    login.userName = body.text("userName").value_or(std::string());
    login.userPassword = body.text("userPassword").value_or(std::string());
}

void fromJson(const common::boundary::JsonObject& body, RegistrationBody& registration) {
    registration.userName = body.text("userName");
    registration.organisation = body.text("organisation");
    registration.userPassword = body.text("userPassword");
}

UsersResource::UsersResource(UserService& service, Session& session, UserContext& loginErrors,
                             UserInteraction& interaction, common::control::MetadataManager& metadata,
                             common::control::Logger& logger, const common::control::Clock& clock,
                             std::function<std::string()> logoutUrl, UsersResourceSso sso)
    : service_(service),
      session_(session),
      loginErrors_(loginErrors),
      interaction_(interaction),
      metadata_(metadata),
      logger_(logger),
      clock_(clock),
      logoutUrl_(std::move(logoutUrl)),
      sso_(std::move(sso)) {}

int UsersResource::getLoginResponseHttpStatus(LoginResponse& response) {
    int status = 406;
    if (isTrue(response, "authenticated")) {
        status = 200;
    } else if (isTrue(response, "accountDeleted")) {
        status = 403;
    }
    response.erase("accountDeleted");
    return status;
}

ordered_json UsersResource::toJson(const UserDetailsWithSession& details) {
    ordered_json body;
    body["userName"] = details.userName;
    body["defaultUser"] = details.defaultUser;
    body["newUser"] = details.newUser;
    body["checkLocalPassword"] = details.checkLocalPassword;
    body["authenticationAgainstBackend"] = details.authenticationAgainstBackend;
    body["transitionValid"] = details.transitionValid;
    body["remainingSessionSeconds"] = details.remainingSessionSeconds;
    return body;
}

std::vector<std::string> UsersResource::splitIds(std::string_view value) {
    std::string compact;
    for (char c : value) {
        if (!common::control::ascii::isWhitespace(c)) compact += c;
    }
    // An empty piece names no account.
    return common::control::ascii::splitSkippingEmpty(compact, ",");
}

void UsersResource::setLanguage(const HttpRequest& request) {
    const auto locale = request.header(common::boundary::LOCALE_HEADER);
    metadata_.setLocale(locale ? std::optional<std::string_view>(*locale)
                               : std::optional<std::string_view>("en"));
}

std::string UsersResource::missingParameter(const HttpRequest& request) const {
    return metadata_.getMessage("mandatoryParamMissing", {request.path});
}

HttpResponse UsersResource::loginAnswer(const HttpRequest& request) {
    setLanguage(request);
    const auto body = readBody(request);
    if (!body) return constraintViolation(request, missingParameter(request), clock_);
    LoginResult result = service_.login(loginRequestOf(*body));
    const int status = getLoginResponseHttpStatus(result.response);
    return jsonAnswer(status, responseJson(result.response));
}

HttpResponse UsersResource::oauthRegisterAnswer(const HttpRequest& request) {
    setLanguage(request);
    const auto body = readBody(request);
    if (!body) return constraintViolation(request, missingParameter(request), clock_);
    const LoginResult result = service_.oauthRegister(loginRequestOf(*body));
    return jsonAnswer(isTrue(result.response, "authenticated") ? 200 : 406, responseJson(result.response));
}

HttpResponse UsersResource::registerAnswer(const HttpRequest& request) {
    setLanguage(request);
    const auto body = readBody(request);
    if (!body) return constraintViolation(request, missingParameter(request), clock_);
    auto user = std::make_shared<MervaneUser>();
    // The name is checked before the other members are read, so an unsafe name is refused as such
    // whatever else the body holds.
    user->setUserName(body->text("userName"));
    if (!common::control::safe_string::isValid(user->getUserName())) {
        return constraintViolation(request, std::string(common::control::safe_string::MESSAGE), clock_);
    }
    RegistrationBody registration;
    fromJson(*body, registration);
    user->setOrganisation(registration.organisation);
    user->setUserPassword(registration.userPassword);
    const std::string message =
        metadata_.getMessage("userWasRegistered", {user->getUserName().value_or(std::string())});
    service_.registerUser(user);
    return jsonAnswer(201, messageBody(message));
}

LoginResponse UsersResource::getLogoutResponse(bool ssoLogout, std::string_view className) {
    const auto defaultName = session_.getDefaultUserName();
    const auto current = session_.getCurrentUser()->getUserName();
    const UserDetailsWithSession details = service_.getCurrentUserDetails();
    if (current == defaultName && defaultName && details.userName == *defaultName) {
        logger_.logWithTranslation(Level::INFO, "000513", "logOutUserIs", {}, className);
        return {{"message", metadata_.getMessage("logoutNoUserLoggedIn")}};
    }
    service_.logout(ssoLogout);
    return {{"message", metadata_.getMessage("logoutSuccessful")}};
}

LoginResponse UsersResource::getLogoutOnUserSwitchResponse(const std::string& userId) {
    if (service_.updateWindowsUser(userId)) {
        logger_.log(Level::INFO, "000686", "Logout on user switch - user changed to: " + userId, CLASS_NAME);
        return getLogoutResponse(false, CLASS_NAME);
    }
    return {{"message", metadata_.getMessage("logOutUserSwitchUserSame")}};
}

HttpResponse UsersResource::currentUserAnswer(const HttpRequest& request, std::string_view className,
                                              std::string_view method) {
    logger_.logEnteringToFile(className, method);
    setLanguage(request);
    HttpResponse answer = jsonAnswer(200, toJson(service_.getCurrentUserDetails()));
    logger_.logExitingToFile(className, method);
    return answer;
}

HttpResponse UsersResource::resetSessionTimeout(const HttpRequest& request) {
    logger_.logEnteringToFile(CLASS_NAME, "resetSessionTimeout");
    setLanguage(request);
    interaction_.resetTimerOnUserInteraction();
    const UserDetailsWithSession details = service_.getCurrentUserDetails();
    logger_.log(Level::INFO, "000616", "User session has been reset", FULL_CLASS_NAME);
    logger_.logExitingToFile(CLASS_NAME, "resetSessionTimeout");
    return jsonAnswer(200, toJson(details));
}

HttpResponse UsersResource::getUsers(const HttpRequest& request) {
    logger_.logEnteringToFile(CLASS_NAME, "getUsers");
    setLanguage(request);
    ordered_json accounts = ordered_json::array();
    for (const UserData& account : service_.getUserAccounts()) accounts.push_back(accountJson(account));
    logger_.logExitingToFile(CLASS_NAME, "getUsers");
    return jsonAnswer(200, accounts);
}

HttpResponse UsersResource::deleteUserByUsername(const HttpRequest& request) {
    const std::string name = request.queryParameter("username").value_or(std::string());
    setLanguage(request);
    if (name.empty()) {
        return constraintViolation(request, missingParameter(request), clock_);
    }
    const std::optional<UserData> account = service_.getUserAccountByUsername(name);
    if (!account || !account->id) {
        logger_.log(Level::WARNING, "000615",
                    "No user found with username " + name + ". Deletion of account aborted.",
                    FULL_CLASS_NAME);
        return noCache(HttpResponse::empty(404));
    }
    service_.deleteAccount(*account->id);
    return noCache(HttpResponse::empty(200));
}

HttpResponse UsersResource::deleteUsers(const HttpRequest& request) {
    const std::vector<std::string> ids = splitIds(request.pathParameter("ids").value_or(std::string()));
    setLanguage(request);
    if (ids.empty()) return constraintViolation(request, missingParameter(request), clock_);
    logger_.logEnteringToFile(CLASS_NAME, "deleteAccounts");
    service_.deleteAccounts(ids);
    logger_.logExitingToFile(CLASS_NAME, "deleteAccounts");
    return noCache(HttpResponse::empty(200));
}

std::string UsersResource::ssoLanguage(const std::optional<std::string>& acceptLanguage) {
    if (!acceptLanguage) return "en";
    return acceptLanguage->substr(0, acceptLanguage->find(',')) == "de" ? "de" : "en";
}

std::string UsersResource::homepage(const HttpRequest& request) const {
    return sso_.homepage ? sso_.homepage(request) : std::string("/");
}

HttpResponse UsersResource::oauthLogin(const HttpRequest& request) {
    if (sso_.dravikEnabled) throw std::runtime_error(std::string(DRAVIK_REFUSAL));
    const std::shared_ptr<BrowserSession> browser = sso_.sessions ? sso_.sessions->find(request) : nullptr;
    const std::optional<TokenPrincipal> principal = browser ? browser->principal() : std::nullopt;
    if (!principal) return startSsoLogin(request);
    return completeSsoLogin(request, *principal, request.queryParameters);
}

HttpResponse UsersResource::completeSsoLogin(const HttpRequest& request, const TokenPrincipal& principal,
                                             const common::boundary::QueryParameters& entryQuery) {
    const std::string home = homepage(request);
    metadata_.setLocale(std::optional<std::string_view>(ssoLanguage(request.header("Accept-Language"))));
    const bool offlineBefore = service_.isOfflineLoggedIn();
    service_.oauthLogin(principal);
    const auto flag = [&entryQuery](std::string_view name) {
        const auto value = entryQuery.find(name);
        return value != entryQuery.end() && !value->second.empty() &&
               common::control::ascii::equalsIgnoringCase(value->second.front(), "true");
    };
    const bool paused = sso_.updates.isPaused && sso_.updates.isPaused();
    if (paused || (offlineBefore && service_.isTransitionValid())) {
        if (flag("differentialUpdate")) {
            if (sso_.updates.differential) sso_.updates.differential(CertificateUpdates::CLIENT_ID);
        } else if (flag("fullUpdate")) {
            if (sso_.updates.full) sso_.updates.full(CertificateUpdates::CLIENT_ID);
        }
    }
    return HttpResponse::redirect(home);
}

HttpResponse UsersResource::startSsoLogin(const HttpRequest& request) {
    if (!sso_.oidc || !sso_.sessions || !sso_.oidc->settings().complete()) {
        throw common::control::KAVROException(std::string("Single sign-on is not configured."));
    }
    const std::string origin = sso_.callbackOrigin ? sso_.callbackOrigin() : std::string();
    // Back to this entry, with its own query, once the provider has answered.
    const std::string target = request.path + (request.rawQuery.empty() ? "" : "?" + request.rawQuery);
    PendingLogin pending = sso_.oidc->begin(origin + std::string(CALLBACK_PATH), target);
    HttpResponse answer = HttpResponse::redirect(sso_.oidc->authorizationUrl(pending));
    sso_.sessions->obtain(request, answer)->addPending(std::move(pending));
    answer.setHeader("Cache-Control", NO_CACHE);
    return answer;
}

HttpResponse UsersResource::refuseSsoLogin(const HttpRequest& request, const std::string& reason) {
    logger_.log(Level::WARNING, "000720", "Single sign-on login refused: " + reason, CLASS_NAME);
    loginErrors_.addLogingErrorMessage(metadata_.getMessage("ssoLoginRefused"));
    HttpResponse answer = HttpResponse::redirect(homepage(request));
    answer.setHeader("Cache-Control", NO_CACHE);
    return answer;
}

HttpResponse UsersResource::oauthCallback(const HttpRequest& request) {
    metadata_.setLocale(std::optional<std::string_view>(ssoLanguage(request.header("Accept-Language"))));
    if (!sso_.oidc || !sso_.sessions) return refuseSsoLogin(request, "single sign-on is not configured");
    const std::shared_ptr<BrowserSession> browser = sso_.sessions->find(request);
    const std::optional<std::string> state = request.queryParameter("state");
    std::optional<PendingLogin> pending = browser && state ? browser->takePending(*state) : std::nullopt;
    if (!pending) return refuseSsoLogin(request, "unknown, used or expired state");
    if (const auto error = request.queryParameter("error")) {
        // The provider's error code is a short word of its own; its description stays out.
        const bool word = !error->empty() && error->size() <= 64 &&
                          std::all_of(error->begin(), error->end(),
                                      [](unsigned char c) { return std::islower(c) || c == '_'; });
        return refuseSsoLogin(request, "the provider answered " + (word ? *error : std::string("an error")));
    }
    const std::optional<std::string> code = request.queryParameter("code");
    if (!code || code->empty()) return refuseSsoLogin(request, "no authorization code");
    std::optional<TokenPrincipal> principal;
    try {
        principal = sso_.oidc->complete(*pending, *code);
    } catch (const OidcLoginRefused& e) {
        return refuseSsoLogin(request, e.what());
    }
    browser->setPrincipal(*principal);
    // The login ends here, with the entry's own query, rather than on a second visit of the
    // entry: that visit would end the provider's redirect chain, which the browser marks as
    // coming from another site, and the entry refuses such requests. The state checked above,
    // kept once in this browser's session, is what only the entry's own navigation can give.
    const auto query = pending->target.find('?');
    HttpResponse answer = completeSsoLogin(
        request, *principal,
        query == std::string::npos ? common::boundary::QueryParameters{}
                                   : common::boundary::parseQuery(pending->target.substr(query + 1)));
    answer.setHeader("Cache-Control", NO_CACHE);
    return answer;
}

void UsersResource::registerRoutes(common::boundary::Router& router) {
    const auto login = [this](const HttpRequest& request) { return loginAnswer(request); };
    const auto logout = [this](std::string_view className) {
        return [this, className](const HttpRequest& request) {
            setLanguage(request);
            return jsonAnswer(200, responseJson(getLogoutResponse(false, className)));
        };
    };

    // The coupled product logs in through its own path; these are not for it.
    const auto browserOnly = [this](common::boundary::Handler handler) {
        return [this, handler = std::move(handler)](const HttpRequest& request) {
            if (sso_.dravikEnabled) throw std::runtime_error(std::string(DRAVIK_REFUSAL));
            return handler(request);
        };
    };

    // GETs that log in or out, or empty the error queue, are marked as changing state: another
    // site may not make a browser send them. The provider's redirect back is checked by its
    // state instead.
    constexpr bool changesState = true;
    const auto failures = [](std::initializer_list<std::vector<ApiAnswer>> lists) {
        return api::answers(
            {api::answers(lists), userFailures(), api::invalidHeaders(), api::unexpectedFailures()});
    };
    const std::vector<ApiParameter> ssoHeaders{{"Accept-Language"}};

    router.post("/users/login", browserOnly(login), loginRoute("Logs a local user in", false, true));
    router.post("/users/appTriggeredLogin", login,
                loginRoute("Logs a local user in for the coupled diagnostic product", false, false));
    router.get(
        "/users/login/errors",
        [this](const HttpRequest& request) {
            setLanguage(request);
            return jsonAnswer(200, ordered_json(loginErrors_.getLogingErrorMessages()));
        },
        documented({.summary = "Takes the login error messages collected since the last call",
                    .answerShape = JsonShape::arrayOf(JsonShape::text(), "The messages, oldest first"),
                    .answers = failures({api::foreignOrigin()})},
                   changesState));
    router.get(
        "/users/login/oauth", [this](const HttpRequest& request) { return oauthLogin(request); },
        documented({.summary = "Logs in by single sign-on, then sends the browser home",
                    .queryParameters = {{"fullUpdate", false, updateFlag("full")},
                                        {"differentialUpdate", false, updateFlag("differential")}},
                    .headers = ssoHeaders,
                    .successStatus = 302,
                    .answerDescription = "To the identity provider, or home once logged in (no body)",
                    .answerHeaders = {api::location("The identity provider's login, or the home page")},
                    .answers = failures({coupledRefusal(),
                                         api::foreignOrigin(),
                                         {api::badRequest(400, "Single sign-on is not configured")}})},
                   changesState));
    router.get(
        CALLBACK_PATH, [this](const HttpRequest& request) { return oauthCallback(request); },
        documented(
            {.summary = "The identity provider's answer to a single-sign-on login",
             .queryParameters =
                 {{"state", false,
                   JsonShape::text("The state this server gave the login it began; one it did not give, "
                                   "or gave before, refuses the login")},
                  {"code", false, JsonShape::text("The identity provider's authorization code")},
                  {"error", false, JsonShape::text("The identity provider's error code; refuses the login")}},
             .headers = ssoHeaders,
             .successStatus = 302,
             .answerDescription = "Home, logged in or with the refusal in the login error messages (no body)",
             .answerHeaders = {api::location("The home page")},
             .answers = failures({})}));
    router.post(
        "/users/register",
        browserOnly([this](const HttpRequest& request) { return registerAnswer(request); }),
        documented(
            {.summary = "Registers a local user",
             .requestMediaTypes = {"application/json"},
             .successStatus = 201,
             .requestShape = common::boundary::JsonObject::shapeOf<RegistrationBody>(
                                 "The user name, organisation and password (Base64 of its UTF-8 bytes)")
                                 .withMember("userName", UserValidator::userNameForm())
                                 .withMember("organisation", UserValidator::organisationForm())
                                 .withMember("userPassword", UserValidator::passwordForm())
                                 // The validation refuses the record with any of them missing.
                                 .require("userName")
                                 .require("organisation")
                                 .require("userPassword"),
             .answerShape = messageShape(),
             .answerDescription = "Registered",
             .answers = failures({coupledRefusal(),
                                  missingBody(),
                                  {api::badRequest(400, "The user name is not a safe text"),
                                   api::json(406, "The record was refused", refusedUserShape())},
                                  api::jsonBodyRefusals(),
                                  api::foreignOrigin()})}));
    router.post("/users/register/oauth",
                browserOnly([this](const HttpRequest& request) { return oauthRegisterAnswer(request); }),
                documented({.summary = "Registers the user logged in by single sign-on as a local user",
                            .requestMediaTypes = {"application/json"},
                            .requestShape = loginRequestShape(),
                            .answerShape = loginAnswerShape(),
                            .answerDescription = "Registered and logged in",
                            .answers = failures(
                                {{api::json(406, "Not registered", loginAnswerShape()),
                                  api::json(401, "No user is logged in by single sign-on", messageShape())},
                                 coupledRefusal(),
                                 missingBody(),
                                 api::jsonBodyRefusals(),
                                 api::foreignOrigin()})}));
    router.post("/users/logout", logout(CLASS_NAME), logoutRoute("Logs the current user out", false));
    router.get(
        "/users/logout/oauth",
        [this](const HttpRequest& request) {
            setLanguage(request);
            const LoginResponse answer = getLogoutResponse(false, CLASS_NAME);
            if (sso_.dravikEnabled) return jsonAnswer(200, responseJson(answer));
            return HttpResponse::redirect(logoutUrl_ ? logoutUrl_() : std::string());
        },
        documented(
            {.summary = "Logs the current user out, then sends the browser to the identity provider's "
                        "logout",
             .successStatus = 302,
             .answerDescription = "To the identity provider's logout (no body)",
             .answerHeaders = {api::location("The identity provider's logout")},
             .answers = failures(
                 {{api::json(200, "Logged out, while coupled with the diagnostic product", messageShape())},
                  api::foreignOrigin()})},
            changesState));
    router.get(
        "/users/logout/sso",
        [this](const HttpRequest& request) {
            setLanguage(request);
            const LoginResponse answer = getLogoutResponse(true, CLASS_NAME);
            if (sso_.dravikEnabled) return jsonAnswer(200, responseJson(answer));
            return HttpResponse::empty(200);
        },
        // The document tells the answer of the mode this server runs in (a setting read at start),
        // since OpenAPI 3.0 cannot list an answer that comes with a body in one mode and without
        // one in the other; the other mode's answer is told in words.
        documented(
            sso_.dravikEnabled
                ? RouteDocumentation{.summary = "Logs the current user out of the single sign-on",
                                     .answerMediaTypes = {"application/json"},
                                     .answerShape = messageShape(),
                                     .answerDescription =
                                         "Logged out: the message as JSON (this server is coupled with "
                                         "the diagnostic product; without the coupling the answer has "
                                         "no body and no Content-Type)",
                                     .answers = failures({api::foreignOrigin()})}
                : RouteDocumentation{.summary = "Logs the current user out of the single sign-on",
                                     .noAnswerBody = true,
                                     .answerDescription =
                                         "Logged out (no body, no Content-Type). A server coupled with "
                                         "the diagnostic product answers the message as JSON instead: "
                                         "{\"message\": \"User logged out successfully.\"}, or "
                                         "{\"message\": \"No user logged in.\"} for the offline user",
                                     .answers = failures({api::foreignOrigin()})},
            changesState));
    router.get(
        "/users/logoutOnUserSwitch", browserOnly([this](const HttpRequest& request) {
            const std::string userId = request.queryParameter("userId").value_or(std::string());
            setLanguage(request);
            if (userId.empty()) {
                return constraintViolation(request, missingParameter(request), clock_);
            }
            return jsonAnswer(200, responseJson(getLogoutOnUserSwitchResponse(userId)));
        }),
        documented(
            {.summary = "Logs the current user out when the workstation user changed",
             .queryParameters = {{"userId", true,
                                  JsonShape::text("The workstation user now signed in (not empty); another "
                                                  "than the last one logs the current user out")
                                      .withLength(1, std::nullopt)
                                      .withExample("workstation-user")}},
             .answerShape = messageShape(),
             .answers = failures({coupledRefusal(), api::mandatoryParameters(), api::foreignOrigin()})},
            changesState));
    router.get(
        "/users/currentUser",
        [this](const HttpRequest& request) { return currentUserAnswer(request, CLASS_NAME, "currentUser"); },
        currentUserRoute("The current user's details", false));
    router.post(
        "/users/currentUser/timer/reset",
        [this](const HttpRequest& request) { return resetSessionTimeout(request); },
        documented({.summary = "Starts the idle-logout time again",
                    .answerShape = detailsShape(),
                    .answers = failures({api::foreignOrigin()})}));
    router.get(
        "/users", [this](const HttpRequest& request) { return getUsers(request); },
        documented({.summary = "The accounts", .answerShape = accountsShape(), .answers = failures({})}));
    router.del("/users",
               browserOnly([this](const HttpRequest& request) { return deleteUserByUsername(request); }),
               documented({.summary = "Deletes the account of a user name, with its certificate store",
                           .queryParameters = {{"username", true,
                                                JsonShape::text("The account's user name (not empty)")
                                                    .withLength(1, std::nullopt)
                                                    .withExample("workshop1")}},
                           .noAnswerBody = true,
                           .answerDescription = "Deleted (no body)",
                           .answers = failures({{api::empty(404, "No account has that name (no body)")},
                                                coupledRefusal(),
                                                api::mandatoryParameters(),
                                                api::foreignOrigin()})}));
    router.del(
        "/users/{ids}", [this](const HttpRequest& request) { return deleteUsers(request); },
        documented(
            {.summary = "Deletes accounts by their identifiers (separated by \",\"), with their "
                        "certificate stores",
             .pathParameters = {{"ids", true,
                                 JsonShape::arrayOf(
                                     JsonShape::text("An account's identifier, a UUID (another text "
                                                     "names no account and deletes nothing; white space "
                                                     "is dropped, so a blank one names none)")
                                         .withPattern("^[\\s\\S]*[^ \\t\\n\\u000B\\f\\r][\\s\\S]*$")
                                         .withExample("0f0e0d0c-0b0a-4909-8807-060504030201"),
                                     "The accounts' identifiers, separated by \",\" (white space and "
                                     "empty pieces are dropped)")}},
             .noAnswerBody = true,
             .answerDescription = "Deleted (no body)",
             .answers = failures({api::mandatoryParameters(), api::foreignOrigin()})}));

    router.post("/v1/users/login", login, loginRoute("Logs a local user in", true, false));
    router.post("/v1/users/logout", logout(V1), logoutRoute("Logs the current user out", true));
    router.get(
        "/v2/users/currentUser",
        [this](const HttpRequest& request) { return currentUserAnswer(request, V2, "currentUserV2"); },
        currentUserRoute("The current user's details", true));
    router.post("/v2/users/login", login, loginRoute("Logs a local user in", true, false));
    router.post("/v2/users/logout", logout(V2), logoutRoute("Logs the current user out", true));
    router.get(
        "/v3/users/currentUser",
        [this](const HttpRequest& request) { return currentUserAnswer(request, V3, "currentUserV3"); },
        currentUserRoute("The current user's details", false));
    router.post("/v3/users/login", login, loginRoute("Logs a local user in", false, false));
    router.post("/v3/users/logout", logout(V3), logoutRoute("Logs the current user out", false));
}

}  // namespace mervane::users
