#include "certificates/integration/dravik/mervane_dravik_pki_esi.hpp"

#include "configuration/pki_endpoint_settings.hpp"

namespace mervane::certificates::integration::dravik {

MervaneDravikPkiESI::MervaneDravikPkiESI(PkiCollaborators collaborators,
                                         configuration::MervanePkiAndOidcPropertiesManager& settings,
                                         StatusChanger& statusChanger,
                                         control::importing::AbstractCertificateFactory& certificateFactory,
                                         std::string certificateChainExchange, DravikSettings dravik,
                                         std::chrono::milliseconds readTimeout)
    : MervanePublicKeyInfrastructureEsi(collaborators, settings, statusChanger, certificateFactory,
                                        std::move(certificateChainExchange)),
      pkiAndOAuthPropertiesManager_(settings),
      dravikClient_(collaborators.logger, readTimeout),
      dravik_(std::move(dravik)) {
    requireLoopbackAddress(dravik_.address);
}

std::string MervaneDravikPkiESI::send(HttpMethod method, const std::string& resource,
                                      const std::string& body) {
    return dravikClient_.sendMessage(dravik_.address, dravik_.port, dravik_.destination,
                                     std::string(methodName(method)),
                                     pkiAndOAuthPropertiesManager_.getPkiBaseUrl(), resource, body);
}

void MervaneDravikPkiESI::sendForList(const std::string& url, HttpMethod method, AnswerReader& answer,
                                      const std::string& body) {
    const std::string payload = send(method, dravikClient_.extractResource(url), body);
    // A payload that does not map leaves the answer empty.
    dravikClient_.readObject(payload, answer);
}

void MervaneDravikPkiESI::sendForList(const std::string& url, HttpMethod method, AnswerReader& answer,
                                      const QueryParams& queryParams) {
    const std::string payload = send(method, dravikClient_.extractResourceWithQuery(url, queryParams), {});
    dravikClient_.readObject(payload, answer);
}

void MervaneDravikPkiESI::makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer) {
    sendForList(url, method, answer, std::string());
}

void MervaneDravikPkiESI::makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                                      const std::string& body) {
    sendForList(url, method, answer, body);
}

void MervaneDravikPkiESI::makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                                      const QueryParams& queryParams) {
    sendForList(url, method, answer, queryParams);
}

void MervaneDravikPkiESI::makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                                      const std::string& body, std::string_view) {
    sendForList(url, method, answer, body);
}

void MervaneDravikPkiESI::makeRequestETMWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                              AnswerReader& answer, const std::string& body,
                                                              std::string_view, std::string_view rootName) {
    const std::string payload = send(method, dravikClient_.extractResource(url), body);
    dravikClient_.readObject(payload, answer, rootName);
}

void MervaneDravikPkiESI::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                           AnswerReader& answer) {
    sendForList(url, method, answer, std::string());
}

void MervaneDravikPkiESI::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                           AnswerReader& answer, const std::string& body) {
    sendForList(url, method, answer, body);
}

void MervaneDravikPkiESI::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                           AnswerReader& answer,
                                                           const QueryParams& queryParams) {
    sendForList(url, method, answer, queryParams);
}

void MervaneDravikPkiESI::makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                                           AnswerReader& answer, const std::string& body,
                                                           std::string_view) {
    sendForList(url, method, answer, body);
}

}  // namespace mervane::certificates::integration::dravik
