/*
 * Builds the ApiAnswer, ApiHeader and ApiParameter records with which a route describes its
 * refusals. The single-answer functions differ in the body shape they attach, if any, and the
 * group functions are fixed sets composed from them. A route joins groups and single answers with
 * answers(), which keeps their order. The functions hold no state and send nothing themselves, so
 * a status or reason given here has to be kept in step with the code that does the answering.
 */
#include "common/boundary/api_answers.hpp"

#include <nlohmann/json.hpp>

#include "common/control/error_answers.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::common::boundary::api {

ApiAnswer result(int status, std::string why) {
    return {status, std::move(why), common::control::resultBodyShape(), {}};
}

ApiAnswer badRequest(int status, std::string why) {
    return {status, std::move(why), common::control::badRequestBodyShape(), {}};
}

ApiAnswer text(int status, std::string why) { return {status, std::move(why), std::nullopt, "text/plain"}; }

ApiAnswer empty(int status, std::string why) {
    // The marker is added only when the reason lacks it: empty(204, "") gives "No body", "Deleted"
    // becomes "Deleted (no body)", and a reason that already contains "no body" stays as it is.
    // The search is case-sensitive.
    if (why.find(NO_BODY) == std::string::npos) why += why.empty() ? "No body" : " (no body)";
    return {status, std::move(why), std::nullopt, {}};
}

ApiAnswer notFoundPage(std::string why) {
    return {404,
            std::move(why) + " (no body; \"Location\" names the interface's error page)",
            std::nullopt,
            {},
            {location("The interface's error page \"" +
                      std::string(common::control::ErrorAnswerContext::ERROR_PAGE_404) +
                      "\" under the server's address")}};
}

ApiHeader location(std::string where) { return {"Location", std::move(where)}; }

std::optional<common::control::JsonShape> headerForm(std::string_view name) {
    using common::control::JsonShape;
    // The comparison is case-sensitive, so "accept-language" finds no form. The first two forms
    // are taken from MetadataManager instead of being restated here.
    if (name == LOCALE_HEADER) return common::control::MetadataManager::localeForm();
    if (name == CORRELATION_ID_HEADER) return common::control::MetadataManager::correlationIdForm();
    if (name == "X-Client-ID")
        return JsonShape::text(
                   "The calling client's name, read by the update routes only: with \"MervaneClient\" (the "
                   "browser interface) an update without backend token is refused with 400 instead of 401")
            .withExample("MervaneClient");
    if (name == "Accept-Language")
        return JsonShape::text(
                   "The browser's languages: German texts when the first, up to the first \",\", is "
                   "\"de\", else English")
            .withExample("de");
    return std::nullopt;
}

ApiParameter unappliedLocale() {
    return {
        std::string(LOCALE_HEADER), false,
        common::control::JsonShape::text("Declared, but not applied here: any text is taken, and the texts "
                                         "of the answers are English")
            .withExample("en")};
}

ApiAnswer json(int status, std::string why, common::control::JsonShape shape) {
    return {status, std::move(why), std::move(shape), {}};
}

std::vector<ApiAnswer> jsonBodyRefusals() {
    return {badRequest(400, "The body is no JSON, or nested more than 64 levels deep"),
            badRequest(404, "The JSON does not fit the body's form (a member of another type)"),
            badRequest(406, "The body's media type is not JSON"),
            text(413, "The body is larger than the route takes")};
}

std::vector<ApiAnswer> mandatoryParameters() { return {badRequest(400, "A mandatory parameter is missing")}; }

std::vector<ApiAnswer> invalidHeaders() {
    return {result(400, "The \"Locale\" or \"X-Correlation-ID\" header is invalid")};
}

std::vector<ApiAnswer> foreignOrigin() {
    return {json(403, "A browser sent it from another site",
                 common::control::JsonShape::object({{"message", common::control::JsonShape::text()}}))};
}

std::vector<ApiAnswer> unexpectedFailures() {
    return {badRequest(400, "A failure without an answer of its own"),
            text(503, "The server is shutting down")};
}

std::vector<ApiAnswer> answers(std::initializer_list<std::vector<ApiAnswer>> lists) {
    std::vector<ApiAnswer> all;
    // The elements of an initializer_list are const, so the answers are copied, not moved. Equal
    // statuses stay separate entries here: jsonBodyRefusals() joined with mandatoryParameters()
    // gives five answers, two of them with status 400.
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

}  // namespace mervane::common::boundary::api
