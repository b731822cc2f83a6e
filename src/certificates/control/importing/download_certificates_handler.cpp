#include "certificates/control/importing/download_certificates_handler.hpp"

#include <algorithm>
#include <cctype>

#include "certificates/control/importing/certificate_factory.hpp"

namespace mervane::certificates::control::importing {

namespace {

std::optional<std::string> withoutDashes(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string out = *text;
    out.erase(std::remove(out.begin(), out.end(), '-'), out.end());
    return out;
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> MervaneDownloadCertificatesHandler::asList(const std::optional<std::string>& text,
                                                                    char delimiter) {
    std::vector<std::string> out;
    if (!text || text->empty()) return out;
    std::size_t start = 0;
    while (true) {
        const auto at = text->find(delimiter, start);
        out.push_back(trimmed(text->substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) break;
        start = at + 1;
    }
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
