#include "certificates/entity/request_records.hpp"

#include <algorithm>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/java_hash.hpp"
#include "certificates/entity/json_io.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::entity {

using common::control::Base64;
using common::control::HexUtil;
using json_io::put;
using json_io::text;

namespace {

std::string t(const OptText& v) { return v ? *v : std::string("null"); }
bool blank(const OptText& v) { return !v || v->empty(); }

template <class E, std::size_t N>
std::optional<E> byName(const std::array<std::string_view, N>& names, std::string_view value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == value) return static_cast<E>(i);
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 3> kTargets{"ECU", "BACKEND", "ROOT"};
constexpr std::array<std::string_view, 2> kRootOrBackend{"ROOT", "BACKEND"};
constexpr std::array<std::string_view, 2> kGenerations{"ETM", "KAVRO"};
constexpr std::array<std::string_view, 2> kRollbackModes{"ROLLBACK_ON", "ROLLBACK_OFF"};

std::optional<ReplacementTarget> readTarget(const nlohmann::json& json, const char* member) {
    auto value = text(json, member);
    if (!value) return std::nullopt;
    auto target = replacementTargetFromName(*value);
    if (!target)
        throw nlohmann::json::type_error::create(302, "unknown replacement target: " + *value, &json);
    return target;
}

nlohmann::json targetJson(const std::optional<ReplacementTarget>& target) {
    return target ? nlohmann::json(std::string(name(*target))) : nlohmann::json(nullptr);
}

nlohmann::json bytesJson(const std::optional<Bytes>& bytes) {
    return bytes ? nlohmann::json(Base64::encode(*bytes)) : nlohmann::json(nullptr);
}

template <class R>
nlohmann::json recordJson(const std::shared_ptr<R>& record) {
    return record ? record->toJson() : nlohmann::json(nullptr);
}

std::string hexToBase64(const std::string& hex) {
    std::string digits = hex;
    std::erase(digits, '-');
    return HexUtil::hexToBase64(digits);
}

}  // namespace

std::string_view name(ReplacementTarget target) { return kTargets.at(static_cast<std::size_t>(target)); }
std::optional<ReplacementTarget> replacementTargetFromName(std::string_view value) {
    return byName<ReplacementTarget>(kTargets, value);
}
std::string_view name(RootOrBackend value) { return kRootOrBackend.at(static_cast<std::size_t>(value)); }
CertificateType getCertificateType(RootOrBackend value) {
    return value == RootOrBackend::ROOT ? CertificateType::ROOT_CA_CERTIFICATE
                                        : CertificateType::BACKEND_CA_CERTIFICATE;
}
std::string_view name(Generation value) { return kGenerations.at(static_cast<std::size_t>(value)); }
std::optional<Generation> generationFromName(std::string_view value) {
    return byName<Generation>(kGenerations, value);
}

// ---- replacement packages

CertificateReplacementPackageV1Input CertificateReplacementPackageV1Input::fromJson(
    const nlohmann::json& json) {
    CertificateReplacementPackageV1Input in;
    in.certificate = text(json, "certificate");
    in.target = readTarget(json, "target");
    in.targetBackendCertSubjKeyId = text(json, "targetBackendCertSubjKeyId");
    return in;
}

CertificateReplacementPackageV2Input CertificateReplacementPackageV2Input::fromJson(
    const nlohmann::json& json) {
    CertificateReplacementPackageV2Input in;
    in.certificate = text(json, "certificate");
    in.targetBackendCertSubjKeyId = text(json, "targetBackendCertSubjKeyId");
    in.uniqueEcuId = text(json, "uniqueEcuId");
    in.target = readTarget(json, "target");
    return in;
}

CertificateReplacementPackageV3Input CertificateReplacementPackageV3Input::fromJson(
    const nlohmann::json& json) {
    CertificateReplacementPackageV3Input in;
    in.certificate = text(json, "certificate");
    in.targetBackendCertSubjKeyId = text(json, "targetBackendCertSubjKeyId");
    in.uniqueEcuId = text(json, "uniqueEcuId");
    in.targetVIN = text(json, "targetVIN");
    return in;
}

nlohmann::json CertificateReplacementPackageV1Result::toJson() const {
    auto json = KAVROResult::toJson();
    json["target"] = targetJson(target);
    json["ecuCertificate"] = bytesJson(ecuCertificate);
    json["backendCertificate"] = bytesJson(backendCertificate);
    json["rootCertificate"] = bytesJson(rootCertificate);
    json["linkCertificate"] = bytesJson(linkCertificate);
    return json;
}

nlohmann::json CertificateReplacementPackageExtendedResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["target"] = targetJson(target);
    json["ecuCertificate"] = recordJson(ecuCertificate);
    json["backendCertificate"] = recordJson(backendCertificate);
    json["rootCertificate"] = recordJson(rootCertificate);
    json["linkCertificate"] = recordJson(linkCertificate);
    return json;
}

ChainReplacementPackageInput ChainReplacementPackageInput::fromJson(const nlohmann::json& json) {
    return {text(json, "targetBackendCertSubjKeyId"), text(json, "sourceBackendCertSubjKeyId")};
}

nlohmann::json ChainReplacementPackageResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["rootCertificate"] = recordJson(rootCertificate);
    json["backendCertificate"] = recordJson(backendCertificate);
    json["linkCertificate"] = recordJson(linkCertificate);
    return json;
}

// ---- ETM root replacement packages

namespace {
// clang-format off
#define MERVANE_RRP_MEMBERS(X)                                                                        \
    X(packageId) X(diagCertSerialNumber) X(sourceEtmRootCert) X(sourceEtmRootSki) X(targetEtmRootCert) \
    X(targetEtmRootCertSki) X(newEtmIntermediateSki) X(rootReplacementPublicKey) X(ehrCert)           \
    X(kavroSigningBackendSki) X(kavroRrpSignature) X(targetEtmRootCertSig) X(asnrOfEtmTargetRoot)     \
    X(ehrProfileId) X(name) X(description)
#define MERVANE_RRP_V3_MEMBERS(X)                                                                     \
    X(packageId) X(sourceEtmRootCert) X(targetEtmRootCert) X(targetEtmRootCertSig)                    \
    X(rootReplacementPublicKey) X(ehrCert) X(kavroRrpSignature) X(name) X(asnrOfETMTargetRoot)        \
    X(newETMIntermediateSki)
// clang-format on
}  // namespace

ImportRRP ImportRRP::fromJson(const nlohmann::json& json) {
    ImportRRP in;
#define READ(m) in.m = text(json, #m);
    MERVANE_RRP_MEMBERS(READ)
#undef READ
    return in;
}

nlohmann::json ImportRRP::toJson() const {
    nlohmann::json json = nlohmann::json::object();
#define WRITE(m) json[#m] = put(m);
    MERVANE_RRP_MEMBERS(WRITE)
#undef WRITE
    return json;
}

ImportRRPV3Input ImportRRPV3Input::fromJson(const nlohmann::json& json) {
    ImportRRPV3Input in;
#define READ(m) in.m = text(json, #m);
    MERVANE_RRP_V3_MEMBERS(READ)
#undef READ
    return in;
}

nlohmann::json ImportRRPV3Input::toJson() const {
    nlohmann::json json = nlohmann::json::object();
#define WRITE(m) json[#m] = put(m);
    MERVANE_RRP_V3_MEMBERS(WRITE)
#undef WRITE
    return json;
}

std::vector<std::string> ImportRRPV3Input::missingMembers() const {
    std::vector<std::string> missing;
#define CHECK(m) \
    if (blank(m)) missing.emplace_back(#m);
    MERVANE_RRP_V3_MEMBERS(CHECK)
#undef CHECK
    return missing;
}

nlohmann::json ImportRRPV3Result::toJson() const {
    return nlohmann::json{{"packageId", put(packageId)}, {"success", success}, {"message", put(message)}};
}

std::string RRPImportResult::toString() const {
    return "RrpImportResult{id='" + t(id) + "', serialNumberHolderCert='" + t(serialNumberHolderCert) +
           "', backendSubjectKeyIdentifierKavro='" + t(backendSubjectKeyIdentifierKavro) + "', message='" +
           t(message) + "', isSuccess=" + (isSuccess ? "true" : "false") + "}";
}

nlohmann::json RRPImportResult::toJson() const {
    return nlohmann::json{{"id", put(id)},
                          {"serialNumberHolderCert", put(serialNumberHolderCert)},
                          {"backendSubjectKeyIdentifierKavro", put(backendSubjectKeyIdentifierKavro)},
                          {"message", put(message)},
                          {"success", isSuccess}};
}

void RRPSearchDetails::convertFromBase64ToHex(const provider::pkcs12::ZkNoValidator& zkNumbers) {
    auto hex = [](OptText& value) {
        if (value) value = HexUtil::base64ToHex(*value);
    };
    hex(diagCertSerialNumber);
    hex(rootReplacementPublicKey);
    hex(sourceEtmRootSki);
    if (!zkNumbers.isZkNo(targetEtmRootSkiOrAsnr)) hex(targetEtmRootSkiOrAsnr);
}

std::int32_t RRPSearchDetails::hashCode() const {
    return java_hash::Builder()
        .add(rootReplacementPublicKey)
        .add(sourceEtmRootSki)
        .add(targetEtmRootSkiOrAsnr)
        .add(diagCertSerialNumber)
        .value();
}

std::string RRPSearchDetails::toString() const {
    return "RRPSearchDetails{rootReplacementPublicKey='" + t(rootReplacementPublicKey) +
           "', sourceEtmRootSki='" + t(sourceEtmRootSki) + "', targetEtmRootSkiOrAsnr='" +
           t(targetEtmRootSkiOrAsnr) + "', diagCertSerialNumber='" + t(diagCertSerialNumber) + "'}";
}

RRPSearchDetails RRPSearchDetails::fromJson(const nlohmann::json& json) {
    return {text(json, "rootReplacementPublicKey"), text(json, "sourceEtmRootSki"),
            text(json, "targetEtmRootSkiOrAsnr"), text(json, "diagCertSerialNumber")};
}

nlohmann::json RRPSearchDetails::toJson() const {
    return nlohmann::json{{"rootReplacementPublicKey", put(rootReplacementPublicKey)},
                          {"sourceEtmRootSki", put(sourceEtmRootSki)},
                          {"targetEtmRootSkiOrAsnr", put(targetEtmRootSkiOrAsnr)},
                          {"diagCertSerialNumber", put(diagCertSerialNumber)}};
}

std::string RRPSearchDetailsByIdInput::toString() const {
    return "RRPSearchDetailsByIdInput{packageId='" + t(packageId) + "', diagCertSerialNumber='" +
           t(diagCertSerialNumber) + "'}";
}

RRPSearchDetailsByIdInput RRPSearchDetailsByIdInput::fromJson(const nlohmann::json& json) {
    return {text(json, "packageId"), text(json, "diagCertSerialNumber")};
}

RootReplacementPackageDetailsResult::RootReplacementPackageDetailsResult(
    const OptText& ehrCert_, const OptText& targetEtmRootCert_, const std::string& targetEtmRootCertSig_,
    const std::string& kavroRrpSignature_, const std::string& rootReplacementPublicKey_)
    : ehrCert(crypto::CertificateCryptoEngine::checkPEMHeader(ehrCert_)),
      targetEtmRootCert(crypto::CertificateCryptoEngine::checkPEMHeader(targetEtmRootCert_)),
      targetEtmRootCertSig(hexToBase64(targetEtmRootCertSig_)),
      kavroRrpSignature(hexToBase64(kavroRrpSignature_)),
      rootReplacementPublicKey(hexToBase64(rootReplacementPublicKey_)) {}

bool RootReplacementPackageDetailsResult::isInvalid() const {
    return blank(ehrCert) || blank(targetEtmRootCert) || blank(targetEtmRootCertSig) ||
           blank(kavroRrpSignature) || blank(rootReplacementPublicKey);
}

std::string RootReplacementPackageDetailsResult::toString() const {
    return "RootReplacementPackageDetails{ehrCert='" + t(ehrCert) + "', targetEtmRootCert='" +
           t(targetEtmRootCert) + "', targetEtmRootCertSig='" + t(targetEtmRootCertSig) +
           "', kavroRrpSignature='" + t(kavroRrpSignature) + "', rootReplacementPublicKey='" +
           t(rootReplacementPublicKey) + "'}";
}

RootReplacementPackageDetailsResult RootReplacementPackageDetailsResult::fromJson(
    const nlohmann::json& json) {
    RootReplacementPackageDetailsResult r;
    r.setErrorMessage(text(json, "errorMessage"));
    r.ehrCert = text(json, "ehrCert");
    r.targetEtmRootCert = text(json, "targetEtmRootCert");
    r.targetEtmRootCertSig = text(json, "targetEtmRootCertSig");
    r.kavroRrpSignature = text(json, "kavroRrpSignature");
    r.rootReplacementPublicKey = text(json, "rootReplacementPublicKey");
    return r;
}

nlohmann::json RootReplacementPackageDetailsResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["ehrCert"] = put(ehrCert);
    json["targetEtmRootCert"] = put(targetEtmRootCert);
    json["targetEtmRootCertSig"] = put(targetEtmRootCertSig);
    json["kavroRrpSignature"] = put(kavroRrpSignature);
    json["rootReplacementPublicKey"] = put(rootReplacementPublicKey);
    return json;
}

// ---- imports

LocalImportInput LocalImportInput::fromJson(const nlohmann::json& json) {
    return {text(json, "filePath"), text(json, "password")};
}

RemoteCertificateImportInput RemoteCertificateImportInput::fromJson(const nlohmann::json& json) {
    return {text(json, "fileName"), text(json, "certificateBytes")};
}

std::string ImportResult::toString() const {
    return "ImportResult{fileName='" + t(fileName) + "', subjectKeyIdentifier='" + t(subjectKeyIdentifier) +
           "', authorityKeyIdentifier='" + t(authorityKeyIdentifier) + "', message='" + t(message) +
           "', isSuccess=" + (isSuccess ? "true" : "false") + "}";
}

nlohmann::json ImportResult::toJson() const {
    return nlohmann::json{{"fileName", put(fileName)},
                          {"subjectKeyIdentifier", put(subjectKeyIdentifier)},
                          {"authorityKeyIdentifier", put(authorityKeyIdentifier)},
                          {"message", put(message)},
                          {"success", isSuccess}};
}

nlohmann::json ExtendedImportResult::toJson() const {
    auto json = ImportResult::toJson();
    json["internalId"] = put(internalId);
    json["backendZkNo"] = put(backendZkNo);
    return json;
}

EncryptedPKCSPackageInput EncryptedPKCSPackageInput::fromJson(const nlohmann::json& json) {
    return {text(json, "backendSubjectKeyIdentifier"), text(json, "encryptedPKCSPackage")};
}

EncryptedPKCSETMPackageInput EncryptedPKCSETMPackageInput::fromJson(const nlohmann::json& json) {
    EncryptedPKCSETMPackageInput in;
    static_cast<EncryptedPKCSPackageInput&>(in) = EncryptedPKCSPackageInput::fromJson(json);
    in.backendZkNo = text(json, "backendZkNo");
    in.backendEcuPackageTs = text(json, "backendEcuPackageTs");
    if (auto it = json.find("importRrp"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            throw nlohmann::json::type_error::create(302, "importRrp must be an array", &json);
        in.importRrp.emplace();
        for (const auto& element : *it) in.importRrp->push_back(ImportRRP::fromJson(element));
    }
    return in;
}

nlohmann::json EncryptedPKCSImportResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["summary"] = put(summary);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : importResult) rows.push_back(recordJson(row));
    json["importResult"] = std::move(rows);
    return json;
}

nlohmann::json EncryptedPKCSETMImportResult::toJson() const {
    auto json = EncryptedPKCSImportResult::toJson();
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : rrpImportResults) rows.push_back(row.toJson());
    json["rrpImportResults"] = rows;
    json["importResultRrp"] = rows;
    return json;
}

std::string X25519EncryptedPackageInput::toString() const {
    std::string packages = "null";
    if (exportedPackages) {
        packages = "[";
        for (std::size_t i = 0; i < exportedPackages->size(); ++i) {
            if (i) packages += ", ";
            packages += (*exportedPackages)[i];
        }
        packages += "]";
    }
    return "X25519EncryptedPackageInput(publicKey=" + t(publicKey) + ", exportedPackages=" + packages + ")";
}

X25519EncryptedPackageInput X25519EncryptedPackageInput::fromJson(const nlohmann::json& json) {
    return {text(json, "publicKey"), json_io::get<std::vector<std::string>>(json, "exportedPackages")};
}

EncryptedDiagnosisCertificateInput EncryptedDiagnosisCertificateInput::fromJson(const nlohmann::json& json) {
    return {text(json, "testerPublicKey")};
}

// ---- deletion

nlohmann::json AbstractDeleteCertificates::toJson() const {
    return nlohmann::json{
        {"certificateId", put(certificateId)},
        {"certificate", isCertificate},
        {"serialNo", put(serialNo)},
        {"subjectKeyIdentifier", put(subjectKeyIdentifier)},
        {"authKeyIdentifier", put(authKeyIdentifier)},
        {"publicKey", put(publicKey)},
        {"certificateType",
         certificateType ? nlohmann::json(std::string(getText(*certificateType))) : nlohmann::json(nullptr)}};
}

nlohmann::json DeleteCertificatesResult::toJson() const {
    auto json = AbstractDeleteCertificates::toJson();
    json["success"] = isSuccess;
    json["message"] = put(message);
    return json;
}

ExtendedDeleteCertificatesResult::ExtendedDeleteCertificatesResult(const DeleteCertificatesResult& base,
                                                                   OptText zkNo_,
                                                                   OptText backendEcuPackageTs_)
    : DeleteCertificatesResult(base),
      zkNo(std::move(zkNo_)),
      backendEcuPackageTs(std::move(backendEcuPackageTs_)),
      base_(base) {}

nlohmann::json ExtendedDeleteCertificatesResult::toJson() const {
    auto json = DeleteCertificatesResult::toJson();
    json["zkNo"] = put(zkNo);
    json["backendEcuPackageTs"] = put(backendEcuPackageTs);
    return json;
}

nlohmann::json DeleteCertificatesInfo::toJson() const {
    auto json = AbstractDeleteCertificates::toJson();
    json["targetSubjectKeyIdentifier"] = put(targetSubjectKeyIdentifier);
    json["zkNo"] = put(zkNo);
    json["ecuPackageTs"] = put(ecuPackageTs);
    return json;
}

DeleteCertificateModel DeleteCertificateModel::fromJson(const nlohmann::json& json) {
    return {text(json, "authorityKeyIdentifier"), text(json, "serialNo")};
}

DeleteCertificates DeleteCertificates::fromJson(const nlohmann::json& json) {
    DeleteCertificates in;
    in.all = json_io::get<bool>(json, "all").value_or(false);
    for (const char* member : {"pairs", "models"}) {
        auto it = json.find(member);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_array())
            throw nlohmann::json::type_error::create(302, std::string(member) + " must be an array", &json);
        in.pairs.emplace();
        for (const auto& element : *it) in.pairs->push_back(DeleteCertificateModel::fromJson(element));
        break;
    }
    return in;
}

Enablement Enablement::fromJson(const nlohmann::json& json) {
    return {json_io::get<bool>(json, "enable").value_or(false)};
}

// ---- signing

nlohmann::json CreateCSRResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["internalID"] = put(internalID);
    json["subjectPublicKey"] = put(subjectPublicKey);
    return json;
}

EcuSignRequestInput EcuSignRequestInput::fromJson(const nlohmann::json& json) {
    return {text(json, "challenge"), text(json, "backendSubjectKeyIdentifier"), text(json, "ecuId"),
            text(json, "ecuSerialNumber")};
}

nlohmann::json EcuSignRequestResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["signature"] = put(signature);
    json["ecuCertificate"] = put(ecuCertificate);
    json["expirationDate"] = put(expirationDate);
    json["serialNumber"] = put(serialNumber);
    return json;
}

ExtendedEcuSignRequestResult::ExtendedEcuSignRequestResult(const EcuSignRequestResult& base,
                                                           OptText backendZkNo_)
    : EcuSignRequestResult(base), backendZkNo(std::move(backendZkNo_)), base_(base) {}

nlohmann::json ExtendedEcuSignRequestResult::toJson() const {
    auto json = EcuSignRequestResult::toJson();
    json["backendZkNo"] = put(backendZkNo);
    return json;
}

nlohmann::json VariantCoding::toJson() const {
    auto json = KAVROResult::toJson();
    json["signature"] = put(signature);
    json["varCodingCertificate"] = put(varCodingCertificate);
    json["expirationDate"] = put(expirationDate);
    json["serialNumber"] = put(serialNumber);
    return json;
}

ExtendedVariantCoding::ExtendedVariantCoding(const VariantCoding& base, OptText backendZkNo_)
    : backendZkNo(std::move(backendZkNo_)), base_(base) {
    if (!base.expirationDate) throw std::invalid_argument("variant coding result without expiration date");
    signature = base.signature;
    varCodingCertificate = base.varCodingCertificate;
    serialNumber = base.serialNumber;
    expirationDate = base.expirationDate;
}

ExtendedVariantCoding::ExtendedVariantCoding(const std::string& errorMessage) {
    setErrorMessage(errorMessage);
    base_.setErrorMessage(errorMessage);
}

nlohmann::json ExtendedVariantCoding::toJson() const {
    auto json = VariantCoding::toJson();
    json["backendZkNo"] = put(backendZkNo);
    return json;
}

MervaneCreateSignatureInput MervaneCreateSignatureInput::fromJson(const nlohmann::json& json) {
    return {text(json, "codingData"), text(json, "targetECU"), text(json, "targetVIN")};
}

nlohmann::json MervaneCreateSignatureResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["signature"] = put(signature);
    json["certificateData"] = put(certificateData);
    json["validTo"] = put(validTo);
    json["serialNumber"] = put(serialNumber);
    json["backendSubjectKeyIdentifier"] = put(backendSubjectKeyIdentifier);
    return json;
}

SecureVariantCodingInput SecureVariantCodingInput::fromJson(const nlohmann::json& json) {
    return {text(json, "backendSubjectKeyIdentifier"), text(json, "data"), text(json, "targetECU"),
            text(json, "targetVIN")};
}

SignatureCheckHolder SignatureCheckHolder::fromJson(const nlohmann::json& json) {
    return {text(json, "message"), text(json, "signature"), text(json, "ecuCertificate")};
}

CheckOwnershipInput CheckOwnershipInput::fromJson(const nlohmann::json& json) {
    return {text(json, "ecuChallenge"), text(json, "backendCertSubjKeyId"), text(json, "serialNumber")};
}

std::string Ownership::toString() const {
    return "Ownership{ecuProofOfOwnership=" + t(ecuProofOfOwnership) + "}";
}

nlohmann::json Ownership::toJson() const {
    auto json = KAVROResult::toJson();
    json["ecuProofOfOwnership"] = put(ecuProofOfOwnership);
    return json;
}

ETMEcuInput ETMEcuInput::fromJson(const nlohmann::json& json) {
    return {text(json, "csr"), text(json, "hardwarePartNumber"), text(json, "aki"), text(json, "comment")};
}

SignETMVSMSimuRequest SignETMVSMSimuRequest::fromJson(const nlohmann::json& json) {
    return {text(json, "challenge")};
}

// ---- SecOC-IS

void AbstractSecOCISInput::read(const nlohmann::json& json) {
    ecuCertificate = text(json, "ecuCertificate");
    backendCertSubjKeyId = text(json, "backendCertSubjKeyId");
    diagCertSerialNumber = text(json, "diagCertSerialNumber");
    targetECU = text(json, "targetECU");
    targetVIN = text(json, "targetVIN");
}

bool SecOCISInput::isInvalid() const {
    return blank(backendCertSubjKeyId) || blank(ecuCertificate) || blank(diagCertSerialNumber) ||
           blank(targetECU) || blank(targetVIN);
}

bool SecOCISInputV1::isInvalid() const {
    return blank(backendCertSubjKeyId) || blank(ecuCertificate) || blank(diagCertSerialNumber) ||
           blank(targetECU);
}

SecOCISInput SecOCISInput::fromJson(const nlohmann::json& json) {
    SecOCISInput in;
    in.read(json);
    return in;
}
SecOCISInputV1 SecOCISInputV1::fromJson(const nlohmann::json& json) {
    SecOCISInputV1 in;
    in.read(json);
    return in;
}
SecOCISInputV2 SecOCISInputV2::fromJson(const nlohmann::json& json) {
    SecOCISInputV2 in;
    in.read(json);
    return in;
}
SecOCISInputV3 SecOCISInputV3::fromJson(const nlohmann::json& json) {
    SecOCISInputV3 in;
    in.read(json);
    return in;
}

bool ECU::isInvalid() const { return blank(diagCertSerialNumber); }

ECU ECU::fromJson(const nlohmann::json& json) { return {text(json, "diagCertSerialNumber")}; }

bool VSM::isInvalid() const {
    return blank(ecuCertificate) || blank(diagCertSerialNumber) || blank(targetVIN) || blank(vsmCertificate);
}

VSM VSM::fromJson(const nlohmann::json& json) {
    return {text(json, "ecuCertificate"), text(json, "diagCertSerialNumber"), text(json, "targetVIN"),
            text(json, "vsmCertificate")};
}

SecOcKAVROETMInput SecOcKAVROETMInput::fromJson(const nlohmann::json& json) {
    SecOcKAVROETMInput in;
    if (auto generation = text(json, "generation")) {
        in.generation = generationFromName(*generation);
        if (!in.generation)
            throw nlohmann::json::type_error::create(302, "unknown generation: " + *generation, &json);
    }
    if (auto it = json.find("VSM"); it != json.end() && !it->is_null()) in.vsm = VSM::fromJson(*it);
    if (auto it = json.find("ECU"); it != json.end() && !it->is_null()) in.ecu = ECU::fromJson(*it);
    return in;
}

// ---- further records

std::string EnhancedRightsItem::toString() const {
    return "EnhancedRightsItem [serialNoHolder=" + t(serialNoHolder) +
           ", serialNoEnhRightsCert=" + t(serialNoEnhRightsCert) + ", services=" + t(services) + "]";
}

nlohmann::json EnhancedRightsItem::toJson() const {
    return nlohmann::json{{"serialNoHolder", put(serialNoHolder)},
                          {"serialNoEnhRightsCert", put(serialNoEnhRightsCert)},
                          {"services", put(services)}};
}

nlohmann::json EnhancedRightsResponse::toJson() const {
    auto json = KAVROResult::toJson();
    json["backendSubjectKeyIdentifier"] = put(backendSubjectKeyIdentifier);
    json["backendZkNo"] = put(backendZkNo);
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : certificates) items.push_back(item.toJson());
    json["certificates"] = std::move(items);
    return json;
}

nlohmann::json ActiveForTestingCertificates::toJson() const {
    return nlohmann::json{{"mapping", mapping}, {"data", data}};
}

nlohmann::json CertificatesUseCaseHolder::toJson() const {
    return nlohmann::json{{"map", map}, {"data", data}};
}

nlohmann::json KAVROPKIResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["pkiErrorMessage"] = put(pkiErrorMessage);
    json["pkiStatusCode"] = put(pkiStatusCode);
    return json;
}

nlohmann::json RollbackCertificate::toJson() const {
    auto json = KAVROResult::toJson();
    json["backendKeyIdentifier"] = put(backendKeyIdentifier);
    json["serialNumber"] = put(serialNumber);
    json["rollbackMode"] =
        rollbackMode ? nlohmann::json(std::string(kRollbackModes.at(static_cast<std::size_t>(*rollbackMode))))
                     : nlohmann::json(nullptr);
    return json;
}

nlohmann::json UpdateCertificatesRetryInfo::toJson() const {
    return nlohmann::json{{"endpoint", put(endpoint)},
                          {"maxRetries", put(maxRetries)},
                          {"currentRetry", put(currentRetry)},
                          {"nextRetryTime", put(nextRetryTime)},
                          {"nextRetryTimestamp", put(nextRetryTimestamp)}};
}

nlohmann::json UpdateCertificateMetrics::toJson() const {
    return nlohmann::json{
        {"status", put(status)},
        {"detailsStep", put(detailsStep)},
        {"details", put(details)},
        {"updateCertificatesRetryInfo",
         updateCertificatesRetryInfo ? updateCertificatesRetryInfo->toJson() : nlohmann::json(nullptr)},
        {"metricsAvailable", metricsAvailable},
        {"errorMetrics", errorMetrics},
        {"didFailAllRetries", didFailAllRetries},
        {"running", running}};
}

}  // namespace mervane::certificates::entity

namespace mervane::certificates::entity {

CertificateType getTypeForLogging(const Certificate& certificate) {
    if (certificate.isSecOCISCert()) return CertificateType::SEC_OC_IS;
    return certificate.getType().value_or(CertificateType::NO_TYPE);
}

CertificateType getTypeForLogging(const DeleteCertificatesInfo& info) {
    if (info.certificateType == CertificateType::ENHANCED_RIGHTS_CERTIFICATE &&
        info.targetSubjectKeyIdentifier && !info.targetSubjectKeyIdentifier->empty()) {
        return CertificateType::SEC_OC_IS;
    }
    return info.certificateType.value_or(CertificateType::NO_TYPE);
}

}  // namespace mervane::certificates::entity
