#pragma once

// The PKI backend client: one operation per backend resource, each sent through an overridable
// request operation of the frame, so the route through the diagnostic product (a subclass)
// carries the same operations over its socket.
//
//   auto permissions = client.getPermissions();                 // during an update only
//   auto chain = client.getCertificatesChain(identifiers);      // one request per identifier
//   auto links = client.downloadLinkCertificates("0A-1B", std::nullopt, false);
//
// Inside a running update, an unreachable backend is retried after the update's back-off wait
// while its one retry budget lasts (a retry repeats the whole operation); when the budget is
// spent the update learns it (didFailAllRetries) and CertificatesUpdateException carries the
// access error's message. Outside an update an unreachable backend gives an empty result. The
// ECU and link downloads never retry: they set the update's failure flag and answer empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/control/importing/download_certificates_handler.hpp"
#include "certificates/integration/public_key_infrastructure_esi.hpp"

namespace mervane::certificates::control::importing {
class AbstractCertificateFactory;
}

namespace mervane::certificates::integration {

class StatusChanger;

class MervanePublicKeyInfrastructureEsi : public PublicKeyInfrastructureEsi,
                                          public control::importing::PkiCertificateDownloads {
public:
    static constexpr std::string_view CLASS_NAME = "MervanePublicKeyInfrastructureEsi";
    // The name of the class's own file logger (the trace records of failed requests).
    static constexpr std::string_view LOGGER_NAME =
        "com.quenfar.kavro.mervane.certificates.integration.MervanePublicKeyInfrastructureEsi";

    // `certificateChainExchange`: the text of feature.certificate.chain.exchange.
    MervanePublicKeyInfrastructureEsi(PkiCollaborators collaborators,
                                      configuration::MervanePkiAndOidcPropertiesManager& settings,
                                      StatusChanger& statusChanger,
                                      control::importing::AbstractCertificateFactory& certificateFactory,
                                      std::string certificateChainExchange);

    configuration::MervanePkiAndOidcPropertiesManager& getPkiPropertiesManager() override {
        return settings_;
    }
    // The login session's access token.
    std::optional<std::string> getToken() override;

    // ---- permissions, identifiers, chains

    // The current user's permissions; nothing is sent outside an update. Status errors and an
    // invalid token reach the caller as they are.
    std::vector<Permission> getPermissions();
    // The identifiers of the root and backend CAs, or of one CA. `withUpdateSession` picks the
    // checking request form. A status error logs 000575 and throws CertificatesUpdateException
    // with the backend's message, an invalid token InvalidTokenException "Invalid token"; the
    // spent retries log 000576.
    std::vector<BackendIdentifier> getBackendIdentifiersInternal(bool withUpdateSession,
                                                                 const std::optional<std::string>& caId);
    // The CA certificate texts of all identifiers (one request each), every text once, in the
    // order first received. The first failing request ends the operation (000577 for a status
    // error); a retry repeats every request.
    std::vector<std::string> getCertificatesChain(const std::vector<BackendIdentifier>& identifiers);

    // ---- the content server's SecOC-IS manifest files (outside the frame: no update check,
    // no token). The identifier must be hexadecimal. Failures go through CDNExceptionHandler.
    HttpAnswer fetchCertificateFromCDN(const std::string& manifestId);
    HttpAnswer fetchSignatureFromCDN(const std::string& manifestId);

    // ---- ECU and link certificate downloads

    // The "-" separators of the key identifiers are removed. Either failure sets the update's
    // linkCertificatesFailed; an invalid token still throws InvalidTokenException.
    std::vector<PKILinkCertificateResponse> downloadLinkCertificates(
        const std::optional<std::string>& sourceCa, const std::optional<std::string>& targetCa,
        bool inSession) override;
    // One POST per request; a failure answers an empty list for that request and sets the
    // update's nonVsmIdentifiersFailed.
    std::vector<PKIEcuCertificateResponse> downloadNonVsmCertificates(
        const std::vector<NonVsmCertificateRequest>& requests, bool inSession) override;
    std::vector<PKIEcuCertificateResponse> downloadNonVsmCertificates(const NonVsmCertificateRequest& request,
                                                                      bool inSession);
    // One POST per request; a failure answers an empty list for that request, no flag.
    std::vector<PKIEcuCertificateResponse> downloadVsmCertificates(
        const std::vector<VsmCertificateRequest>& requests, bool inSession) override;
    std::vector<PKIEcuCertificateResponse> downloadVsmCertificates(const VsmCertificateRequest& request,
                                                                   bool inSession);

    // InvalidTokenException "Invalid token" for a raw 401 or a body with the invalid-token texts.
    static void checkNotAuthorized(const common::control::HttpStatusCodeException& error);

    StatusChanger& statusChanger() { return statusChanger_; }
    control::importing::AbstractCertificateFactory& certificateFactory() { return certificateFactory_; }
    const std::string& certificateChainExchange() const { return certificateChainExchange_; }

protected:
    std::string_view simpleClassName() const override { return CLASS_NAME; }

    // What an update request does after an access error: log it, then try again after the
    // back-off wait, give up quietly outside an update, or report the budget spent.
    enum class AccessOutcome { Retry, GiveUp, Spent };
    AccessOutcome afterAccessError(const common::control::ResourceAccessException& error,
                                   const std::string& url);
    // Runs the attempt again after each access error while afterAccessError says so; an empty
    // result when it gives up; CertificatesUpdateException (after the record `spentCode`, when
    // given) when the retries are spent.
    template <class Attempt>
    auto withRetries(const std::string& url, std::string_view spentCode, Attempt&& attempt)
        -> decltype(attempt());
    // The file-only FINEST record of a failed request.
    void trace(const std::exception& error);

private:
    template <class Request>
    std::vector<PKIEcuCertificateResponse> downloadEcuCertificates(const std::string& url,
                                                                   const Request& request, bool inSession,
                                                                   bool flagFailure);
    HttpAnswer fetchFromCDN(const std::string& manifestId, std::string_view file);

    configuration::MervanePkiAndOidcPropertiesManager& settings_;
    StatusChanger& statusChanger_;
    control::importing::AbstractCertificateFactory& certificateFactory_;
    std::string certificateChainExchange_;
};

}  // namespace mervane::certificates::integration
