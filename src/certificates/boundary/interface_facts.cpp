#include "certificates/boundary/interface_facts.hpp"

#include <nlohmann/json.hpp>

#include "certificates/boundary/answer_shapes.hpp"
#include "certificates/boundary/parameter_forms.hpp"
#include "certificates/entity/input_forms.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/integration/pki_error_answers.hpp"
#include "certificates/integration/pki_records.hpp"
#include "common/boundary/api_answers.hpp"
#include "common/control/cdn_exception_handler.hpp"
#include "common/control/json_fields.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::certificates::boundary {

namespace api = common::boundary::api;
namespace shapes = answer_shapes;
using common::boundary::ApiAnswer;
using common::control::JsonShape;
using entity::CertificatesView;
using Answers = std::vector<ApiAnswer>;

void describe(common::boundary::RouteDocumentation& doc, OperationFacts facts, const std::string& zkPattern) {
    if (!facts.summary.empty()) doc.summary = std::move(facts.summary);
    if (facts.request) doc.requestShape = std::move(facts.request);
    if (facts.answer) doc.answerShape = std::move(facts.answer);
    if (!facts.answerDescription.empty()) doc.answerDescription = std::move(facts.answerDescription);
    if (facts.successStatus) doc.successStatus = *facts.successStatus;
    if (facts.noAnswerBody) doc.noAnswerBody = true;
    doc.answers.insert(doc.answers.end(), facts.answers.begin(), facts.answers.end());
    for (auto& form : facts.parameterForms) {
        for (auto* list : {&doc.pathParameters, &doc.queryParameters}) {
            for (auto& parameter : *list)
                if (parameter.name == form.name) parameter.shape = form.shape;
        }
    }
    if (facts.localeNotApplied)
        for (auto& header : doc.headers)
            if (header.name == common::boundary::LOCALE_HEADER) header = api::unappliedLocale();
    if (doc.requestShape) entity::forms::withZkPattern(*doc.requestShape, zkPattern);
    for (auto* list : {&doc.pathParameters, &doc.queryParameters}) {
        for (auto& parameter : *list)
            if (parameter.shape) entity::forms::withZkPattern(*parameter.shape, zkPattern);
    }
}

namespace {

template <class Record>
JsonShape body(std::string description = {}) {
    return Record::fields().shape(std::move(description));
}
template <class Record>
JsonShape bodies(std::string description = {}) {
    return JsonShape::arrayOf(Record::fields().shape(), std::move(description));
}
JsonShape listOf(JsonShape element) { return JsonShape::arrayOf(std::move(element)); }

// Every operation: an invalid header, a failure without an answer of its own, the shutdown.
Answers always() { return api::answers({api::invalidHeaders(), api::unexpectedFailures()}); }
// Operations with a JSON body: the body reader's refusals and the record's rules.
Answers withBody() {
    return api::answers({api::jsonBodyRefusals(), {api::badRequest(400, "A member breaks its rule")}});
}
ApiAnswer notFound(std::string why = "No certificate of the user's store matches") {
    return api::result(404, std::move(why));
}
ApiAnswer severalFound() { return api::result(409, "More than one certificate matches where one is needed"); }
ApiAnswer refused(std::string why) { return api::result(400, std::move(why)); }
ApiAnswer refusedAsBadRequest(std::string why) { return api::badRequest(400, std::move(why)); }
ApiAnswer importRunning() { return api::result(406, "An import or an update runs already"); }
ApiAnswer downloadRefused() {
    return api::json(404, "The PKI refused the download for missing rights",
                     integration::pkiResultBodyShape());
}
ApiAnswer downloadFailed() {
    return api::json(500, "The PKI answered the download with an error; the CSR stays in the store",
                     integration::pkiResultBodyShape());
}
// The ZK-number mapping of one backend or all of them.
Answers zkNumberLookup() {
    return api::answers(
        {always(),
         {notFound("No backend has the identifier"),
          refused(
              "The backend has no ZK number, or the identifier is neither a key identifier nor a ZK number"),
          api::badRequest(401,
                          "The mapping had to be brought up to date, which only a registered user may")}});
}

Answers lookup() {
    return api::answers({always(), api::mandatoryParameters(), {notFound(), severalFound()}});
}

OperationFacts facts(std::string summary, std::optional<JsonShape> answer, Answers answers,
                     std::optional<JsonShape> request = std::nullopt,
                     std::optional<int> successStatus = std::nullopt) {
    OperationFacts f;
    f.summary = std::move(summary);
    f.answer = std::move(answer);
    if (f.answer) f.answerDescription = f.answer->description;
    f.answers = std::move(answers);
    f.request = std::move(request);
    f.successStatus = successStatus;
    return f;
}

// POST /signpayload and /v3/signpayload: a text in, its signature out.
OperationFacts payloadSigning(std::string summary) {
    return facts(std::move(summary),
                 common::control::forms::base64("The SHA256withECDSA signature of the text"), always(),
                 JsonShape::text("The text to sign, taken as it is"));
}

using V3 = MervaneCertificatesResourceV3;

}  // namespace

OperationFacts v3Facts(V3::Operation op) {
    if (op == &V3::allV3)
        return facts("All certificates and signing requests of the current user",
                     listOf(shapes::certificate(CertificatesView::Management)), always());
    if (op == &V3::listCertificatesV3)
        return facts("The issued certificates of the current user, one summary row each",
                     listOf(shapes::summary()), always());
    if (op == &V3::getCertByIDV3)
        return facts(
            "The certificate with the issuer's key identifier and the serial number (or the backend's ZK "
            "number)",
            shapes::certificateResult(), lookup());
    if (op == &V3::getDiagCertV3)
        return facts(
            "The diagnostic certificate chosen for the backend, target and user role",
            shapes::certificateWithRole(),
            api::answers({lookup(), api::foreignOrigin(), {refused("The user role is no role code")}}));
    if (op == &V3::checkActiveDiagCertV3)
        return facts("Whether the diagnostic certificate with the serial number is the one chosen",
                     JsonShape::boolean(),
                     api::answers({lookup(), {refused("The user role is no role code")}}));
    if (op == &V3::getDiagCertIdRoleV3)
        return facts("The user role of the diagnostic certificate with the serial number", shapes::userRole(),
                     lookup());
    if (op == &V3::getDiagCertForCentralAuthenticationV3)
        return facts("The diagnostic certificate for central authentication under the backend",
                     shapes::certificateWithRole(), api::answers({lookup(), api::foreignOrigin()}));
    if (op == &V3::enhRightsV3)
        return facts(
            "The enhanced-rights certificates under the diagnostic certificate, obtained from the PKI when "
            "missing",
            listOf(shapes::certificateWithIssuerSerial()),
            api::answers({lookup(),
                          api::foreignOrigin(),
                          {refusedAsBadRequest("The target ECU certificate is no certificate")}}));
    if (op == &V3::getEnhRightIdV3)
        return facts("The identifiers of the enhanced-rights certificates for the services",
                     shapes::enhancedRightIds(), lookup());
    if (op == &V3::timeCertV3) {
        auto f = facts("The time certificate for the nonce, requested from the PKI when missing",
                       shapes::certificateWithSerial(),
                       api::answers({lookup(),
                                     api::foreignOrigin(),
                                     {api::json(404, "No time certificate: the answer carries the reason",
                                                shapes::certificateWithSerial()),
                                      downloadRefused(), downloadFailed()}}));
        // The time certificate's vehicle is mandatory, and of printable characters.
        f.parameterForms.push_back(
            {.name = "TargetVIN", .shape = entity::forms::printableVin("The target vehicle")});
        return f;
    }
    if (op == &V3::secOCISCertV3)
        return facts("The SecOC-IS certificate for the ECU, requested from the PKI when missing",
                     shapes::certificateWithSerial(),
                     api::answers({always(),
                                   withBody(),
                                   {api::json(404, "No SecOC-IS certificate: the answer carries the reason",
                                              shapes::certificateWithSerial()),
                                    downloadRefused(), api::empty(204, "The PKI refused without a status"),
                                    api::text(401, "The PKI's status and message (any status the PKI sent)"),
                                    api::text(403, "The PKI's status and message"),
                                    api::text(412, "The PKI's status and message"),
                                    api::text(502, "The PKI sent a status HTTP cannot carry")}}),
                     body<entity::SecOCISInputV3>("The ECU and the diagnostic certificate"));
    if (op == &V3::secureVariantCodingV3)
        return facts(
            "The coding data signed by the variant-coding user certificate for the backend and target",
            shapes::variantCoding(),
            api::answers({always(),
                          withBody(),
                          {api::json(404, "No variant-coding certificate: the answer carries the reason",
                                     shapes::variantCoding()),
                           refused("A mandatory member is empty, or no dynamic permission fits"),
                           notFound("The certificate was not downloaded from the PKI")}}),
            body<entity::SecureVariantCodingInput>("What to sign, for which backend, ECU and vehicle"));
    if (op == &V3::checkOwnershipV3)
        return facts(
            "The ECU challenge signed with the key of the diagnostic certificate with the serial number",
            shapes::ownership(),
            api::answers({always(), withBody(), {notFound(), severalFound(), refused("Signing failed")}}),
            body<entity::CheckOwnershipInput>("The challenge and the diagnostic certificate"));
    if (op == &V3::getECUCertificateV3) {
        auto f = facts(
            "The ECU certificate with the unique ECU id under the backend", shapes::ecuCertificate(),
            api::answers(
                {always(),
                 {notFound(), severalFound(), refused("The backend identifier is missing or malformed")}}));
        // Diagnostic tools poll it: it is no user activity, and takes no language.
        f.localeNotApplied = true;
        // An empty identifier names no backend, and a missing ECU id no certificate: both find none.
        f.parameterForms.push_back(
            {.name = "Backend-Subject-Key-Identifier",
             .shape = JsonShape::anyOf({entity::forms::keyIdentifierOrZkNumber("The backend CA"),
                                        JsonShape::text("None: names no backend").withLength(0, 0)},
                                       "The backend CA: its key identifier or its ZK number (empty: none)")
                          .withExample("KioqKioqKioqKioqKioqKioqKio=")});
        return f;
    }
    if (op == &V3::getRootAndBackendsV3)
        return facts("The root and backend CA certificates of the current user",
                     listOf(shapes::rootOrBackend()),
                     api::answers({always(), {refused("rootOrBackend is neither ROOT nor BACKEND")}}));
    if (op == &V3::zkNoMappingV3)
        return facts("The backends' key identifiers with their ZK numbers", listOf(shapes::zkNoMapping()),
                     zkNumberLookup());
    if (op == &V3::checkSystemIntegrityV3)
        return facts("Checks every certificate of the store and answers the XML report", std::nullopt,
                     api::answers({always(), api::foreignOrigin()}));
    if (op == &V3::getIntegrityCheckLogFileV3)
        return facts("The XML report of the last integrity check as a file", std::nullopt,
                     api::answers({always(), {refused("No integrity report exists yet")}}));
    if (op == &V3::importCertificatesFromPathsV3)
        return facts("Imports certificate and PKCS#12 files from paths of this machine",
                     listOf(shapes::importResult()), api::answers({always(), withBody(), {importRunning()}}),
                     bodies<entity::LocalImportInput>("The files"));
    if (op == &V3::importEncryptedPKCSPackageV3)
        return facts(
            "Imports production packages sealed for this workstation (the offline default user only)",
            shapes::encryptedImport(),
            api::answers(
                {always(), withBody(), {importRunning(), refused("A registered user is logged in")}}),
            bodies<entity::EncryptedPKCSPackageInput>("The packages"));
    if (op == &V3::importX25519EncryptedPackageV3)
        return facts("Imports packages encrypted for this workstation's X25519 key",
                     listOf(shapes::encryptedImport()),
                     api::answers({always(), withBody(), {importRunning()}}),
                     body<entity::X25519EncryptedPackageInput>("The sender's key and the packages"));
    if (op == &V3::importRRPsV3)
        return facts(
            "Imports ETM root replacement packages", listOf(shapes::rrpImport()),
            api::answers({always(), withBody(), {refused("A certificate is neither Base64 nor PEM")}}),
            bodies<entity::ImportRRPV3Input>("The packages"));
    if (op == &V3::signEcuRequestV3)
        return facts(
            "Signs the ECU challenge with the key of the ECU certificate with the ECU id",
            shapes::ecuSignature(),
            api::answers({always(), withBody(), {notFound(), severalFound(), refused("Signing failed")}}),
            body<entity::EcuSignRequestInput>("The challenge and the ECU"));
    if (op == &V3::signaturesV3)
        return facts(
            "Signs the coding data with the variant-coding user certificate of every backend",
            listOf(shapes::codingSignature()),
            api::answers({always(),
                          withBody(),
                          {refusedAsBadRequest("No body: all parameters are mandatory"),
                           notFound("No variant-coding user certificate to sign the coding data with")}}),
            body<entity::MervaneCreateSignatureInput>("The coding data and the target"));
    if (op == &V3::signatureCheckV3)
        return facts(
            "Whether the signature of the message verifies under the certificate's key", JsonShape::boolean(),
            api::answers({always(),
                          withBody(),
                          {refusedAsBadRequest("No body: all parameters are mandatory"),
                           refused("The signature cannot be checked")}}),
            body<entity::SignatureCheckHolder>("The message, its signature and the signer's certificate"));
    if (op == &V3::signPayload)
        return payloadSigning("The payload signed with the workstation's communication key (ECDSA, Base64)");
    if (op == &V3::deleteCertificatesV3)
        return facts(
            "Deletes the certificates named by issuer key identifier and serial number, or all of them",
            listOf(shapes::deletion()),
            api::answers({always(),
                          withBody(),
                          {notFound("None of the certificates exists"),
                           refused("A key identifier or serial number is malformed"),
                           api::result(406, "The deletion was interrupted")}}),
            // An empty list is refused ("Empty input list."); with all=true the list is not read.
            bodies<entity::DeleteCertificateModel>("The certificates, at least one (not read with all=true)")
                .withItems(1));
    if (op == &V3::deleteCertificatesUsingIdsV3)
        return facts("Deletes the certificates with the identifiers (comma-separated)",
                     listOf(shapes::deletion()),
                     api::answers({always(),
                                   {notFound("None of the identifiers names a certificate"),
                                    refused("An identifier is no UUID"),
                                    refusedAsBadRequest("A certificate of another user's store")}}));
    if (op == &V3::certificateReplacementPackageV3)
        return facts(
            "The replacement package of the ECU certificate for the target backend",
            shapes::replacementPackage(),
            api::answers({always(), withBody(), {notFound(), refused("The request is malformed")}}),
            body<entity::CertificateReplacementPackageV3Input>("The ECU certificate and the target"));
    if (op == &V3::chainReplacementPackageV3)
        return facts("The chain replacement package from the source to the target backend",
                     shapes::chainReplacementPackage(),
                     api::answers({always(), withBody(), {notFound(), refused("The request is malformed")}}),
                     body<entity::ChainReplacementPackageInput>("The source and target backends"));
    if (op == &V3::etmRootReplacementPackage)
        return facts(
            "The ETM root replacement package for the holder and the roots",
            shapes::rootReplacementPackageDetails(),
            api::answers(
                {always(), withBody(), {notFound("No package fits"), refused("A member is not Base64")}}),
            body<entity::RRPSearchDetails>("The holder, the roots and the key"));
    if (op == &V3::etmRootReplacementPackageById)
        return facts(
            "The ETM root replacement package with the identifier for the holder",
            shapes::rootReplacementPackageDetails(),
            api::answers(
                {always(), withBody(), {notFound("No package fits"), refused("A member is not Base64")}}),
            body<entity::RRPSearchDetailsByIdInput>("The package and the holder"));
    if (op == &V3::enableExtendedValidationV3)
        return facts("Switches the current user's extended validation on or off", std::nullopt,
                     api::answers({always(), withBody()}), body<entity::Enablement>("On or off"));
    if (op == &V3::updateFullCertificatesV3 || op == &V3::updateDifferentialCertificatesV3) {
        auto f =
            facts(op == &V3::updateFullCertificatesV3
                      ? "Runs the full certificate update and answers when it has ended"
                      : "Runs the differential certificate update and answers when it has ended",
                  shapes::updateStarted(),
                  api::answers({always(),
                                {api::json(401, "The user may not start an update", shapes::updateRefused()),
                                 refusedAsBadRequest("The browser's client has no backend token"),
                                 api::result(406, "An update runs already"),
                                 api::result(500, "A step of the update failed"),
                                 api::badRequest(404, "The backend gave no permissions")}}));
        return f;
    }
    if (op == &V3::updateCertificatesMetricsV3)
        return facts("The status, step and retries of the current or last update", shapes::updateMetrics(),
                     always());
    return {};
}

using V1V2 = MervaneCertificatesResourceV1V2;

namespace {

OperationFacts v1v2FactsOf(V1V2::Operation op, bool version1) {
    // The same operations as version 3; the lookups answer their plain forms.
    const struct {
        V1V2::Operation own;
        V3::Operation v3;
    } same[] = {
        {&V1V2::all, &V3::allV3},
        {&V1V2::listCertificates, &V3::listCertificatesV3},
        {&V1V2::importCertificatesFromPaths, &V3::importCertificatesFromPathsV3},
        {&V1V2::importEncryptedPKCSPackage, &V3::importEncryptedPKCSPackageV3},
        {&V1V2::getIntegrityCheckLogFile, &V3::getIntegrityCheckLogFileV3},
        {&V1V2::updateFullCertificates, &V3::updateFullCertificatesV3},
        {&V1V2::updateDifferentialCertificates, &V3::updateDifferentialCertificatesV3},
        {&V1V2::updateCertificatesMetrics, &V3::updateCertificatesMetricsV3},
        {&V1V2::getDiagCertIdRole, &V3::getDiagCertIdRoleV3},
        {&V1V2::checkActiveDiagCert, &V3::checkActiveDiagCertV3},
        {&V1V2::checkOwnership, &V3::checkOwnershipV3},
        {&V1V2::checkSystemIntegrity, &V3::checkSystemIntegrityV3},
        {&V1V2::signatures, &V3::signaturesV3},
    };
    // Version 2 holds the signing request to the body rules: ECU names and VINs of letters,
    // digits, "_" and "?".
    if (op == &V1V2::signatures && !version1) {
        auto f = v3Facts(&V3::signaturesV3);
        JsonShape checked =
            std::move(*f.request)
                .withMember("targetECU", entity::forms::ecuName("The ECU"))
                .withMember("targetVIN",
                            JsonShape::anyOf({entity::forms::vin("The vehicle"),
                                              JsonShape::text("None: any vehicle").withLength(0, 0)},
                                             "The vehicle (empty: any)")
                                .withExample("WDD1234567890ABCD"));
        f.request = std::move(checked);
        return f;
    }
    for (const auto& pair : same)
        if (pair.own == op) return v3Facts(pair.v3);
    const auto plainLookup = [](V3::Operation v3, JsonShape answer) {
        auto f = v3Facts(v3);
        f.answer = std::move(answer);
        f.answerDescription = f.answer->description;
        for (auto& a : f.answers)
            if (a.status == 404 && a.shape && a.shape->description.find("ZK") != std::string::npos)
                a.shape = f.answer;
        return f;
    };
    if (op == &V1V2::getCertByID) return plainLookup(&V3::getCertByIDV3, shapes::certificateResult(true));
    if (op == &V1V2::diagCert) return plainLookup(&V3::getDiagCertV3, shapes::certificateWithRole(true));
    if (op == &V1V2::getDiagCertForCentralAuthentication)
        return plainLookup(&V3::getDiagCertForCentralAuthenticationV3, shapes::certificateWithRole(true));
    if (op == &V1V2::signatureCheck) {
        // Without a body the reader refuses it, not the text of version 3 naming the parameters.
        auto f = v3Facts(&V3::signatureCheckV3);
        std::erase_if(f.answers, [](const ApiAnswer& a) { return a.description.starts_with("No body"); });
        return f;
    }
    if (op == &V1V2::enhRights) {
        auto f = plainLookup(&V3::enhRightsV3, listOf(shapes::certificateWithIssuerSerial(true)));
        // These versions take no target ECU certificate.
        std::erase_if(f.answers, [](const ApiAnswer& a) {
            return a.description.starts_with("The target ECU certificate");
        });
        // Version 1 refuses a missing mandatory value as a certificate error.
        if (version1) {
            std::erase_if(f.answers, [](const ApiAnswer& a) {
                return a.description == api::mandatoryParameters().front().description;
            });
            f.answers.push_back(refused("A mandatory parameter is missing"));
        }
        return f;
    }
    if (op == &V1V2::timeCert) return plainLookup(&V3::timeCertV3, shapes::certificateWithSerial(true));
    if (op == &V1V2::secOCISCert) {
        auto f = plainLookup(&V3::secOCISCertV3, shapes::certificateWithSerial(true));
        // A refusal of the PKI is not turned into its status here: the error answers give it 500.
        std::erase_if(f.answers, [](const ApiAnswer& a) {
            return a.status == 204 || a.status == 401 || a.status == 403 || a.status == 412 ||
                   a.status == 502;
        });
        f.answers.push_back(
            api::json(500, "The PKI answered the download with an error", integration::pkiResultBodyShape()));
        f.answers = api::answers({f.answers, api::foreignOrigin()});
        // Version 1 takes a request without vehicle.
        f.request = version1 ? body<entity::SecOCISInputV1>("The ECU and the diagnostic certificate")
                             : body<entity::SecOCISInputV2>("The ECU and the diagnostic certificate");
        return f;
    }
    if (op == &V1V2::secureVariantCoding)
        return plainLookup(&V3::secureVariantCodingV3, shapes::variantCoding(true));
    if (op == &V1V2::signEcuRequest) return plainLookup(&V3::signEcuRequestV3, shapes::ecuSignature(true));
    if (op == &V1V2::deleteCertificates)
        return plainLookup(&V3::deleteCertificatesV3, listOf(shapes::deletion(true)));
    if (op == &V1V2::deleteCertificatesUsingIds)
        return plainLookup(&V3::deleteCertificatesUsingIdsV3, listOf(shapes::deletion(true)));
    if (op == &V1V2::certificateReplacementPackage) {
        auto f = plainLookup(&V3::certificateReplacementPackageV3, shapes::replacementPackageV1());
        f.request = body<entity::CertificateReplacementPackageV2Input>("The ECU certificate and the target");
        return f;
    }
    return {};
}

}  // namespace

OperationFacts v1v2Facts(V1V2::Operation op, bool version1) {
    // Versions 1 and 2 pass the body's key identifiers on as they came: no ZK numbers.
    auto f = v1v2FactsOf(op, version1);
    if (f.request) entity::forms::withoutZkNumbers(*f.request);
    return f;
}

using V4 = MervaneCertificatesResourceV4;

OperationFacts v4Facts(V4::Operation op) {
    const auto secOcFailure = [](int status, std::string why) {
        return api::json(status, std::move(why), shapes::secOcFailure());
    };
    if (op == &V4::secOCISCertV4)
        return facts(
            "The SecOC-IS certificates of the ECU and the VSM for either generation, from the PKI when "
            "missing",
            shapes::secOcPair(),
            api::answers(
                {always(),
                 withBody(),
                 {refused("A mandatory part is empty"), api::empty(204, "The PKI answered without a body"),
                  secOcFailure(401, "The PKI refused the token"),
                  secOcFailure(403, "The PKI's status: the ECU is blocked or sampled"),
                  secOcFailure(412, "The PKI's status: the ECU's key must be confirmed or changed"),
                  secOcFailure(502, "The PKI sent a status HTTP cannot carry")}}),
            body<entity::SecOcKAVROETMInput>("The generation, the VSM's and the ECU's parts"));
    // The three manifest routes leave the idle deadline and the language alone.
    if (op == &V4::fetchSecOCISManifestDataFromCDN) {
        auto f = facts(
            "The manifest's hash with its signature and certificate, from the content server when missing",
            shapes::manifestImport(),
            api::answers({always(),
                          withBody(),
                          {secOcFailure(404, "No manifest certificate could be had"),
                           api::json(404, "The content server is down, or holds no manifest of that hash",
                                     common::control::CDNExceptionHandler::errorShape()),
                           refused("The manifest is not Base64")}}),
            body<integration::SecOCISManifest>("The manifest"));
        f.localeNotApplied = true;
        return f;
    }
    if (op == &V4::getSecOCISManifestDataV4) {
        auto f = facts("The manifests of the stored certificate", listOf(shapes::manifestData()), always());
        // Any text is looked up: an unknown identifier has no manifests.
        f.parameterForms.push_back(
            {.name = "id",
             .shape = JsonShape::text("The stored certificate's identifier (a UUID); another text has no "
                                      "manifests")
                          .withExample("0f0e0d0c-0b0a-4909-8807-060504030201")});
        f.localeNotApplied = true;
        return f;
    }
    if (op == &V4::importSecOCISManifestDataV4) {
        auto f = facts("Imports manifests with their signatures and certificates",
                       listOf(shapes::manifestImportResult()), api::answers({always(), withBody()}),
                       bodies<integration::SecOCISManifestImportRequest>("The manifests"));
        f.localeNotApplied = true;
        return f;
    }
    if (op == &V4::importEncryptedPKCSETMPackageV4)
        return facts(
            "Imports ETM production packages with their root replacement packages (the offline default user "
            "only)",
            shapes::encryptedEtmImport(),
            api::answers(
                {always(), withBody(), {importRunning(), refused("A registered user is logged in")}}),
            bodies<entity::EncryptedPKCSETMPackageInput>("The packages"));
    if (op == &V4::etmEcuVsmSimuCertificateV4)
        return facts(
            "The simulated VSM's ETM ECU certificate under the ETM CA, requested from the ETM backend when "
            "missing",
            shapes::etmEcuCertificate(),
            api::answers({always(),
                          {notFound("Certificate is not available."),
                           refused("aki is not hex, or no user is logged in to request one"),
                           api::json(403, "The ETM backend's refusal (any status it sent)",
                                     integration::etmCertificateFailureBodyShape())}}));
    if (op == &V4::signETMECUCertificate)
        return facts(
            "Signs the challenge with the key of the simulated VSM's certificate (pure Ed25519)",
            shapes::ecuSignature(),
            api::answers({always(),
                          withBody(),
                          {notFound("The requested etm vsm certificate is not found for the given id."),
                           refused("The challenge is empty or not Base64, or signing failed")}}),
            body<entity::SignETMVSMSimuRequest>("The challenge"));
    return {};
}

using Browser = MervaneCertificatesResource;

OperationFacts browserFacts(Browser::BrowserOperation op) {
    const auto markAnswers = api::answers(
        {always(),
         {notFound("Certificate not found."),
          refusedAsBadRequest("The selection is automatic, or the certificate's kind takes no mark "
                              "of a use case"),
          refused("Illegal Argument.: the use case is none of G, VSM and RP")}});
    // The marks and the export look the identifier up as it is: another text finds none.
    const common::boundary::ApiParameter lookedUpId{
        .name = "id",
        .shape =
            JsonShape::text("The certificate's identifier, a UUID (another text names no certificate: 404)")
                .withExample("0f0e0d0c-0b0a-4909-8807-060504030201")};
    if (op == &Browser::getFilteredCertificates)
        return facts({}, listOf(shapes::tableRow()),
                     api::answers({always(),
                                   {refusedAsBadRequest("A filter is malformed"),
                                    refused("A filter of a column the store has no attribute of: " +
                                            parameter_forms::filterColumnsWithoutAttribute())}}));
    if (op == &Browser::getColumnFilterOptions)
        return facts({}, listOf(JsonShape::text()),
                     api::answers({always(),
                                   {refusedAsBadRequest("Invalid column"),
                                    refused("A column the store has no attribute of: " +
                                            parameter_forms::optionColumnsWithoutAttribute())}}));
    if (op == &Browser::getCertificateForDetailPanel)
        return facts({}, shapes::certificate(CertificatesView::Detail),
                     api::answers({always(),
                                   {refused("The identifier is no UUID"),
                                    refusedAsBadRequest("Certificate does not exist.")}}));
    if (op == &Browser::getCertificate) {
        auto f = facts({}, shapes::certificate(CertificatesView::Detail),
                       api::answers({always(),
                                     {refused("The identifier is no UUID"),
                                      refusedAsBadRequest("Certificate does not exist."),
                                      api::notFoundPage("The value is not of word characters with a \"-\": "
                                                        "the route does not take the path")}}));
        // The route's path pattern, ([\w]*-[\w]*)+, takes word characters with at least one "-";
        // of those the operation accepts UUIDs.
        f.parameterForms.push_back(
            {.name = "id",
             .shape = entity::forms::uuid(
                 "The certificate's identifier. The path takes only letters, digits, \"_\" and \"-\" with "
                 "at least one \"-\"; another value is no path of the route (404 without body)")});
        return f;
    }
    if (op == &Browser::exportInMultipleFormat) {
        auto f =
            facts({}, shapes::exportForms(), api::answers({always(), {notFound("Certificate not found.")}}));
        f.parameterForms.push_back(lookedUpId);
        return f;
    }
    if (op == &Browser::importCertificates)
        return facts({}, listOf(shapes::importResult()),
                     api::answers({always(),
                                   {importRunning(), api::text(413, "The upload is larger than the limit"),
                                    api::badRequest(406, "The body is no multipart form")}}));
    if (op == &Browser::removeCertificates)
        return facts(
            {}, listOf(shapes::deletion()),
            api::answers({always(),
                          withBody(),
                          {notFound("None of the identifiers names a certificate"),
                           refused("An identifier is no UUID")}}),
            JsonShape::arrayOf(entity::forms::uuid("A certificate's identifier"), "The identifiers"));
    if (op == &Browser::getActiveForTestingCertificates)
        return facts({}, shapes::activeForTesting(), always());
    if (op == &Browser::getActiveForTestingEnhanced)
        return facts({}, listOf(shapes::certificate(CertificatesView::Management)), always());
    if (op == &Browser::getActiveForTestingBasedOnUseCase)
        return facts(
            {}, shapes::useCaseHolder(),
            api::answers({always(), {refused("Illegal Argument.: the type names no certificate kind")}}));
    if (op == &Browser::getActiveForTestingOptions)
        return facts(
            {}, listOf(shapes::certificate(CertificatesView::Management)),
            api::answers({always(), {refused("Illegal Argument.: the type names no certificate kind")}}));
    if (op == &Browser::isActiveUserManualTesting || op == &Browser::checkSystemIntegrityLogExistance ||
        op == &Browser::isUpdateSessionActive)
        return facts({}, JsonShape::boolean(), always());
    if (op == &Browser::setActiveForTesting || op == &Browser::setActiveForTestingForUseCase ||
        op == &Browser::unsetActiveForTesting || op == &Browser::unsetActiveForTestingForUseCase ||
        op == &Browser::updateActiveForTesting) {
        OperationFacts marked = facts({}, std::nullopt, markAnswers);
        marked.noAnswerBody = true;
        marked.answerDescription = "Done (no body)";
        marked.parameterForms.push_back(lookedUpId);
        return marked;
    }
    if (op == &Browser::checkSystemIntegrityReport)
        return facts({}, shapes::integrityReport(), api::answers({always(), api::foreignOrigin()}));
    if (op == &Browser::cancelUpdateSession)
        return facts(
            {}, std::nullopt,
            api::answers(
                {always(), {api::result(406, "Update session cannot be cancelled since is not running")}}),
            std::nullopt, 204);
    if (op == &Browser::signPayloadText) return payloadSigning({});
    if (op == &Browser::getZkNoMapping) return facts({}, listOf(shapes::zkNoMapping()), zkNumberLookup());
    return {};
}

}  // namespace mervane::certificates::boundary
