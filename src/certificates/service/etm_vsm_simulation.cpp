// The VSM simulation of ETM vehicles: the user's ETM ECU certificate under an ETM CA (from the
// store while it is valid, else issued by the ETM backend for a new CSR) and the signatures of
// challenges with its key.

#include "certificates/service/etm_vsm_simulation.hpp"

#include <algorithm>
#include <string>

#include "certificates/control/search/search_engine.hpp"
#include "certificates/control/search/selection_rules.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/control/validation/input_checks.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_parser.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/service/on_demand_certificates.hpp"
#include "certificates/service/store_errors.hpp"
#include "certificates/service/store_frame.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "db/entity_manager.hpp"

namespace mervane::certificates::service {

namespace base64 = common::control::base64;
using common::control::Level;
using entity::CertificateNotFoundException;
using entity::CertificatePtr;
using OptText = std::optional<std::string>;

namespace {

constexpr const char* kVsmSimuEcuId = "VSM_SIMU";
// The certificate kind the refusal names ("... to download the etmECU certificate.").
constexpr const char* kDownloadKind = "etmECU";

bool blank(const OptText& text) {
    return !text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The key identifier as the ETM backend takes it: lower case, no "-"; blanks stay as given.
std::string pkiKeyIdentifier(const OptText& aki) {
    return common::control::hex::lowerCaseWithoutDashes(aki.value_or(std::string()));
}

// Base64 of the certificate's stored DER bytes, normalised; empty when it holds none.
std::string storedCertificateText(const entity::Certificate& certificate) {
    const entity::RawData* data = certificate.getRawData();
    if (!data) return {};
    const auto bytes = data->getOriginalBytes();
    if (!bytes) return {};
    return crypto::certificate_crypto::checkPEMHeader(base64::encode(*bytes));
}

}  // namespace

std::optional<CertificatePtr> EtmVsmSimulationService::searchETMEcuCertificateInDB(const OptText& aki) {
    const std::string storedForm = common::control::hex::hexStringToSeparatedHexString(
        aki ? std::optional<std::string_view>(*aki) : std::nullopt);
    const auto found = c_.lookups.getETMEcuVSMSimuCertificate(c_.frame.currentUser(), storedForm,
                                                              std::string(kVsmSimuEcuId));
    if (found.empty()) {
        c_.logger.log(Level::WARNING, "000730",
                      c_.messages.getMessage("notFoundETMVSMInDBUsingDetails", {aki.value_or("null")}),
                      kService);
        return std::nullopt;
    }
    const auto latest = control::search::getCertificatesBasedOnValidityPeriod(found);
    if (latest.empty()) return std::nullopt;
    return latest.front();
}

std::optional<integration::ETMECUResponse> EtmVsmSimulationService::downloadETMEcuCertificate(
    const integration::ETMECURequest& request) {
    if (!c_.backendLogin.isBackendStateValid()) {
        c_.logger.logWithTranslation(Level::WARNING, "000356", "userNotOnline", {}, kService);
        return std::nullopt;
    }
    try {
        return c_.updateTasks.downloadETMEcuCertificate(request);
    } catch (const integration::DownloadRightsException& refused) {
        c_.errors.logCertificateNotFoundOnDownloadException(refused, kDownloadKind);
    }
}

integration::ETMECUResponse EtmVsmSimulationService::getETMEcuVsmSimuCertificate(const OptText& aki) {
    // A transaction of its own: the CSR row, its key pair and the import go or stay together.
    return c_.frame.transactions().run(db::Propagation::RequiresNew, [&] {
        if (const auto found = searchETMEcuCertificateInDB(aki);
            found && !entity::CertificateParser::isExpired(**found, c_.frame.clock().wallMillis())) {
            c_.logger.log(Level::INFO, "000729",
                          c_.messages.getMessage("foundETMVSMInDBUsingDetails", {aki.value_or("null")}),
                          kService);
            integration::ETMECUResponse answer;
            answer.id = (*found)->getEntityId();
            answer.certificate = storedCertificateText(**found);
            return answer;
        }

        entity::ETMCertificateSigningRequest csr;
        csr.certificateType = "ETM_ECU_CERTIFICATE";
        csr.subject = "CN=VSM_SIMU";
        csr.uniqueECUID = std::string(kVsmSimuEcuId);
        csr.specialECU = "1";
        csr.algorithmIdentifier = "1.3.101.112";
        csr.version = "0.1";
        csr.signature = "";
        csr.setValid(true);
        const CertificatePtr row = c_.onDemand.createETMCertificateInSignRequestState(csr, true);

        integration::ETMECURequest request;
        request.csr = row->store.pkcs10;
        request.aki = pkiKeyIdentifier(aki);
        auto response = downloadETMEcuCertificate(request);
        // The import changed the CSR row in this transaction's unit of work; the lookup is a query.
        db::EntityManager::of(*c_.frame.transactions().current()).flush();

        const auto stored = searchETMEcuCertificateInDB(aki);
        if (!stored || !response) {
            throw CertificateNotFoundException(c_.messages.getMessage("certificateNotAvailable"),
                                               std::string("certificateNotAvailable"));
        }
        response->certificate = crypto::certificate_crypto::checkPEMHeader(
            response->certificate ? std::optional<std::string_view>(*response->certificate) : std::nullopt);
        response->id = (*stored)->getEntityId();
        return *response;
    });
}

CertificatePtr EtmVsmSimulationService::findETMVSMSimuCertificateForSigning(const std::string& entityId) {
    CertificatePtr found = c_.tools.searchEngine.findETMVSMSimuCertByUUID(c_.frame.currentUser(), entityId);
    if (!found) {
        c_.logger.logWithExceptionByInfo("ETM_VSM_SIMU_NOT_FOUND",
                                         common::control::KAVROException("ETM_VSM_SIMU_NOT_FOUND"));
        throw CertificateNotFoundException(
            std::string("The requested etm vsm certificate is not found for the given id."));
    }
    return found;
}

entity::ExtendedEcuSignRequestResult EtmVsmSimulationService::getVSMSimuCertrSignedByEcuPrivateKey(
    const std::optional<entity::SignETMVSMSimuRequest>& request, const std::string& entityId) {
    return c_.frame.inTransaction([&] {
        if (!request || blank(request->challenge))
            control::validation::input::handleGetDataSignedByEcuPrivateKeyInvalidInput(
                "challangeByteArrayMandatory", c_.logger, c_.messages);
        const CertificatePtr certificate = findETMVSMSimuCertificateForSigning(entityId);
        const common::control::Bytes challenge = c_.errors.decodeBase64Input(request->challenge);
        auto result =
            control::tools::signingEngineOf(c_.tools).signCodingDataWithEcuCert(certificate, challenge);
        c_.logger.log(Level::INFO, "000457", c_.messages.getEnglishMessage("signEcu", {entityId}),
                      kAbstractService);
        return result;
    });
}

}  // namespace mervane::certificates::service
