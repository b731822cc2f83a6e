/*
 * Builds the JSON shapes that describe the certificate endpoints' answers by running the answers'
 * own writers on sample data. A shape function typically fills an example record, has it written
 * to JSON, has an empty record of the same type written too, and gives both outputs to
 * JsonShape::of, so the member names follow the writers. Where the output alone says too little,
 * as for enumeration names or maps keyed by identifier, the derived shape is corrected by member
 * name afterwards. The functions with a plain flag choose between a base record and its extended
 * form, which adds the backend's ZK number. Sample records are built anew on each call, and
 * nothing is kept between calls.
 */
#include "certificates/boundary/answer_shapes.hpp"

#include <nlohmann/json.hpp>

#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "certificates/boundary/mervane_certificates_resource_v4.hpp"
#include "certificates/control/importing/system_integrity.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/input_forms.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/entity/virtual_certificate.hpp"
#include "certificates/integration/pki_json.hpp"
#include "certificates/replacement/etm_root_replacement_package_dto.hpp"
#include "certificates/repository/certificate_repository.hpp"
#include "certificates/repository/zk_no_support.hpp"
#include "common/control/base64.hpp"

namespace mervane::certificates::boundary::answer_shapes {

namespace {

using common::control::Bytes;
using entity::CertificatesView;

// The writer's output for the example and for an empty record.
template <class Record>
JsonShape written(const Record& example, const Record& bare, std::string description = {}) {
    // Both outputs are held in named locals because JsonShape::of takes the second by address. The
    // empty record's output is what shows that a member can be null, so an example alone would
    // describe such a member as filled at all times. Both arguments share one template parameter:
    // an example and an empty record of different types do not compile.
    const auto exampleJson = example.toJson();
    const auto bareJson = bare.toJson();
    return JsonShape::of(exampleJson, &bareJson).describe(std::move(description));
}

// Example values of the members' kinds.
const Bytes kCertificate{0x30, 0x82, 0x01, 0x0A};
// Also stands in for the holder's serial number in certificateWithIssuerSerial: the shape depends
// on the kind of value, so two members may carry the same bytes.
const Bytes kSerial{0x01, 0x02, 0x03, 0x04};
constexpr const char* kZkNo = "0000000001";
constexpr const char* kReason = "The reason";

// Works on its own copy, so a const record or a temporary can be passed and the caller's record
// stays without the message. Result needs nothing but setErrorMessage, which lets base and
// extended results share this helper.
template <class Result>
Result withMessage(Result result) {
    result.setErrorMessage(std::string(kReason));
    return result;
}

// Every member of a stored certificate set.
void fill(entity::MervaneCertificate& certificate) {
    // Takes the base type by reference, so tableRow can pass a folder as well as a certificate. A
    // member added to the writer's output needs a value here too; otherwise the example writes it
    // just as the empty record does and its kind cannot be read from the output.
    auto* c = &certificate;
    c->setEntityId(std::string("0f0e0d0c-0b0a-4909-8807-060504030201"));
    c->x509.subject = std::string("CN=Diagnostic");
    c->x509.issuer = std::string("CN=Backend CA");
    c->x509.serialNo = std::string("01-02-03");
    c->x509.signature = std::string("AB-CD");
    c->x509.version = std::string("3");
    c->extensions.uniqueECUID = std::string("ECU-1");
    c->extensions.specialECU = std::string("0");
    c->x509.subjectPublicKey = std::string("12-34");
    c->x509.baseCertificateID = std::string("01-02");
    c->x509.storedSubjectKeyIdentifier = std::string("AA-BB");
    c->display.keyUsageText = std::string("Digital Signature");
    c->display.basicConstraintsText = std::string("End entity");
    c->store.issuerSerialNumber = std::string("05-06");
    c->x509.storedAuthorityKeyIdentifier = std::string("CC-DD");
    c->extensions.services = std::string("0x31");
    c->extensions.nonce = std::string("4E-4E");
    c->x509.algorithmIdentifier = std::string("1.3.101.112");
    c->extensions.prodQualifier = std::string("Production");
    c->extensions.targetSubjectKeyIdentifier = std::string("EE-FF");
    // These three are set as enumeration values, from which no list of allowed names can be
    // derived. withEnumerations supplies the names for the written members type, state and
    // pkiState.
    c->store.storedType = entity::CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
    c->store.storedState = entity::CertificateState::ISSUED;
    c->store.pkiState = entity::CertificatePKIState::ACTIVE;
    c->extensions.targetVIN = std::string("WDD12345678901234");
    c->extensions.userRole = std::string("After-Sales BASIC");
    c->extensions.targetECU = std::string("ECU_1");
    // The end lies 100000000000 ms after the start, about 1157 days, so the example has a real
    // validity span.
    c->x509.validFrom = entity::DateTime(std::chrono::milliseconds(1700000000000LL));
    c->x509.validTo = entity::DateTime(std::chrono::milliseconds(1800000000000LL));
    // Differs from the entity identifier above in its last digit (2 instead of 1), so the example
    // is not its own parent.
    c->display.parentId = std::string("0f0e0d0c-0b0a-4909-8807-060504030202");
    c->display.validityStrengthColor = std::string("GREEN");
    c->extensions.storedZkNo = std::string(kZkNo);
    // Time stamps in the extensions are texts of milliseconds, unlike validFrom and validTo, which
    // are DateTime values. Their shape is therefore a text and not a number.
    c->extensions.storedEcuPackageTs = std::string("1700000000000");
    c->extensions.linkCertTs = std::string("1700000000000");
    c->store.optimisticLockingVersion = 1;
    c->store.enrollmentId = std::string("E-1");
    c->extensions.targetPublicKey = std::string("1234");
    c->workstation.activeForTesting = true;
    c->workstation.storedStatus = std::string("1");
    c->display.forVsmSimulation = true;
    c->workstation.pkiKnown = true;
}

// Gives a new certificate on each call, so a caller may change or nest it without touching another
// shape's example.
entity::MervaneCertificatePtr exampleCertificate() {
    auto c = std::make_shared<entity::MervaneCertificate>();
    fill(*c);
    return c;
}

// The members a certificate's writer writes as names of its enumerations get their allowed names,
// its identifier its form.
JsonShape withEnumerations(JsonShape shape) {
    // Replaces a member's whole shape but carries its nullable flag over. The flag was derived
    // from the empty record and the shapes from entity::forms know nothing of it, so it has to be
    // copied before the assignment overwrites the old shape. If, say, state is null in the empty
    // record, it ends up as a list of names that may also be null. A member the chosen view does
    // not write is not found and is skipped.
    const auto named = [&](std::string_view member, JsonShape names) {
        if (auto* m = shape.member(member)) {
            names.nullable = m->shape.nullable;
            m->shape = std::move(names);
        }
    };
    named("type", entity::forms::certificateTypeName("The certificate's kind"));
    named("state", entity::forms::certificateState("The certificate's state"));
    named("pkiState", entity::forms::certificatePkiState("The certificate's state at the PKI"));
    named("id", entity::forms::uuid("The stored record's identifier"));
    // A record under no backend with such a time stamp has none (the empty record's writer
    // gives a text).
    if (auto* m = shape.member("ecuPackageTs")) m->shape.nullable = true;
    return shape;
}

// The example and the empty certificate are written in the same view. With different views the two
// outputs could have different members, and comparing them would say nothing about which members
// can be null.
JsonShape certificateIn(CertificatesView view, const entity::MervaneCertificate& example) {
    const auto exampleJson = example.toJson(view);
    const auto bareJson = entity::MervaneCertificate().toJson(view);
    return withEnumerations(JsonShape::of(exampleJson, &bareJson));
}

}  // namespace

JsonShape certificate(CertificatesView view) {
    // The temporary pointer lives until the end of this full expression, so the reference passed
    // on stays valid while certificateIn writes the certificate.
    return certificateIn(view, *exampleCertificate()).describe("A stored certificate or signing request");
}

JsonShape tableRow() {
    // One certificate serves both as the source the folder is built from and as its child. The
    // named pointer keeps it alive until the folder has been written.
    const auto parent = exampleCertificate();
    entity::VirtualCertificate folder(std::string("ECU certificates"), *parent);
    // The members a folder shares with a certificate are written alike (null in a folder).
    fill(folder);
    // With a child the example folder is not empty, while the bare folder below has none. The two
    // outputs thus cover both cases.
    folder.addChild(*parent);
    const auto folderJson = folder.toJson(CertificatesView::Management);
    // Built from an empty name and an empty certificate, and not passed through fill, so the
    // members a folder leaves null show up as null here.
    const auto bareFolder = entity::VirtualCertificate(std::string(), entity::MervaneCertificate())
                                .toJson(CertificatesView::Management);
    // Both alternatives use the Management view, since a table row comes from one view. The folder
    // goes through withEnumerations as well, because it shares the type, state and identifier
    // members with a certificate.
    return JsonShape::anyOf(
        {certificate(CertificatesView::Management),
         withEnumerations(JsonShape::of(folderJson, &bareFolder)).describe("A folder of ECU certificates")},
        "A certificate, or a folder of the table");
}

JsonShape summary() {
    // The summary takes its values from the full certificate. The error message is not among those
    // fill sets, so it is added to the summary itself.
    entity::MervaneCertificateSummary example(*exampleCertificate());
    example.setErrorMessage(std::string(kReason));
    return written(example, entity::MervaneCertificateSummary(), "One certificate of the list");
}

JsonShape certificateResult(bool plain) {
    // The base stays without a message; whichever form is returned gets it from withMessage. The
    // empty record has to match that form: a plain CertificateResult for plain, otherwise an
    // extended one without ZK number.
    const entity::CertificateResult base(common::control::base64::encode(kCertificate));
    const auto example = withMessage(entity::ExtendedCertificateResult(base, std::string(kZkNo)));
    if (plain) return written(withMessage(base), entity::CertificateResult(), "The certificate");
    return written(example, entity::ExtendedCertificateResult({}, std::nullopt),
                   "The certificate and its backend's ZK number");
}

JsonShape certificateWithSerial(bool plain) {
    const auto base = withMessage(entity::CertificateWithSNResult(kCertificate, kSerial));
    if (plain)
        return written(base, entity::CertificateWithSNResult(), "The certificate and its serial number");
    // The message is set once more on the extended record, so the example carries it whatever the
    // extended constructor takes over from the base. The other extended results below follow the
    // same pattern.
    return written(withMessage(entity::ExtendedCertificateWithSNResult(base, std::string(kZkNo))),
                   entity::ExtendedCertificateWithSNResult({}, std::nullopt),
                   "The certificate, its serial number and its backend's ZK number");
}

JsonShape certificateWithRole(bool plain) {
    const auto base = withMessage(
        entity::CertificateWithSNAndUserRoleResult(kCertificate, kSerial, std::string("After-Sales BASIC")));
    if (plain)
        return written(base, entity::CertificateWithSNAndUserRoleResult(),
                       "The certificate, its serial number and its user role");
    return written(withMessage(entity::ExtendedCertificateWithSNAndUserRoleResult(base, std::string(kZkNo))),
                   entity::ExtendedCertificateWithSNAndUserRoleResult({}, std::nullopt),
                   "The certificate, its serial number, its user role and its backend's ZK number");
}

JsonShape certificateWithIssuerSerial(bool plain) {
    const auto base = withMessage(entity::CertificateWithSNAndIssuerSNResult(kCertificate, kSerial, kSerial));
    if (plain)
        return written(base, entity::CertificateWithSNAndIssuerSNResult(),
                       "The certificate, its serial number and its holder's serial number");
    return written(
        withMessage(entity::ExtendedCertificateWithSNAndIssuerSNResult(base, std::string(kZkNo))),
        entity::ExtendedCertificateWithSNAndIssuerSNResult({}, std::nullopt),
        "The certificate, its serial number, its holder's serial number and its backend's ZK number");
}

JsonShape userRole() {
    // Both the role's name and its number are passed as text, so the number's shape is a text too.
    // No error message is set on this record.
    return written(entity::CertificateUserRoleResult{std::string("After-Sales BASIC"), std::string("6")},
                   entity::CertificateUserRoleResult{}, "The user role of the diagnostic certificate");
}

JsonShape enhancedRightIds() {
    entity::EnhancedRightsResponse example;
    example.setErrorMessage(std::string(kReason));
    example.backendSubjectKeyIdentifier = "qrs=";
    example.backendZkNo = kZkNo;
    // The services are one text joined by a comma, not a list: two services give "0x31,0x2E".
    example.certificates.push_back({std::string("AQI="), std::string("AwQ="), std::string("0x31,0x2E")});
    entity::EnhancedRightsResponse bare;
    // An empty list would write no row, and nothing would show which members of a row can be null.
    // One empty row in the bare record provides that comparison with the filled row of the
    // example.
    bare.certificates.push_back({});
    return written(example, bare, "The enhanced-rights certificates found for the services");
}

JsonShape variantCoding(bool plain) {
    entity::VariantCoding base;
    base.setErrorMessage(std::string(kReason));
    base.signature = "c2ln";
    base.varCodingCertificate = common::control::base64::encode(kCertificate);
    // A number of milliseconds, the same value as validTo in the certificate example, whereas the
    // serial number beside it is a text. Both need to be set before the extended record is built
    // from base.
    base.expirationDate = 1800000000000;
    base.serialNumber = "AQI=";
    if (plain)
        return written(base, entity::VariantCoding(), "The signature and the certificate that made it");
    return written(withMessage(entity::ExtendedVariantCoding(base, std::string(kZkNo))),
                   entity::ExtendedVariantCoding(std::string()),
                   "The signature, the certificate that made it and its backend's ZK number");
}

JsonShape ownership() {
    entity::Ownership example;
    example.setErrorMessage(std::string(kReason));
    example.ecuProofOfOwnership = "c2ln";
    return written(example, entity::Ownership(), "The proof of ownership: the challenge's signature");
}

JsonShape ecuCertificate() {
    return written(
        withMessage(entity::ECUCertificateResponse(common::control::base64::encode(kCertificate),
                                                   std::string("AQI="), std::string("ECU-1,ECU-2"))),
        entity::ECUCertificateResponse(), "The ECU certificate, its serial number and its ECU ids");
}

JsonShape rootOrBackend() {
    entity::MervaneCertificate root;
    // The result is constructed from this certificate, so its kind and its data must be in place
    // before RootOrBackendResult is built. The empty result in the comparison is built from no
    // certificate at all.
    root.store.storedType = entity::CertificateType::ROOT_CA_CERTIFICATE;
    root.setCertificateData(std::make_shared<entity::CertificateData>(kCertificate, true));
    return written(withMessage(entity::RootOrBackendResult(root)), entity::RootOrBackendResult(),
                   "ROOT or BACKEND, and the certificate");
}

JsonShape zkNoMapping() {
    return written(
        repository::ZkNoMappingResult{std::string("qrs="), std::string(kZkNo), std::string(kReason)},
        repository::ZkNoMappingResult{}, "A backend's key identifier and its ZK number");
}

JsonShape importResult() {
    entity::ExtendedImportResult example(std::string("file.p12"), std::string("AA-BB"), std::string("CC-DD"),
                                         std::string("Imported"), true);
    example.internalId = "0f0e0d0c-0b0a-4909-8807-060504030201";
    example.backendZkNo = kZkNo;
    // The cast makes both arguments ImportResult; without it the template parameter would be
    // deduced as two different types and the call would not compile. It refers to the same object
    // and copies nothing.
    return written(static_cast<const entity::ImportResult&>(example), entity::ImportResult(),
                   "One certificate of the import and how it went");
}

namespace {
// Shared by the two encrypted-import shapes. The summary text agrees with the single certificate
// row. That row is held by shared pointer, so copying the record copies the pointer and not the
// row.
entity::EncryptedPKCSETMImportResult exampleEtmImport() {
    entity::EncryptedPKCSETMImportResult example;
    example.setErrorMessage(std::string(kReason));
    example.summary = "1 of 1 imported";
    example.importResult.push_back(std::make_shared<entity::ImportResult>(
        std::string("package"), std::string("AA-BB"), std::string("CC-DD"), std::string("Imported"), true));
    example.rrpImportResults.push_back(
        {std::string("p-1"), std::string("01-02"), std::string("AA-BB"), true, std::string("Imported")});
    return example;
}
}  // namespace

JsonShape encryptedImport() {
    // Taking the ETM example into the smaller type keeps only the parts that type has: the
    // message, the summary and the certificate rows. The root replacement package rows are
    // dropped, which is why the bare record here gets one empty row and the ETM variant below gets
    // two, one in each list.
    entity::EncryptedPKCSImportResult example = exampleEtmImport();
    entity::EncryptedPKCSImportResult bare;
    bare.importResult.push_back(std::make_shared<entity::ImportResult>());
    return written(example, bare, "The import's summary and one row per certificate");
}

JsonShape encryptedEtmImport() {
    entity::EncryptedPKCSETMImportResult bare;
    bare.importResult.push_back(std::make_shared<entity::ImportResult>());
    bare.rrpImportResults.push_back({});
    return written(exampleEtmImport(), bare,
                   "The import's summary, one row per certificate and one per root replacement package");
}

JsonShape rrpImport() {
    return written(entity::ImportRRPV3Result(std::string("p-1"), std::string("Imported"), true),
                   entity::ImportRRPV3Result(), "One package of the import and how it went");
}

JsonShape ecuSignature(bool plain) {
    // Filled completely before the plain check, because both branches read it: one writes it
    // directly, the other builds the extended record from it.
    entity::EcuSignRequestResult base;
    base.setErrorMessage(std::string(kReason));
    base.signature = "c2ln";
    base.ecuCertificate = common::control::base64::encode(kCertificate);
    base.expirationDate = 1800000000000;
    base.serialNumber = "AQI=";
    if (plain)
        return written(base, entity::EcuSignRequestResult(),
                       "The signature and the certificate that made it");
    return written(withMessage(entity::ExtendedEcuSignRequestResult(base, std::string(kZkNo))),
                   entity::ExtendedEcuSignRequestResult({}, std::nullopt),
                   "The signature, the certificate that made it and its backend's ZK number");
}

JsonShape codingSignature() {
    entity::MervaneCreateSignatureResult example;
    example.setErrorMessage(std::string(kReason));
    example.signature = "c2ln";
    example.certificateData = common::control::base64::encode(kCertificate);
    example.validTo = 1800000000000;
    example.serialNumber = "AQI=";
    example.backendSubjectKeyIdentifier = "qrs=";
    return written(example, entity::MervaneCreateSignatureResult(),
                   "The coding data's signature by the variant-coding user certificate of one backend");
}

JsonShape deletion(bool plain) {
    entity::DeleteCertificatesResult base;
    base.certificateId = "0f0e0d0c-0b0a-4909-8807-060504030201";
    base.isCertificate = true;
    base.serialNo = "01-02";
    base.subjectKeyIdentifier = "AA-BB";
    base.authKeyIdentifier = "CC-DD";
    base.publicKey = "12-34";
    base.certificateType = entity::CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
    base.isSuccess = true;
    // This record has a message of its own, which reports success as well as failure, so
    // withMessage is not used on it. In the extended form the ZK number and the time stamp are
    // separate optional values, and the bare record leaves both out.
    base.message = "Removed by user action.";
    if (plain)
        return written(base, entity::DeleteCertificatesResult(), "One deleted certificate, or one not found");
    return written(
        entity::ExtendedDeleteCertificatesResult(base, std::string(kZkNo), std::string("1700000000000")),
        entity::ExtendedDeleteCertificatesResult({}, std::nullopt, std::nullopt),
        "One deleted certificate, or one not found, with its backend's ZK number");
}

namespace {
// Returns one complete part behind a shared pointer. The callers assign the same pointer to
// several members, so those members refer to a single object. That works because the parts are
// only read when written; a change through one member would show in the others.
std::shared_ptr<entity::ExtendedCertificateWithSnSkiResult> packagePart() {
    return std::make_shared<entity::ExtendedCertificateWithSnSkiResult>(
        withMessage(entity::ExtendedCertificateWithSnSkiResult(
            entity::CertificateWithSnSkiResult(kCertificate, kSerial, Bytes{0xAA, 0xBB}),
            std::string(kZkNo))));
}
}  // namespace

JsonShape replacementPackage() {
    entity::CertificateReplacementPackageExtendedResult example;
    example.setErrorMessage(std::string(kReason));
    example.target = entity::ReplacementTarget::ECU;
    example.ecuCertificate = example.backendCertificate = example.rootCertificate = example.linkCertificate =
        packagePart();
    return written(example, entity::CertificateReplacementPackageExtendedResult(),
                   "The target and the certificates of the package, each with its serial number, key "
                   "identifier and ZK number");
}

JsonShape replacementPackageV1() {
    entity::CertificateReplacementPackageV1Result example;
    example.setErrorMessage(std::string(kReason));
    example.target = entity::ReplacementTarget::ECU;
    // In this form the members take the certificate's bytes directly, with no serial number, key
    // identifier or ZK number around them, so packagePart is not used.
    example.ecuCertificate = example.backendCertificate = example.rootCertificate = example.linkCertificate =
        kCertificate;
    return written(example, entity::CertificateReplacementPackageV1Result(),
                   "The target and the certificates of the package");
}

JsonShape chainReplacementPackage() {
    entity::ChainReplacementPackageResult example;
    example.setErrorMessage(std::string(kReason));
    example.rootCertificate = example.backendCertificate = example.linkCertificate = packagePart();
    return written(example, entity::ChainReplacementPackageResult(),
                   "The root, backend and link certificates of the chain");
}

JsonShape rootReplacementPackageDetails() {
    entity::RootReplacementPackageDetailsResult example;
    example.setErrorMessage(std::string(kReason));
    // Members of the same kind share one sample: both certificates get the same Base64 text, and
    // the two signatures and the key get another. Differing values would not change the shape.
    example.ehrCert = example.targetEtmRootCert = common::control::base64::encode(kCertificate);
    example.targetEtmRootCertSig = example.kavroRrpSignature = example.rootReplacementPublicKey = "c2ln";
    return written(example, entity::RootReplacementPackageDetailsResult(),
                   "The package: its certificates in Base64, its signatures and key in Base64");
}

JsonShape updateStarted() {
    // The JSON comes from the V3 resource's own function, so a change to its answer shows up here
    // as well. The flag picks the answer: true for an update that ran, false in updateRefused.
    // With no empty record to compare, the shape comes from this one output.
    return JsonShape::of(MervaneCertificatesResourceV3::updateAnswer("full", true))
        .describe("The update ran: the message and where its metrics are");
}

JsonShape updateRefused() {
    return JsonShape::of(MervaneCertificatesResourceV3::updateAnswer("full", false))
        .describe("The update did not start: the message");
}

JsonShape updateMetrics() {
    entity::UpdateCertificateMetrics example;
    // The values need not fit together: the status says NOT_RUNNING while running is true below.
    // Each member just needs some value, so that its kind appears in the output.
    example.status = "NOT_RUNNING";
    example.detailsStep = "DOWNLOAD_CERTIFICATES";
    example.details = "The step's message";
    // The retry values are given by position, and four of them are integers. If the struct's
    // fields change their order, the numbers can land in other members without a compile error.
    example.updateCertificatesRetryInfo = entity::UpdateCertificatesRetryInfo{
        std::string("/api/gateway/v2/ops/permissions"), 5, 1, 10000, 1700000000000};
    example.metricsAvailable = example.errorMetrics = example.didFailAllRetries = example.running = true;
    return written(example, entity::UpdateCertificateMetrics(), "The status, step and retries of the update");
}

JsonShape exportForms() {
    // The five texts are given by position, in the order the description names them: Configurator
    // 5, C array, CANoe, DER, PEM. All five have the same type, so a swap would compile.
    return written(entity::CertificateHexFormatOutput(
                       std::string("30 82"), std::string("unsigned char DATA[2]"), std::string("0x30 0x82"),
                       std::string("MII="), std::string("LS0t")),
                   entity::CertificateHexFormatOutput(),
                   "The certificate as Configurator 5, C array, CANoe, DER (Base64) and PEM (Base64) text");
}

namespace {

// An object whose members, as the writer writes them, each hold a list of certificate identifiers.
template <class WrittenJson>
JsonShape identifierListsByMember(const WrittenJson& written, std::string description) {
    // Only the member names are taken from the written object; its values are ignored, because the
    // maps of an empty record hold no entry to derive a shape from. A member thus gets the form
    // {"key": ["identifier", ...]}. The argument has to be a JSON object, since key() on the
    // iterator of an array throws.
    const auto lists = JsonShape::mapOf(JsonShape::arrayOf(JsonShape::text()));
    std::vector<JsonShape::Member> members;
    for (auto it = written.begin(); it != written.end(); ++it) members.push_back({it.key(), lists, false});
    return JsonShape::object(std::move(members), std::move(description));
}

}  // namespace

JsonShape activeForTesting() {
    // The keys are certificate kinds and use cases.
    return identifierListsByMember(entity::ActiveForTestingCertificates().toJson(),
                                   "The marked certificates' identifiers by kind");
}

JsonShape useCaseHolder() {
    return identifierListsByMember(entity::CertificatesUseCaseHolder().toJson(),
                                   "The marked certificates' identifiers by use case");
}

JsonShape integrityReport() {
    // Two certificates checked with an empty error map, then one failure counted. The empty map
    // gives JsonShape::of no entry to look at, so the loop below sets that member's shape by hand.
    control::importing::SystemIntegrityCheckResultWithoutReport example(2, {});
    example.totalNumberOfFailedChecks = 1;
    auto shape = JsonShape::of(example.toJson());
    // The error map is keyed by certificate identifier.
    for (auto& member : shape.members) {
        // The match is by the name the writer gives. If that name changes there, no member matches
        // and the map silently keeps the shape derived from the empty example. The whole shape is
        // replaced, including its nullable flag.
        if (member.name == "integrityCheckErrorMap")
            member.shape =
                JsonShape::mapOf(JsonShape::arrayOf(JsonShape::text()), "The failed checks by certificate");
    }
    // The named shape is moved so that describe can take it over, as it does with the temporaries
    // elsewhere. It is not used afterwards.
    return std::move(shape).describe("How many certificates were checked and which checks failed");
}

JsonShape secOcPair() {
    using integration::pki_json::write;
    // These records are written by the free functions of pki_json and have no toJson call here, so
    // the helper written does not serve them. No empty record is compared either: an absent ECU
    // certificate is left out of the answer and not written as null.
    const integration::PkiETMResponse example{std::string("MII="), std::string("MII=")};
    return JsonShape::of(write(example))
        .describe("The SecOC-IS certificates for the ECU (left out when there is none) and for the VSM");
}

JsonShape secOcFailure() {
    integration::SecOCISErrorResponse example;
    // Taken from the record's own constant, so the example's text follows when the constant
    // changes. The values below it are samples of what the PKI reports.
    example.message = std::string(integration::SecOCISErrorResponse::MESSAGE);
    example.pkiMessage = "The PKI's message";
    example.pkiCode = "CODE";
    example.pkiStatusCode = 412;
    example.pkiCorrelationId = "correlation-id";
    const auto bare = integration::pki_json::write(integration::SecOCISErrorResponse());
    return JsonShape::of(integration::pki_json::write(example), &bare)
        .describe("The PKI's refusal: its message, code, status and correlation id");
}

JsonShape manifestImport() {
    const integration::SecOCISManifestImport example{std::string("ab12"), std::string("cd34"),
                                                     std::string("MII=")};
    // Kept in a named local because its address is passed to JsonShape::of in the next statement.
    const auto bare = integration::pki_json::write(integration::SecOCISManifestImport());
    return JsonShape::of(integration::pki_json::write(example), &bare)
        .describe("The manifest's hash, its signature and the certificate that signed it");
}

JsonShape manifestData() {
    // Empty fields are left out of the answer.
    auto shape = JsonShape::of(toJson(repository::ManifestData{std::string("ab12"), std::string("cd34"),
                                                               std::string("MII="), std::string("ECU_1")}));
    return std::move(shape).describe("A manifest of the certificate (members without value are left out)");
}

JsonShape manifestImportResult() {
    // The same three texts as in manifestImport, followed by the success flag and the reason, all
    // given by position.
    const integration::SecOCISManifestImportResult example{std::string("ab12"), std::string("cd34"),
                                                           std::string("MII="), true, std::string(kReason)};
    const auto bare = integration::pki_json::write(integration::SecOCISManifestImportResult());
    return JsonShape::of(integration::pki_json::write(example), &bare)
        .describe("One manifest of the import and how it went");
}

JsonShape etmEcuCertificate() {
    const integration::ETMECUResponse example{std::string("0f0e0d0c-0b0a-4909-8807-060504030201"),
                                              std::string("MII=")};
    // The empty response is written by the same function as the example, so the two outputs differ
    // only through the values of the identifier and the certificate.
    const auto bare = integration::pki_json::write(integration::ETMECUResponse());
    return JsonShape::of(integration::pki_json::write(example), &bare)
        .describe("The stored certificate's identifier and the certificate");
}

}  // namespace mervane::certificates::boundary::answer_shapes
