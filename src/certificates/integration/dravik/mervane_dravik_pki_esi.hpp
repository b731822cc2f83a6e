#pragma once

// The PKI client whose requests go through the diagnostic product Dravik (dravik.enabled):
// every backend operation of the HTTPS client is inherited unchanged, only the overridable
// request forms are replaced, each by one line over the socket (dravik_client.hpp). The endpoint
// sent is always pki.base.url; no token, headers, update check, token refresh or correlation
// record (Dravik holds the backend login). The ETM ECU request and the content-server fetches
// are not replaceable and stay on HTTPS.
//
//   MervaneDravikPkiESI pki(collaborators, settings, statusChanger, factory, "false",
//                           DravikSettings{"localhost", 9204, "RAS"});
//   auto permissions = pki.getPermissions();   // one line, also outside an update
//
// A payload that does not map to the answer records answers an empty list (the ETM form: no
// record). Access errors of the socket are the frame's ResourceAccessException, so an update
// retries them like an unreachable backend.

#include <chrono>
#include <string>

#include "certificates/integration/dravik/dravik_client.hpp"
#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"

namespace mervane::certificates::integration::dravik {

struct DravikSettings {
    std::string address = "localhost";  // dravik.address; must be a loopback address
    int port = 9204;                    // dravik.port
    std::string destination = "RAS";    // dravik.destination.send
};

class MervaneDravikPkiESI : public MervanePublicKeyInfrastructureEsi {
public:
    static constexpr std::string_view CLASS_NAME = "MervaneDravikPkiESI";

    // KAVROException when the address is not a loopback address.
    MervaneDravikPkiESI(PkiCollaborators collaborators,
                        configuration::MervanePkiAndOidcPropertiesManager& settings,
                        StatusChanger& statusChanger,
                        control::importing::AbstractCertificateFactory& certificateFactory,
                        std::string certificateChainExchange, DravikSettings dravik,
                        std::chrono::milliseconds readTimeout = DravikClient::READ_TIMEOUT);

    configuration::MervanePkiAndOidcPropertiesManager& getPkiPropertiesManager() override {
        return pkiAndOAuthPropertiesManager_;
    }
    // Dravik holds the backend login.
    std::optional<std::string> getToken() override { return std::string(); }

    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer) override;
    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                     const std::string& body) override;
    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer,
                     const QueryParams& queryParams) override;
    void makeRequest(const std::string& url, HttpMethod method, AnswerReader& answer, const std::string& body,
                     std::string_view mediaType) override;
    void makeRequestETMWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                             const std::string& body, std::string_view mediaType,
                                             std::string_view rootName) override;
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method,
                                          AnswerReader& answer) override;
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                          const std::string& body) override;
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                          const QueryParams& queryParams) override;
    void makeRequestWithoutSessionRunning(const std::string& url, HttpMethod method, AnswerReader& answer,
                                          const std::string& body, std::string_view mediaType) override;

    const DravikClient& dravikClient() const { return dravikClient_; }

protected:
    std::string_view simpleClassName() const override { return CLASS_NAME; }

private:
    // One line with the resource as given; the payload of the reply.
    std::string send(HttpMethod method, const std::string& resource, const std::string& body);
    void sendForList(const std::string& url, HttpMethod method, AnswerReader& answer,
                     const std::string& body);
    void sendForList(const std::string& url, HttpMethod method, AnswerReader& answer,
                     const QueryParams& queryParams);

    configuration::MervanePkiAndOidcPropertiesManager& pkiAndOAuthPropertiesManager_;
    DravikClient dravikClient_;
    DravikSettings dravik_;
};

}  // namespace mervane::certificates::integration::dravik
