#pragma once

// The PKI backend client: one operation per backend resource, each sent through an overridable
// request operation of the frame, so the route through the diagnostic product (a subclass)
// carries the same operations over its socket.
//
//   auto permissions = client.getPermissions();                 // during an update only
//   auto chain = client.getCertificatesChain(identifiers);      // one request per identifier
//   auto links = client.downloadLinkCertificates("0A-1B", std::nullopt, false);
//   auto issued = client.downloadCertificates(requests);         // answered requests leave the
//                                                                 // update's pending list
//
// Inside a running update, an unreachable backend is retried after the update's back-off wait
// while its one retry budget lasts (a retry repeats the whole operation); when the budget is
// spent the update learns it (didFailAllRetries) and CertificatesUpdateException carries the
// access error's message. Outside an update an unreachable backend gives an empty result. The
// ECU and link downloads never retry: they set the update's failure flag and answer empty.
//
// Downloads for signing requests take the very request objects the update keeps pending; the
// list of an enhanced-rights or SecOC-IS download holds PKIEnhancedCertificateRequest objects.
// After a refusal the stored signing requests change state (StatusChanger, each change committed
// on its own) before an invalid token is reported. The forms with retry serve the update and
// answer failures with an empty list; the forms "WithoutRetryNoSession" serve one request of a
// diagnostic tool, leave the pending list alone and raise every failure as an error.

#include <functional>
#include <memory>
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

// The signing requests of one download, shared with the update's pending list.
using PkiRequests = std::vector<std::shared_ptr<PKICertificateRequest>>;

// The non-VSM identifiers of one CA, and whether this request failed (then the list is empty
// because nothing is known, not because the CA has no ECUs).
struct NonVsmIdentifiers {
    std::vector<NonVsmIdentifier> identifiers;
    bool failed = false;
};

// The link certificates of one request, and whether the request failed (then the list is empty
// because nothing was received, not because there are none).
struct LinkCertificates {
    std::vector<PKILinkCertificateResponse> certificates;
    bool failed = false;
};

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
    // The same, saying whether this request failed.
    LinkCertificates fetchLinkCertificates(const std::optional<std::string>& sourceCa,
                                           const std::optional<std::string>& targetCa, bool inSession);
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

    // No source, `ski` as target, during an update.
    std::vector<PKILinkCertificateResponse> downloadLinkCertificatesForActiveSKI(const std::string& ski);
    // `aki` as source, no target.
    std::vector<PKILinkCertificateResponse> downloadLinkCertificatesForActiveAKI(const std::string& aki,
                                                                                 bool inSession);
    // The non-VSM ECUs under a CA (key identifier without "-"); nothing is sent outside an update.
    // Either failure sets the update's nonVsmIdentifiersFailed and answers empty.
    NonVsmIdentifiers getNonVsmIdentifiers(const std::string& caId);

    // ---- certificates for signing requests

    // Answered requests leave the pending list; a refusal changes the signing requests' states
    // and answers empty (InvalidTokenException "Invalid token" for an invalid token); an
    // unreachable backend is retried while the update runs.
    std::vector<PKICertificateResponse> downloadCertificates(const PkiRequests& requests);
    // As downloadCertificates; `inSession` picks the request form, and only a call of the running
    // update leaves the pending list or is retried.
    std::vector<PKICertificateResponse> downloadEnhancedRightsCertificates(const PkiRequests& requests,
                                                                           bool inSession);
    // As downloadCertificates; a client error also logs 000320X.
    std::vector<PKICertificateResponse> downloadTimeCertificatesWithRetry(const PkiRequests& requests);
    std::vector<PKICertificateResponse> downloadSecOCISCertificatesWithRetry(const PkiRequests& requests);

    // Sent once, outside any update. Unreachable: the requests' signing requests time out and
    // CertificateNotFoundException; 401/403: DownloadRightsException; any other refusal:
    // CertificatesUpdateNoSessionException (for SecOC-IS, 409 names `certificate`'s target VIN
    // and ECU in 000719).
    std::vector<PKICertificateResponse> downloadTimeCertificatesWithoutRetryNoSession(
        const PkiRequests& requests);
    std::vector<PKICertificateResponse> downloadSecOCISCertificatesWithoutRetryNoSession(
        const PkiRequests& requests, const entity::Certificate& certificate);

    // ---- ETM certificates and root replacement packages

    // The version-4 SecOC-IS request of one generation ("ETM" or "KAVRO", anything else is
    // refused before sending). No signing request changes state.
    std::optional<PkiETMResponse> downloadSecOCETMCertificatesWithoutRetryNoSession(
        const PkiVSMETMRequest& request, const std::string& segment,
        const entity::Certificate& ecuCertificate, const entity::Certificate& vsmCertificate);
    // Always straight to the ETM backend over HTTPS, whichever route the client takes. A refusal:
    // ETMCertificateNotFound with the request's correlation id.
    std::optional<ETMECUResponse> downloadETMEcuCertificatesWithoutRetryNoSession(
        const ETMECURequest& request);
    // The catalogue; empty after either failure.
    std::vector<CertificateETMRootReplacementPackageResult> downloadRRPList();
    // The details of one package (its id one path segment); `holderRequest.holder` is Base64 of
    // the holder certificate's DER or PEM. A refusal: CertificateNotFoundException; unreachable:
    // an empty result.
    entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string& packageId, const PkiRRPDetailsHolderRequest& holderRequest);

    // ---- shared by the downloads for signing requests

    // Removes these very objects from the update's pending list.
    void markAsProcessed(const PkiRequests& requests);
    // SEVERE 000311X per request, then markAsProcessed.
    void downloadFailedInSession(const PkiRequests& requests,
                                 const common::control::HttpStatusCodeException& error);
    // 5xx, or 4xx other than 401 and 403: the PKI's error text; then 401 or 403: status "3".
    void stateChange(const PkiRequests& requests, const common::control::HttpStatusCodeException& error);
    // The same, but only a raw 401 skips the error text (so 403 stores it, then "3").
    void stateChangeEnhanced(const PkiRequests& requests,
                             const common::control::HttpStatusCodeException& error);
    // InvalidTokenException "Invalid token" for a raw 401 or a body with the invalid-token texts.
    static void checkNotAuthorized(const common::control::HttpStatusCodeException& error);
    using Repeat = std::function<std::vector<PKICertificateResponse>(const PkiRequests&)>;
    // Waits and repeats while the retry budget lasts; then times the signing requests out (these
    // and every pending one), logs 000586 and throws CertificatesUpdateException.
    std::vector<PKICertificateResponse> executeRetry(
        const PkiRequests& requests, const common::control::ResourceAccessException& accessError,
        const Repeat& repeat, const std::string& url);
    // One bulk change to "2" of the requests' signing requests and of every pending one.
    void moveCSRTToTimeout(const PkiRequests& requests);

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
    // A request's body, or nothing after the WARNING 000257X when it cannot be written.
    template <class Write>
    std::optional<std::string> writtenBody(Write&& write);
    // The two records of a refused request (000628X with what was sent, never its token, and
    // 000646X with the answer).
    void logRefusal(const std::string& url, std::string_view sentBody,
                    const common::control::HttpStatusCodeException& error);

private:
    // How one download for signing requests differs from the others.
    struct SigningDownload {
        std::string url;
        bool inSession = true;        // sent with the update's request form, may leave the pending list
        bool enhancedRule = false;    // stateChangeEnhanced
        std::string_view rightsKind;  // "TIME", "SECOCIS": 000320X on a client error
        Repeat repeat;
    };
    std::vector<PKICertificateResponse> downloadForSigningRequests(const PkiRequests& requests,
                                                                   const SigningDownload& how);
    // The forms without retry; `certificate` is given for SecOC-IS.
    std::vector<PKICertificateResponse> downloadWithoutRetry(const PkiRequests& requests,
                                                             const std::string& url, std::string_view kind,
                                                             const entity::Certificate* certificate);
    void changeStates(const PkiRequests& requests, const common::control::HttpStatusCodeException& error,
                      bool enhancedRule);

    // The ETM requests sent once, outside an update: `send` posts the request's body and fills
    // the answer; no record when the request cannot be written or the answer has no body. An
    // access error becomes CertificateNotFoundException with its text. A refusal is traced and
    // logged (logRefusal); `refused` gets it with its text (the answer's body, else "Http error in
    // requesting <kind> <what> with status: ..."), writes its own records and gives the error to
    // throw, which follows the SEVERE 000234X with that text.
    template <class Record, class Request, class Send, class Refused>
    std::optional<Record> sendEtmRequest(const std::string& url, const Request& request,
                                         std::string_view kind, std::string_view what, Send&& send,
                                         Refused&& refused);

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
