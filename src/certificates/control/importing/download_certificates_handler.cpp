#include "certificates/control/importing/download_certificates_handler.hpp"

#include "certificates/control/importing/certificate_factory.hpp"
#include "common/control/ascii.hpp"
#include "common/control/hex.hpp"

namespace mervane::certificates::control::importing {

namespace ascii = common::control::ascii;

namespace {

std::optional<std::string> withoutDashes(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return common::control::hex::withoutDashes(*text);
}

}  // namespace

std::vector<std::string> MervaneDownloadCertificatesHandler::asList(const std::optional<std::string>& text,
                                                                    char delimiter) {
    std::vector<std::string> out;
    if (!text || text->empty()) return out;
    for (const std::string& piece : ascii::splitKeepingEmpty(*text, std::string_view(&delimiter, 1)))
        out.emplace_back(ascii::trimWhitespace(piece));
    // A trailing delimiter leaves no empty last entry.
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::vector<std::string> MervaneDownloadCertificatesHandler::downloadEcuCertificates(
    const entity::Certificate& backend, const entity::AbstractCertificateReplacementPackageInput& request) {
    const auto ecu = factory_.getCertificateFromBase64(request.certificate.value_or(std::string()));
    const auto caId = withoutDashes(backend.getSubjectKeyIdentifier());

    std::vector<PKIEcuCertificateResponse> answer;
    if (ecu->isVsmEcu()) {
        answer = client_.downloadVsmCertificates(
            {VsmCertificateRequest{caId, request.certificate, request.getTargetVIN()}}, false);
    } else {
        NonVsmCertificateRequest nonVsm;
        nonVsm.caId = caId;
        nonVsm.ski = withoutDashes(ecu->getSubjectKeyIdentifier());
        if (const auto& subject = ecu->x509.subject) {
            std::string cn = *subject;
            if (const auto at = cn.find("CN="); at != std::string::npos) cn.erase(at, 3);
            nonVsm.cn = cn;
        }
        nonVsm.ecuUniqueIds = asList(ecu->extensions.uniqueECUID);
        for (auto& id : asList(request.uniqueEcuId)) nonVsm.ecuUniqueIds.push_back(std::move(id));
        answer = client_.downloadNonVsmCertificates({nonVsm}, false);
    }
    std::vector<std::string> out;
    out.reserve(answer.size());
    for (const auto& row : answer) out.push_back(row.ecuCert.value_or(std::string()));
    return out;
}

std::vector<std::string> MervaneDownloadCertificatesHandler::downloadLinkCertificates(
    const entity::Certificate& first, const entity::Certificate& second) {
    const auto answer = client_.downloadLinkCertificates(second.getSubjectKeyIdentifier(),
                                                         first.getSubjectKeyIdentifier(), false);
    std::vector<std::string> out;
    out.reserve(answer.size());
    for (const auto& row : answer) out.push_back(row.linkCert.value_or(std::string()));
    return out;
}

}  // namespace mervane::certificates::control::importing
