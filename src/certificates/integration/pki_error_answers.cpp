#include "certificates/integration/pki_error_answers.hpp"

#include <nlohmann/json.hpp>

#include "certificates/integration/pki_errors.hpp"
#include "common/control/error_answers.hpp"

namespace mervane::certificates::integration {

namespace {

using common::control::ErrorAnswerContext;

// {"errorMessage", "pkiErrorMessage", "pkiStatusCode"}
nlohmann::ordered_json pkiResult(const std::optional<std::string>& message, const PkiErrorDetails& details) {
    nlohmann::ordered_json body;
    body["errorMessage"] = ErrorAnswerContext::text(message);
    body["pkiErrorMessage"] = details.getPkiErrorMessage();
    body["pkiStatusCode"] = details.getPkiStatusCode();
    return body;
}

nlohmann::ordered_json etmFailure(const ETMCertificateNotFound& e) {
    nlohmann::ordered_json body;
    body["statusCode"] = e.getStatusCode();
    body["message"] = ErrorAnswerContext::text(e.message());
    body["pkiMessage"] = e.getPkiMessage();
    body["correlationId"] = e.getCorrelationId();
    return body;
}

}  // namespace

common::control::JsonShape pkiResultBodyShape() {
    const PkiErrorDetails details(std::string("The PKI's error text"), std::string("403"));
    return common::control::JsonShape::of(pkiResult(std::string("The reason"), details))
        .describe("The failure's message, the PKI's error text and its status as text");
}

common::control::JsonShape etmCertificateFailureBodyShape() {
    const ETMCertificateNotFound example(403, std::string("Could not get certificate from PKI."),
                                         std::string("The PKI's answer"), std::string("correlation-id"));
    return common::control::JsonShape::of(etmFailure(example))
        .describe("The PKI's status, the message, the PKI's answer and the request's correlation id");
}

void addErrorAnswers(common::control::ErrorAnswers& answers,
                     std::function<void(const std::string& message)> onUpdateFailure) {
    using Context = ErrorAnswerContext;
    answers.add<CertificateNotFoundOnDownloadException>(
        [](const CertificateNotFoundOnDownloadException& e, const Context& c) {
            return c.json(404, pkiResult(e.message(), e));
        });
    answers.add<CertificatesUpdateNoSessionException>(
        [](const CertificatesUpdateNoSessionException& e, const Context& c) {
            return c.json(500, pkiResult(e.message(), e));
        });
    answers.add<CertificatesUpdateException>([onUpdateFailure = std::move(onUpdateFailure)](
                                                 const CertificatesUpdateException& e, const Context& c) {
        auto response = c.result(500, e.message());
        if (onUpdateFailure) onUpdateFailure(e.getMessage());
        return response;
    });
    answers.add<ETMCertificateNotFound>([](const ETMCertificateNotFound& e, const Context& c) {
        const auto body = etmFailure(e);
        // A status the HTTP layer cannot send would lose the answer altogether.
        const int status = e.getStatusCode() >= 100 && e.getStatusCode() <= 599 ? e.getStatusCode() : 500;
        return c.json(status, body);
    });
}

}  // namespace mervane::certificates::integration
