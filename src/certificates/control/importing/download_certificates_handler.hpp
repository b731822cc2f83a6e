#pragma once

// Fetches from the PKI backend what an automatic replacement package needs and the store does
// not hold: the current ECU certificates for a presented ECU certificate, or the link
// certificates between two CA certificates. It builds the requests, stores nothing and returns
// the Base64 texts the backend answers, in its order; the caller imports them.

#include <optional>
#include <string>
#include <vector>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/request_records.hpp"

namespace mervane::certificates::control::importing {

class AbstractCertificateFactory;

// Request bodies and answer rows of the PKI backend's download endpoints.
struct VsmCertificateRequest {
    std::optional<std::string> caId;
    std::optional<std::string> vsmCert;
    std::optional<std::string> vin;
};
struct NonVsmCertificateRequest {
    std::optional<std::string> caId;
    std::optional<std::string> ski;
    std::optional<std::string> cn;
    std::vector<std::string> ecuUniqueIds;
};
struct PKIEcuCertificateResponse {
    std::optional<std::string> ecuCert;
};
struct PKILinkCertificateResponse {
    std::optional<std::string> linkCert;
};

// The three downloads of the PKI backend client (direct or through the diagnostic product);
// `duringUpdate` selects the request form of a running update.
class PkiCertificateDownloads {
public:
    virtual ~PkiCertificateDownloads() = default;
    virtual std::vector<PKIEcuCertificateResponse> downloadVsmCertificates(
        const std::vector<VsmCertificateRequest>& requests, bool duringUpdate) = 0;
    virtual std::vector<PKIEcuCertificateResponse> downloadNonVsmCertificates(
        const std::vector<NonVsmCertificateRequest>& requests, bool duringUpdate) = 0;
    // The client removes the "-" separators.
    virtual std::vector<PKILinkCertificateResponse> downloadLinkCertificates(
        const std::optional<std::string>& sourceCa, const std::optional<std::string>& targetCa,
        bool duringUpdate) = 0;
};

class IDownloadCertificatesHandler {
public:
    virtual ~IDownloadCertificatesHandler() = default;
    virtual std::vector<std::string> downloadEcuCertificates(
        const entity::Certificate& backend,
        const entity::AbstractCertificateReplacementPackageInput& request) = 0;
    // Links from `second` to `first`.
    virtual std::vector<std::string> downloadLinkCertificates(const entity::Certificate& first,
                                                              const entity::Certificate& second) = 0;
};

class MervaneDownloadCertificatesHandler : public IDownloadCertificatesHandler {
public:
    MervaneDownloadCertificatesHandler(PkiCertificateDownloads& client, AbstractCertificateFactory& factory)
        : client_(client), factory_(factory) {}

    // The factory's error for an unreadable certificate; the client's errors unchanged.
    std::vector<std::string> downloadEcuCertificates(
        const entity::Certificate& backend,
        const entity::AbstractCertificateReplacementPackageInput& request) override;
    std::vector<std::string> downloadLinkCertificates(const entity::Certificate& first,
                                                      const entity::Certificate& second) override;

    // Split on the delimiter with the white space around it; absent or empty: no entries.
    static std::vector<std::string> asList(const std::optional<std::string>& text, char delimiter = ',');

private:
    PkiCertificateDownloads& client_;
    AbstractCertificateFactory& factory_;
};

}  // namespace mervane::certificates::control::importing
