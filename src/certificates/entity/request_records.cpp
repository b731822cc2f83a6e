/*
 * Defines the request and result records of the certificate operations and how they pass to and
 * from JSON. Most input records describe their members in a table returned by fields(), built on
 * the first call and shared afterwards, and fromJson lets that table read the received object.
 * Result records write themselves with toJson, often by extending the object of their base record.
 * isInvalid and missingMembers are separate checks on a record that is already filled. Small
 * helpers at the top handle absent values and enum names, and getTypeForLogging at the end picks
 * the certificate kind to log.
 */
#include "certificates/entity/request_records.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/input_forms.hpp"
#include "certificates/entity/java_hash.hpp"
#include "certificates/entity/json_io.hpp"
#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/json_fields.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::entity {

namespace base64 = common::control::base64;
using json_io::put;
using json_io::text;
namespace base = common::control::forms;
using common::control::JsonShape;

namespace {

// Gives an absent value the text null in the toString methods. A present text that reads null
// looks the same, so this output is for reading and not for parsing back.
std::string t(const OptText& v) { return v ? *v : std::string("null"); }
// Absent and empty count as the same, while a text of spaces is not blank. The isInvalid methods
// and missingMembers rest on this meaning.
bool blank(const OptText& v) { return !v || v->empty(); }

// Finds the name's position in the table and returns the enum value with that number. For ROOT in
// kTargets the loop stops at i = 2 and value 2 comes back. The comparison is exact, including
// case, and an unknown name gives no value.
template <class E, std::size_t N>
std::optional<E> byName(const std::array<std::string_view, N>& names, std::string_view value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == value) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The position of a name in these tables is the numeric value of its enum constant. Reordering a
// table, or adding a constant in the middle of an enum without the same change here, would pair
// names with wrong values. Target, generation and rollback names also appear in JSON, so a changed
// spelling changes what clients send and receive.
constexpr std::array<std::string_view, 3> kTargets{"ECU", "BACKEND", "ROOT"};
constexpr std::array<std::string_view, 2> kRootOrBackend{"ROOT", "BACKEND"};
constexpr std::array<std::string_view, 2> kGenerations{"ETM", "KAVRO"};
constexpr std::array<std::string_view, 2> kRollbackModes{"ROLLBACK_ON", "ROLLBACK_OFF"};

// An absent target is written as null, so the member appears in the output either way.
nlohmann::json targetJson(const std::optional<ReplacementTarget>& target) {
    return target ? nlohmann::json(std::string(name(*target))) : nlohmann::json(nullptr);
}

// JSON has no type for raw bytes, so they travel as Base64 text. Present but empty bytes give an
// empty text, which stays distinct from the null for absent bytes.
nlohmann::json bytesJson(const std::optional<Bytes>& bytes) {
    return bytes ? nlohmann::json(base64::encode(*bytes)) : nlohmann::json(nullptr);
}

// Lets a result refer to records that may not be there: a null pointer becomes JSON null instead
// of being dereferenced. The record type needs nothing but a toJson method.
template <class R>
nlohmann::json recordJson(const std::shared_ptr<R>& record) {
    return record ? record->toJson() : nlohmann::json(nullptr);
}

// Accepts hex with or without dashes between the bytes. For 0A-FF the dash is removed, 0AFF stands
// for the bytes 0A and FF, and the result is Cv8=. Dashes have to go first because they are not
// hex digits. The work is done on a copy, since the argument is const.
std::string hexToBase64(const std::string& hex) {
    std::string digits = hex;
    std::erase(digits, '-');
    return common::control::hex::hexToBase64(digits);
}

}  // namespace

// at throws std::out_of_range for a value beyond the table, where plain indexing would read past
// its end.
std::string_view name(ReplacementTarget target) { return kTargets.at(static_cast<std::size_t>(target)); }
std::optional<ReplacementTarget> replacementTargetFromName(std::string_view value) {
    return byName<ReplacementTarget>(kTargets, value);
}
std::string_view name(RootOrBackend value) { return kRootOrBackend.at(static_cast<std::size_t>(value)); }
// Any value other than ROOT is taken as the backend, so a third constant would need its own case
// here.
CertificateType getCertificateType(RootOrBackend value) {
    return value == RootOrBackend::ROOT ? CertificateType::ROOT_CA_CERTIFICATE
                                        : CertificateType::BACKEND_CA_CERTIFICATE;
}
std::string_view name(Generation value) { return kGenerations.at(static_cast<std::size_t>(value)); }
std::optional<Generation> generationFromName(std::string_view value) {
    return byName<Generation>(kGenerations, value);
}

// ---- replacement packages

namespace {
// A replacement target by its name (ECU, BACKEND or ROOT).
template <class Record>
typename common::control::JsonFields<Record>::Field targetField(
    std::optional<ReplacementTarget> Record::*field) {
    // Defines the target member once for the record versions that have it; the pointer to member
    // says where the value goes. The reader lambda stays in the table long after this call
    // returns, so it must capture the pointer by value: a reference would dangle.
    return common::control::JsonFields<Record>::custom(
        "target", common::control::JsonShape::oneOf({"ECU", "BACKEND", "ROOT"}, "What the package is for"),
        [field](const nlohmann::json& member, Record& record) -> std::string {
            // The returned text gives the reason for a refusal, and an empty text means the value
            // was accepted. A lower-case ecu is refused because names are compared exactly. The
            // record is written after the name has been recognized, so a refused value leaves its
            // target untouched.
            if (!member.is_string()) return "is not a text";
            const auto target = replacementTargetFromName(member.get<std::string>());
            if (!target) return "is no replacement target (ECU, BACKEND or ROOT)";
            record.*field = target;
            return {};
        });
}
}  // namespace

const common::control::JsonFields<CertificateReplacementPackageV1Input>&
CertificateReplacementPackageV1Input::fields() {
    using F = common::control::JsonFields<CertificateReplacementPackageV1Input>;
    using R = CertificateReplacementPackageV1Input;
    // This version marks just the certificate as required; the target and the target backend may
    // be left out. The static table is initialized once even if several threads make the first
    // call together, and the reference returned stays usable for the rest of the program's run.
    static const F table{
        F::text("certificate", &R::certificate, base::paddedBase64("The ECU certificate")).required(),
        targetField<R>(&R::target),
        F::text("targetBackendCertSubjKeyId", &R::targetBackendCertSubjKeyId,
                forms::paddedKeyIdentifier("The key identifier of the target backend CA"))};
    return table;
}

CertificateReplacementPackageV1Input CertificateReplacementPackageV1Input::fromJson(
    const nlohmann::json& json) {
    return fields().read(json);
}

const common::control::JsonFields<CertificateReplacementPackageV2Input>&
CertificateReplacementPackageV2Input::fields() {
    using F = common::control::JsonFields<CertificateReplacementPackageV2Input>;
    using R = CertificateReplacementPackageV2Input;
    // Unlike V1, this version also requires the target backend and the unique ECU id, while the
    // target stays optional. Because targetField is a template, both versions accept the same
    // target names and refuse others with the same messages.
    static const F table{
        F::text("certificate", &R::certificate, base::paddedBase64("The ECU certificate")).required(),
        F::text("targetBackendCertSubjKeyId", &R::targetBackendCertSubjKeyId,
                forms::paddedKeyIdentifier("The key identifier of the target backend CA"))
            .required(),
        F::text("uniqueEcuId", &R::uniqueEcuId, forms::ecuNameOfAnyText("The unique ECU id")).required(),
        targetField<R>(&R::target)};
    return table;
}

CertificateReplacementPackageV2Input CertificateReplacementPackageV2Input::fromJson(
    const nlohmann::json& json) {
    return fields().read(json);
}

const common::control::JsonFields<CertificateReplacementPackageV3Input>&
CertificateReplacementPackageV3Input::fields() {
    using F = common::control::JsonFields<CertificateReplacementPackageV3Input>;
    using R = CertificateReplacementPackageV3Input;
    // This version has no target member; it takes an optional vehicle instead and requires
    // everything else. The shapes are plain texts because a strict Base64 shape would declare an
    // unreadable value malformed, whereas here it is to be answered as not found.
    static const F table{
        // A certificate that cannot be read is answered like one that is not stored (404).
        F::text("certificate", &R::certificate,
                JsonShape::text("The ECU certificate, Base64 of its DER or PEM bytes (a text that is no "
                                "certificate finds none: 404)")
                    .withExample("KioqKg=="))
            .required(),
        // An identifier that cannot be read finds no backend (404), as an unknown one.
        F::text("targetBackendCertSubjKeyId", &R::targetBackendCertSubjKeyId,
                JsonShape::text("The target backend CA: Base64 of its key identifier, or its ZK number (another "
                                "text finds none: 404)")
                    .withExample("KioqKioqKioqKioqKioqKioqKio="))
            .required(),
        F::text("uniqueEcuId", &R::uniqueEcuId,
                JsonShape::text("The unique ECU id (of any length: one the store does not hold finds none)")
                    .withExample("ECU_1"))
            .required(),
        F::text("targetVIN", &R::targetVIN,
                JsonShape::text("The vehicle; selects the target among the "
                                "ECU's certificates"))};
    return table;
}

CertificateReplacementPackageV3Input CertificateReplacementPackageV3Input::fromJson(
    const nlohmann::json& json) {
    return fields().read(json);
}

nlohmann::json CertificateReplacementPackageV1Result::toJson() const {
    // The base has to be named: a bare toJson() would call this same method again without end. The
    // members below are added to the base's object, so one that shared a name with a base member
    // would replace its value.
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
    // The member names are those of CertificateReplacementPackageV1Result, but the values are
    // whole certificate records instead of Base64 bytes. A client therefore has to know which of
    // the two results it is reading.
    json["ecuCertificate"] = recordJson(ecuCertificate);
    json["backendCertificate"] = recordJson(backendCertificate);
    json["rootCertificate"] = recordJson(rootCertificate);
    json["linkCertificate"] = recordJson(linkCertificate);
    return json;
}

const common::control::JsonFields<ChainReplacementPackageInput>& ChainReplacementPackageInput::fields() {
    using F = common::control::JsonFields<ChainReplacementPackageInput>;
    using R = ChainReplacementPackageInput;
    // Both ends of the replacement are required. Although the member names speak of key
    // identifiers, each one may also be given as a ZK number.
    static const F table{F::text("targetBackendCertSubjKeyId", &R::targetBackendCertSubjKeyId,
                                 forms::keyIdentifierOrZkNumber("The target backend CA", true)).required(),
                         F::text("sourceBackendCertSubjKeyId", &R::sourceBackendCertSubjKeyId,
                                 forms::keyIdentifierOrZkNumber("The source backend CA", true)).required()};
    return table;
}

ChainReplacementPackageInput ChainReplacementPackageInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

nlohmann::json ChainReplacementPackageResult::toJson() const {
    auto json = KAVROResult::toJson();
    // A record that is not set is written as null, so a result that carries just an error still
    // has these three members.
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
// Applies the macro X to each member in turn, so that toJson and missingMembers work from one
// list. The member's name is also its JSON name, which makes renaming a field a change of the
// interface. Mind the spelling: asnrOfETMTargetRoot here, but asnrOfEtmTargetRoot in the list
// above. The table in ImportRRPV3Input::fields is written out by hand, so a new member has to be
// added there as well.
#define MERVANE_RRP_V3_MEMBERS(X)                                                                     \
    X(packageId) X(sourceEtmRootCert) X(targetEtmRootCert) X(targetEtmRootCertSig)                    \
    X(rootReplacementPublicKey) X(ehrCert) X(kavroRrpSignature) X(name) X(asnrOfETMTargetRoot)        \
    X(newETMIntermediateSki)
// clang-format on
}  // namespace

namespace {
// A certificate of a root replacement package: Base64 of its DER, or its PEM text.
JsonShape packageCertificate(std::string description) {
    // Describes two accepted spellings of one certificate. They cannot be confused, because the
    // PEM header contains spaces, which Base64 does not use. The pattern is anchored at the start,
    // so a PEM text with anything in front of its header does not match.
    return JsonShape::anyOf({base::base64(description + "'s DER bytes", {1}),
                             JsonShape::text(description + " in PEM (with its header)")
                                 .withPattern("^-----BEGIN CERTIFICATE-----")},
                            description + ": Base64 of its DER bytes, or its PEM text");
}
}  // namespace

const common::control::JsonFields<ImportRRP>& ImportRRP::fields() {
    using F = common::control::JsonFields<ImportRRP>;
    using R = ImportRRP;
    // No member is marked as required, in contrast to ImportRRPV3Input. The same table also
    // describes the packages nested in EncryptedPKCSETMPackageInput, so a change here reaches that
    // request too.
    static const F table{
        F::text("packageId", &R::packageId, "The package's identifier at the backend"),
        F::text("diagCertSerialNumber", &R::diagCertSerialNumber,
                base::base64("The serial number of the holder's diagnostic certificate")),
        F::text("sourceEtmRootCert", &R::sourceEtmRootCert, packageCertificate("The source ETM root")),
        F::text("sourceEtmRootSki", &R::sourceEtmRootSki,
                base::base64("The source ETM root's key identifier")),
        F::text("targetEtmRootCert", &R::targetEtmRootCert, packageCertificate("The target ETM root")),
        F::text("targetEtmRootCertSki", &R::targetEtmRootCertSki,
                base::base64("The target ETM root's key identifier")),
        F::text("newEtmIntermediateSki", &R::newEtmIntermediateSki,
                base::base64("The new ETM intermediate CA's key identifier")),
        F::text("rootReplacementPublicKey", &R::rootReplacementPublicKey,
                base::base64("The root replacement public key")),
        F::text("ehrCert", &R::ehrCert, packageCertificate("The enhanced-rights certificate")),
        F::text("kavroSigningBackendSki", &R::kavroSigningBackendSki,
                base::base64("The signing backend's key identifier")),
        F::text("kavroRrpSignature", &R::kavroRrpSignature,
                base::base64("The backend's signature of the package")),
        F::text("targetEtmRootCertSig", &R::targetEtmRootCertSig,
                base::base64("The signature of the target ETM root")),
        F::text("asnrOfEtmTargetRoot", &R::asnrOfEtmTargetRoot, "The number of the target ETM root"),
        F::text("ehrProfileId", &R::ehrProfileId, "The enhanced-rights profile"),
        F::text("name", &R::name, "The package's name"),
        F::text("description", &R::description, "What the package is for")};
    return table;
}

ImportRRP ImportRRP::fromJson(const nlohmann::json& json) { return fields().read(json); }

nlohmann::json ImportRRP::toJson() const {
    nlohmann::json json = nlohmann::json::object();
// For packageId this expands to json["packageId"] = put(packageId); and the list repeats it for
// each member. The macro is undefined right after use so that the next toJson can define its own.
#define WRITE(m) json[#m] = put(m);
    MERVANE_RRP_MEMBERS(WRITE)
#undef WRITE
    return json;
}

const common::control::JsonFields<ImportRRPV3Input>& ImportRRPV3Input::fields() {
    using F = common::control::JsonFields<ImportRRPV3Input>;
    using R = ImportRRPV3Input;
    // Every member is required and at least one character long.
    const auto filled = [](JsonShape shape) { return std::move(shape).withLength(1, std::nullopt); };
    // The helper filled takes a shape by value, adds the lower bound of one character and moves it
    // on, so each member keeps its own description and format. The ten members are the same as in
    // MERVANE_RRP_V3_MEMBERS.
    static const F table{
        F::text("packageId", &R::packageId, filled(JsonShape::text("The package's identifier"))).required(),
        F::text("sourceEtmRootCert", &R::sourceEtmRootCert, filled(packageCertificate("The source ETM root")))
            .required(),
        F::text("targetEtmRootCert", &R::targetEtmRootCert, filled(packageCertificate("The target ETM root")))
            .required(),
        F::text("targetEtmRootCertSig", &R::targetEtmRootCertSig,
                filled(base::base64("The signature of the target ETM root")))
            .required(),
        F::text("rootReplacementPublicKey", &R::rootReplacementPublicKey,
                filled(base::base64("The root replacement public key")))
            .required(),
        F::text("ehrCert", &R::ehrCert, filled(packageCertificate("The enhanced-rights certificate")))
            .required(),
        F::text("kavroRrpSignature", &R::kavroRrpSignature,
                filled(base::base64("The backend's signature of the package")))
            .required(),
        F::text("name", &R::name, filled(JsonShape::text("The package's name"))).required(),
        F::text("asnrOfETMTargetRoot", &R::asnrOfETMTargetRoot,
                filled(JsonShape::text("The number of the target ETM root")))
            .required(),
        F::text("newETMIntermediateSki", &R::newETMIntermediateSki,
                filled(base::base64("The new ETM intermediate CA's key identifier")))
            .required()};
    return table;
}

ImportRRPV3Input ImportRRPV3Input::fromJson(const nlohmann::json& json) { return fields().read(json); }

nlohmann::json ImportRRPV3Input::toJson() const {
    nlohmann::json json = nlohmann::json::object();
#define WRITE(m) json[#m] = put(m);
    MERVANE_RRP_V3_MEMBERS(WRITE)
#undef WRITE
    return json;
}

std::vector<std::string> ImportRRPV3Input::missingMembers() const {
    // An empty result means that nothing is missing. Otherwise the names come in the order of the
    // member list and are spelled as in the JSON, so they can be shown to the sender directly.
    std::vector<std::string> missing;
// Looks at the field by its name and, if it is absent or empty, records that same name as text.
#define CHECK(m) \
    if (blank(m)) missing.emplace_back(#m);
    MERVANE_RRP_V3_MEMBERS(CHECK)
#undef CHECK
    return missing;
}

nlohmann::json ImportRRPV3Result::toJson() const {
    // The nested braces become a JSON object because each inner list is a pair that starts with a
    // text. If one of them did not, nlohmann::json would build an array instead.
    return nlohmann::json{{"packageId", put(packageId)}, {"success", success}, {"message", put(message)}};
}

std::string RRPImportResult::toString() const {
    // The text calls the flag isSuccess and puts it outside quotes, while toJson writes the same
    // flag as success.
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
    // Works in place: Kg== holds the single byte 0x2A and is replaced by that byte's hex text. Run
    // it once per request, because hex digits are also valid Base64 characters and a second run
    // would take them for Base64. Absent values are skipped.
    auto hex = [](OptText& value) {
        if (value) value = common::control::hex::base64ToHex(*value);
    };
    hex(diagCertSerialNumber);
    hex(rootReplacementPublicKey);
    hex(sourceEtmRootSki);
    // This member holds either a key identifier or a number. A ZK number is not Base64 data, so
    // decoding it would destroy it; it is recognized first and kept as it is.
    if (!zkNumbers.isZkNo(targetEtmRootSkiOrAsnr)) hex(targetEtmRootSkiOrAsnr);
}

std::int32_t RRPSearchDetails::hashCode() const {
    // Hashes the texts as they stand at the moment. A hash taken before convertFromBase64ToHex is
    // therefore not comparable with one taken after it, so use the same form on both sides.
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

// All four members are required. The target root accepts two forms in one member, and
// convertFromBase64ToHex later has to tell them apart again before it converts anything.
const common::control::JsonFields<RRPSearchDetails>& RRPSearchDetails::fields() {
    using F = common::control::JsonFields<RRPSearchDetails>;
    using R = RRPSearchDetails;
    // The search refuses a request without any of them ("Wrong input. All parameters are mandatory.").
    static const F table{
        F::text("rootReplacementPublicKey", &R::rootReplacementPublicKey,
                base::base64("The replacement public key")).required(),
        F::text("sourceEtmRootSki", &R::sourceEtmRootSki,
                base::base64("The source ETM root's key identifier")).required(),
        F::text("targetEtmRootSkiOrAsnr", &R::targetEtmRootSkiOrAsnr,
                JsonShape::anyOf({base::base64("The target ETM root's key identifier"),
                                  forms::zkNumber("The target ETM root's number")},
                                 "The target ETM root: its key identifier or its number"))
            .required(),
        F::text("diagCertSerialNumber", &R::diagCertSerialNumber,
                base::base64("The serial number of the holder's diagnostic certificate")).required()};
    return table;
}

RRPSearchDetails RRPSearchDetails::fromJson(const nlohmann::json& json) { return fields().read(json); }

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

// Identifies a package by its identifier and the holder's certificate, where RRPSearchDetails uses
// keys and roots. The length bound of one rules out an empty package identifier, which required()
// alone would not express.
const common::control::JsonFields<RRPSearchDetailsByIdInput>& RRPSearchDetailsByIdInput::fields() {
    using F = common::control::JsonFields<RRPSearchDetailsByIdInput>;
    using R = RRPSearchDetailsByIdInput;
    // The search refuses a request without either, or with an empty package identifier.
    static const F table{
        F::text("packageId", &R::packageId,
                JsonShape::text("The package's identifier at the backend (not empty)")
                    .withLength(1, std::nullopt)
                    .withExample("package-1"))
            .required(),
        F::text("diagCertSerialNumber", &R::diagCertSerialNumber,
                base::base64("The serial number of the holder's diagnostic certificate")).required()};
    return table;
}

RRPSearchDetailsByIdInput RRPSearchDetailsByIdInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

// Expects the signatures and the public key as hex, with or without dashes, and keeps them as
// Base64, the form in which toJson sends them out. The two certificates go through checkPEMHeader
// instead. Passing values that are already Base64 would convert them a second time.
RootReplacementPackageDetailsResult::RootReplacementPackageDetailsResult(
    const OptText& ehrCert_, const OptText& targetEtmRootCert_, const std::string& targetEtmRootCertSig_,
    const std::string& kavroRrpSignature_, const std::string& rootReplacementPublicKey_)
    : ehrCert(crypto::certificate_crypto::checkPEMHeader(ehrCert_)),
      targetEtmRootCert(crypto::certificate_crypto::checkPEMHeader(targetEtmRootCert_)),
      targetEtmRootCertSig(hexToBase64(targetEtmRootCertSig_)),
      kavroRrpSignature(hexToBase64(kavroRrpSignature_)),
      rootReplacementPublicKey(hexToBase64(rootReplacementPublicKey_)) {}

bool RootReplacementPackageDetailsResult::isInvalid() const {
    // One blank value among the five is enough to make the package unusable. The error message
    // plays no part here, so a result that carries just an error also counts as invalid.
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
    // Starts from an empty record and copies the texts unchanged, since the output of toJson
    // already holds Base64. The converting constructor would treat these values as hex and must
    // not be used here. Of the base result, the error message is the value taken over.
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

const common::control::JsonFields<LocalImportInput>& LocalImportInput::fields() {
    using F = common::control::JsonFields<LocalImportInput>;
    // The password is optional because it matters for PKCS#12 files alone; other files are
    // imported without one.
    static const F table{
        F::text("filePath", &LocalImportInput::filePath, "The file on this machine, \"/\" as separator")
            .required(),
        F::text("password", &LocalImportInput::password, "The password of a PKCS#12 file")};
    return table;
}

LocalImportInput LocalImportInput::fromJson(const nlohmann::json& json) { return fields().read(json); }

const common::control::JsonFields<RemoteCertificateImportInput>& RemoteCertificateImportInput::fields() {
    using F = common::control::JsonFields<RemoteCertificateImportInput>;
    // Neither member is marked as required, and the file name has no description or format. The
    // file itself travels as Base64 inside the JSON.
    static const F table{F::text("fileName", &RemoteCertificateImportInput::fileName),
                         F::text("certificateBytes", &RemoteCertificateImportInput::certificateBytes,
                                 base::base64("The file"))};
    return table;
}

RemoteCertificateImportInput RemoteCertificateImportInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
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
    // Keeps the members of the plain import result and appends two, so a reader that knows
    // ImportResult can read this one as well.
    auto json = ImportResult::toJson();
    json["internalId"] = put(internalId);
    json["backendZkNo"] = put(backendZkNo);
    return json;
}

const common::control::JsonFields<EncryptedPKCSPackageInput>& EncryptedPKCSPackageInput::fields() {
    using F = common::control::JsonFields<EncryptedPKCSPackageInput>;
    // The package and the backend it belongs to are both optional in this table.
    // EncryptedPKCSETMPackageInput repeats these two members, so a change to one of them usually
    // belongs in both places.
    static const F table{
        F::text("backendSubjectKeyIdentifier", &EncryptedPKCSPackageInput::backendSubjectKeyIdentifier,
                base::base64("The key identifier of the backend CA")),
        F::text("encryptedPKCSPackage", &EncryptedPKCSPackageInput::encryptedPKCSPackage,
                base::base64("The PKCS#12 package sealed for this workstation's communication key"))};
    return table;
}

EncryptedPKCSPackageInput EncryptedPKCSPackageInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

const common::control::JsonFields<EncryptedPKCSETMPackageInput>& EncryptedPKCSETMPackageInput::fields() {
    using F = common::control::JsonFields<EncryptedPKCSETMPackageInput>;
    using R = EncryptedPKCSETMPackageInput;
    // Extends the plain package request with the backend's number, its time stamp and a list of
    // root replacement packages. Each entry of that list follows the table of ImportRRP, whose own
    // static is initialized while this one is being built; the tables must not refer to each other
    // in a circle.
    static const F table{
        F::text("backendSubjectKeyIdentifier", &R::backendSubjectKeyIdentifier,
                base::base64("The key identifier of the backend CA")),
        F::text("encryptedPKCSPackage", &R::encryptedPKCSPackage,
                base::base64("The PKCS#12 package sealed for this workstation's communication key")),
        F::text("backendZkNo", &R::backendZkNo, forms::zkNumber("The backend")),
        F::text("backendEcuPackageTs", &R::backendEcuPackageTs, "The backend's ECU package time stamp"),
        F::records("importRrp", &R::importRrp, ImportRRP::fields(),
                   "The ETM root replacement packages to import with it")};
    return table;
}

EncryptedPKCSETMPackageInput EncryptedPKCSETMPackageInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

nlohmann::json EncryptedPKCSImportResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["summary"] = put(summary);
    // Starting from an explicit array makes an import without rows come out as [] and not as null.
    nlohmann::json rows = nlohmann::json::array();
    // A null row becomes a null element, so the other rows keep their positions.
    for (const auto& row : importResult) rows.push_back(recordJson(row));
    json["importResult"] = std::move(rows);
    return json;
}

nlohmann::json EncryptedPKCSETMImportResult::toJson() const {
    auto json = EncryptedPKCSImportResult::toJson();
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : rrpImportResults) rows.push_back(row.toJson());
    // The same rows are sent under two names, and both have to stay in step. The array is copied
    // on purpose: moving it into the first member would leave nothing for the second.
    json["rrpImportResults"] = rows;
    json["importResultRrp"] = rows;
    return json;
}

std::string X25519EncryptedPackageInput::toString() const {
    // An absent list prints as null, an empty one as [], and two packages as [first, second]. The
    // index check puts the separator before each element except the first, so none trails at the
    // end.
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

const common::control::JsonFields<X25519EncryptedPackageInput>& X25519EncryptedPackageInput::fields() {
    using F = common::control::JsonFields<X25519EncryptedPackageInput>;
    // An X25519 public key is 32 bytes long, hence the same number for the lower and the upper
    // bound. The list of packages is optional, and the Base64 shape applies to its single entries.
    static const F table{F::text("publicKey", &X25519EncryptedPackageInput::publicKey,
                                 base::base64("The sender's X25519 public key", {32, 32})).required(),
                         F::texts("exportedPackages", &X25519EncryptedPackageInput::exportedPackages,
                                  base::base64("An encrypted package"), "The encrypted packages")};
    return table;
}

X25519EncryptedPackageInput X25519EncryptedPackageInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

const common::control::JsonFields<EncryptedDiagnosisCertificateInput>&
EncryptedDiagnosisCertificateInput::fields() {
    using F = common::control::JsonFields<EncryptedDiagnosisCertificateInput>;
    // The key is neither required nor given a format, so code that uses it must be ready for an
    // absent value.
    static const F table{F::text("testerPublicKey", &EncryptedDiagnosisCertificateInput::testerPublicKey)};
    return table;
}

EncryptedDiagnosisCertificateInput EncryptedDiagnosisCertificateInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

// ---- deletion

nlohmann::json AbstractDeleteCertificates::toJson() const {
    // The boolean goes out as certificate, not under its field name isCertificate. The certificate
    // type is written as the text from getText, with null where no type is known, so the numeric
    // enum value never reaches a client.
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
    // Calls the abstract record's version directly, because the certificate's identifying members
    // are written there; the outcome is added to them.
    auto json = AbstractDeleteCertificates::toJson();
    json["success"] = isSuccess;
    json["message"] = put(message);
    return json;
}

// The given result is kept twice: once as this object's inherited part and once as a copy in
// base_. The two are independent, so a later change to the inherited members does not reach the
// copy.
ExtendedDeleteCertificatesResult::ExtendedDeleteCertificatesResult(const DeleteCertificatesResult& base,
                                                                   OptText zkNo_,
                                                                   OptText backendEcuPackageTs_)
    : DeleteCertificatesResult(base),
      zkNo(std::move(zkNo_)),
      backendEcuPackageTs(std::move(backendEcuPackageTs_)),
      base_(base) {}

nlohmann::json ExtendedDeleteCertificatesResult::toJson() const {
    // Writes the inherited members and the two extra ones. The copy in base_ is not written, as it
    // would repeat the same data.
    auto json = DeleteCertificatesResult::toJson();
    json["zkNo"] = put(zkNo);
    json["backendEcuPackageTs"] = put(backendEcuPackageTs);
    return json;
}

nlohmann::json DeleteCertificatesInfo::toJson() const {
    // Adds what the plain record lacks. The target key identifier is also what getTypeForLogging
    // looks at when it sorts out the SecOC-IS certificates among those with enhanced rights.
    auto json = AbstractDeleteCertificates::toJson();
    json["targetSubjectKeyIdentifier"] = put(targetSubjectKeyIdentifier);
    json["zkNo"] = put(zkNo);
    json["ecuPackageTs"] = put(ecuPackageTs);
    return json;
}

// Both members are needed because an X.509 serial number is unique within its issuer and not
// beyond it. An issuer with empty text is accepted through the shape of length zero, yet the
// member itself still has to be present.
const common::control::JsonFields<DeleteCertificateModel>& DeleteCertificateModel::fields() {
    using F = common::control::JsonFields<DeleteCertificateModel>;
    // An empty issuer is taken: it names no certificate.
    static const F table{
        F::text("authorityKeyIdentifier", &DeleteCertificateModel::authorityKeyIdentifier,
                JsonShape::anyOf({forms::keyIdentifierOrZkNumber("The issuer", true),
                                  JsonShape::text("None: names no certificate").withLength(0, 0)},
                                 "The issuer: its key identifier or its ZK number (empty: names "
                                 "no certificate)")
                    .withExample("KioqKioqKioqKioqKioqKioqKio="))
            .required(),
        F::text("serialNo", &DeleteCertificateModel::serialNo, forms::serialNumber("The serial number"))
            .required()};
    return table;
}

DeleteCertificateModel DeleteCertificateModel::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

const common::control::JsonFields<DeleteCertificates>& DeleteCertificates::fields() {
    using F = common::control::JsonFields<DeleteCertificates>;
    // Builds the same reader for two member names that fill one list, pairs. The member name is
    // the lambda's argument, and whichever list is read first wins.
    const auto models = [](const char* member) {
        return F::custom(member,
                         common::control::JsonShape::arrayOf(DeleteCertificateModel::fields().shape()),
                         [](const nlohmann::json& list, DeleteCertificates& in) -> std::string {
                             // This test comes before the type check, so a second list is ignored
                             // whole, even if it is not a list at all. With an empty pairs and one
                             // entry in models, the result is the empty list from pairs.
                             if (in.pairs) return {};  // "pairs" before "models"
                             if (!list.is_array()) return "is not a list";
                             // Creates the list before the loop, so that an empty array in the
                             // request gives a present but empty list. That differs from a request
                             // that names no list.
                             in.pairs.emplace();
                             for (const auto& element : list)
                                 in.pairs->push_back(DeleteCertificateModel::fromJson(element));
                             return {};
                         });
    };
    // Keep pairs ahead of models: the reader skips the later one, and this order gives pairs its
    // priority.
    static const F table{F::flag("all", &DeleteCertificates::all, "Every certificate of the user"),
                         models("pairs"), models("models")};
    return table;
}

DeleteCertificates DeleteCertificates::fromJson(const nlohmann::json& json) { return fields().read(json); }

const common::control::JsonFields<Enablement>& Enablement::fields() {
    using F = common::control::JsonFields<Enablement>;
    // There is a single flag, and leaving it out means off, so an empty object switches the
    // feature off instead of being refused.
    static const F table{F::flag("enable", &Enablement::enable, "On; off when missing or null")};
    return table;
}

Enablement Enablement::fromJson(const nlohmann::json& json) { return fields().read(json); }

// ---- signing

nlohmann::json CreateCSRResult::toJson() const {
    auto json = KAVROResult::toJson();
    // The member ends in a capital ID, unlike internalId in ExtendedImportResult. Clients see both
    // spellings, so they cannot be unified without changing the interface.
    json["internalID"] = put(internalID);
    json["subjectPublicKey"] = put(subjectPublicKey);
    return json;
}

const common::control::JsonFields<EcuSignRequestInput>& EcuSignRequestInput::fields() {
    using F = common::control::JsonFields<EcuSignRequestInput>;
    using R = EcuSignRequestInput;
    // The serial number may be missing or empty; the ECU certificate is then chosen by its id
    // alone. The other three members are required, and the ECU id has to have at least one
    // character besides staying within the length limit.
    static const F table{
        F::text("challenge", &R::challenge, base::paddedBase64("The ECU's challenge")).required(),
        F::text("backendSubjectKeyIdentifier", &R::backendSubjectKeyIdentifier,
                forms::keyIdentifierOrZkNumber("The backend CA", true))
            .required(),
        F::text("ecuId", &R::ecuId,
                forms::ecuNameOfAnyText("The unique ECU id").withLength(1, forms::ECU_NAME_MAX_CHARACTERS))
            .required(),
        F::text(
            "ecuSerialNumber", &R::ecuSerialNumber,
            JsonShape::anyOf({forms::paddedSerialNumber("The ECU certificate's serial number"),
                              JsonShape::text("None: the ECU certificate by its id alone").withLength(0, 0)},
                             "The ECU certificate's serial number (empty: by its id alone)")
                .withExample("Kg=="))};
    return table;
}

EcuSignRequestInput EcuSignRequestInput::fromJson(const nlohmann::json& json) { return fields().read(json); }

nlohmann::json EcuSignRequestResult::toJson() const {
    auto json = KAVROResult::toJson();
    json["signature"] = put(signature);
    json["ecuCertificate"] = put(ecuCertificate);
    json["expirationDate"] = put(expirationDate);
    json["serialNumber"] = put(serialNumber);
    return json;
}

// Holds the plain result as its inherited part and again as a separate copy in base_. Values set
// on this object afterwards do not appear in the copy.
ExtendedEcuSignRequestResult::ExtendedEcuSignRequestResult(const EcuSignRequestResult& base,
                                                           OptText backendZkNo_)
    : EcuSignRequestResult(base), backendZkNo(std::move(backendZkNo_)), base_(base) {}

nlohmann::json ExtendedEcuSignRequestResult::toJson() const {
    auto json = EcuSignRequestResult::toJson();
    json["backendZkNo"] = put(backendZkNo);
    return json;
}

nlohmann::json VariantCoding::toJson() const {
    // Mirrors EcuSignRequestResult, except that the certificate is called varCodingCertificate.
    auto json = KAVROResult::toJson();
    json["signature"] = put(signature);
    json["varCodingCertificate"] = put(varCodingCertificate);
    json["expirationDate"] = put(expirationDate);
    json["serialNumber"] = put(serialNumber);
    return json;
}

ExtendedVariantCoding::ExtendedVariantCoding(const VariantCoding& base, OptText backendZkNo_)
    : backendZkNo(std::move(backendZkNo_)), base_(base) {
    // A result without an expiration date is refused with an exception. A failed coding that has
    // no date must therefore go through the constructor that takes an error message.
    if (!base.expirationDate) throw std::invalid_argument("variant coding result without expiration date");
    // The inherited part was default-constructed, since the initializer list does not mention it,
    // so its values are copied one by one. A value added to VariantCoding needs its own line here,
    // or it would exist in base_ alone.
    signature = base.signature;
    varCodingCertificate = base.varCodingCertificate;
    serialNumber = base.serialNumber;
    expirationDate = base.expirationDate;
}

ExtendedVariantCoding::ExtendedVariantCoding(const std::string& errorMessage) {
    // The message is set on this object and on the inner copy, so the failure is visible through
    // either of them. The coding values and the backend number stay unset.
    setErrorMessage(errorMessage);
    base_.setErrorMessage(errorMessage);
}

nlohmann::json ExtendedVariantCoding::toJson() const {
    auto json = VariantCoding::toJson();
    json["backendZkNo"] = put(backendZkNo);
    return json;
}

// A request may name no ECU and no vehicle: the coding data is the one required member.
// SecureVariantCodingInput, by contrast, requires its targets and its backend.
const common::control::JsonFields<MervaneCreateSignatureInput>& MervaneCreateSignatureInput::fields() {
    using F = common::control::JsonFields<MervaneCreateSignatureInput>;
    using R = MervaneCreateSignatureInput;
    // The coding data is refused missing or empty; the targets are checked for their length only.
    static const F table{
        F::text("codingData", &R::codingData, base::base64("The coding data to sign", {1})).required(),
        F::text("targetECU", &R::targetECU,
                JsonShape::text("The ECU (at most 30 bytes of UTF-8)")
                    .withLength(std::nullopt, forms::ECU_NAME_MAX_CHARACTERS)
                    .withExample("ECU_1")),
        F::text("targetVIN", &R::targetVIN, forms::vinOrNone("The vehicle"))};
    return table;
}

MervaneCreateSignatureInput MervaneCreateSignatureInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

nlohmann::json MervaneCreateSignatureResult::toJson() const {
    auto json = KAVROResult::toJson();
    // Returns the signature together with what is needed to check it: the certificate that goes
    // with it, how long that is valid, and the identifiers of the certificate and its backend.
    json["signature"] = put(signature);
    json["certificateData"] = put(certificateData);
    json["validTo"] = put(validTo);
    json["serialNumber"] = put(serialNumber);
    json["backendSubjectKeyIdentifier"] = put(backendSubjectKeyIdentifier);
    return json;
}

const common::control::JsonFields<SecureVariantCodingInput>& SecureVariantCodingInput::fields() {
    using F = common::control::JsonFields<SecureVariantCodingInput>;
    using R = SecureVariantCodingInput;
    // Everything is required here, and the ECU name needs at least one character. The backend may
    // be given by key identifier or by ZK number.
    static const F table{
        F::text("backendSubjectKeyIdentifier", &R::backendSubjectKeyIdentifier,
                forms::keyIdentifierOrZkNumber("The backend CA", true))
            .required(),
        F::text("data", &R::data, base::base64("The bytes to sign", {1})).required(),
        F::text("targetECU", &R::targetECU, forms::ecuName("The ECU").withLength(1, std::nullopt)).required(),
        F::text("targetVIN", &R::targetVIN, forms::vin("The vehicle")).required()};
    return table;
}

SecureVariantCodingInput SecureVariantCodingInput::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

const common::control::JsonFields<SignatureCheckHolder>& SignatureCheckHolder::fields() {
    using F = common::control::JsonFields<SignatureCheckHolder>;
    using R = SignatureCheckHolder;
    // Checking a signature takes the message, the signature and the signer's public key, which the
    // certificate carries. That is why none of the three may be missing or empty.
    static const F table{
        F::text("message", &R::message, base::base64("The signed message", {1})).required(),
        F::text("signature", &R::signature, base::base64("The signature", {1})).required(),
        F::text("ecuCertificate", &R::ecuCertificate, base::base64("The signer's certificate", {1})).required()};
    return table;
}

SignatureCheckHolder SignatureCheckHolder::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

const common::control::JsonFields<CheckOwnershipInput>& CheckOwnershipInput::fields() {
    using F = common::control::JsonFields<CheckOwnershipInput>;
    using R = CheckOwnershipInput;
    // The challenge must hold at least one byte, and the backend can be named in either form. The
    // serial number belongs to the diagnostic certificate, not to the ECU that sent the challenge.
    static const F table{
        F::text("ecuChallenge", &R::ecuChallenge, base::base64("The ECU's challenge", {1})).required(),
        F::text("backendCertSubjKeyId", &R::backendCertSubjKeyId,
                forms::keyIdentifierOrZkNumber("The backend CA", true))
            .required(),
        F::text("serialNumber", &R::serialNumber,
                forms::paddedSerialNumber("The diagnostic certificate's serial number"))
            .required()};
    return table;
}

CheckOwnershipInput CheckOwnershipInput::fromJson(const nlohmann::json& json) { return fields().read(json); }

std::string Ownership::toString() const {
    // Unlike most toString methods here, this one puts no quotes around the value, so an absent
    // proof and a text that reads null print alike.
    return "Ownership{ecuProofOfOwnership=" + t(ecuProofOfOwnership) + "}";
}

nlohmann::json Ownership::toJson() const {
    auto json = KAVROResult::toJson();
    json["ecuProofOfOwnership"] = put(ecuProofOfOwnership);
    return json;
}

const common::control::JsonFields<ETMEcuInput>& ETMEcuInput::fields() {
    using F = common::control::JsonFields<ETMEcuInput>;
    // Plain texts without a format or a required mark, so an empty object is a valid request in
    // terms of this table. Code that uses the record has to deal with absent values.
    static const F table{F::text("csr", &ETMEcuInput::csr),
                         F::text("hardwarePartNumber", &ETMEcuInput::hardwarePartNumber),
                         F::text("aki", &ETMEcuInput::aki), F::text("comment", &ETMEcuInput::comment)};
    return table;
}

ETMEcuInput ETMEcuInput::fromJson(const nlohmann::json& json) { return fields().read(json); }

const common::control::JsonFields<SignETMVSMSimuRequest>& SignETMVSMSimuRequest::fields() {
    using F = common::control::JsonFields<SignETMVSMSimuRequest>;
    // The lower bound of one refuses an empty challenge, so there is at least one byte to sign.
    static const F table{
        F::text("challenge", &SignETMVSMSimuRequest::challenge, base::base64("The bytes to sign", {1}))
            .required()};
    return table;
}

SignETMVSMSimuRequest SignETMVSMSimuRequest::fromJson(const nlohmann::json& json) {
    return fields().read(json);
}

// ---- SecOC-IS

namespace {
// The members of every version's SecOC-IS request; the target VIN is required from version 2 on.
template <class Input>
const common::control::JsonFields<Input>& secOcIsFields(bool vinRequired) {
    using F = common::control::JsonFields<Input>;
    // isInvalid refuses each of them missing or empty (the vehicle only where it is required).
    static const F table{
        F::text("ecuCertificate", &Input::ecuCertificate, base::base64("The ECU certificate", {1})).required(),
        F::text("backendCertSubjKeyId", &Input::backendCertSubjKeyId,
                forms::keyIdentifierOrZkNumber("The backend CA", true))
            .required(),
        F::text("diagCertSerialNumber", &Input::diagCertSerialNumber,
                forms::paddedSerialNumber("The diagnostic certificate's serial number"))
            .required(),
        F::text("targetECU", &Input::targetECU,
                forms::ecuNameOfAnyText("The ECU").withLength(1, forms::ECU_NAME_MAX_CHARACTERS))
            .required(),
        F::text("targetVIN", &Input::targetVIN,
                vinRequired ? forms::vin("The vehicle")
                            : JsonShape::anyOf({forms::vin("The vehicle"),
                                                JsonShape::text("None: any vehicle").withLength(0, 0)},
                                               "The vehicle (empty or missing: any)")
                                  .withExample("WDD1234567890ABCD"))
            .required(vinRequired)};
    // The compiler makes one static table for each Input type, and vinRequired is read just once,
    // when that table is built. A second call for the same type with the other value would still
    // get the first table, so each type must stick to one fixed value.
    return table;
}
}  // namespace

bool SecOCISInput::isInvalid() const {
    // The vehicle counts as missing when it is empty, too. These five members are the ones that
    // the table for this type marks as required.
    return blank(backendCertSubjKeyId) || blank(ecuCertificate) || blank(diagCertSerialNumber) ||
           blank(targetECU) || blank(targetVIN);
}

bool SecOCISInputV1::isInvalid() const {
    // Leaves out the vehicle, because in version 1 an empty or missing one means any vehicle. The
    // test must stay in line with the false that fields() passes for this type.
    return blank(backendCertSubjKeyId) || blank(ecuCertificate) || blank(diagCertSerialNumber) ||
           blank(targetECU);
}

const common::control::JsonFields<SecOCISInput>& SecOCISInput::fields() {
    // Passing true makes the vehicle a required member with a strict format. isInvalid of this
    // record checks it as well, so the two have to change together.
    return secOcIsFields<SecOCISInput>(true);
}

SecOCISInput SecOCISInput::fromJson(const nlohmann::json& json) { return fields().read(json); }
const common::control::JsonFields<SecOCISInputV1>& SecOCISInputV1::fields() {
    // Passing false makes the vehicle optional and also admits an empty text for it.
    return secOcIsFields<SecOCISInputV1>(false);
}

SecOCISInputV1 SecOCISInputV1::fromJson(const nlohmann::json& json) { return fields().read(json); }
const common::control::JsonFields<SecOCISInputV2>& SecOCISInputV2::fields() {
    // V2 and V3 use the same member list and the same rule for the vehicle, but each gets its own
    // table because the table type depends on the record.
    return secOcIsFields<SecOCISInputV2>(true);
}

SecOCISInputV2 SecOCISInputV2::fromJson(const nlohmann::json& json) { return fields().read(json); }
const common::control::JsonFields<SecOCISInputV3>& SecOCISInputV3::fields() {
    return secOcIsFields<SecOCISInputV3>(true);
}

SecOCISInputV3 SecOCISInputV3::fromJson(const nlohmann::json& json) { return fields().read(json); }

bool ECU::isInvalid() const { return blank(diagCertSerialNumber); }

const common::control::JsonFields<ECU>& ECU::fields() {
    using F = common::control::JsonFields<ECU>;
    // The lower bound of 0 does not itself rule out an empty serial number; ECU::isInvalid is the
    // check that does.
    static const F table{F::text("diagCertSerialNumber", &ECU::diagCertSerialNumber,
                                 base::base64("The diagnostic certificate's serial number", {0, 16}))
                             .required()};
    return table;
}

ECU ECU::fromJson(const nlohmann::json& json) { return fields().read(json); }

bool VSM::isInvalid() const {
    // Needs two certificates, one for the ECU and one for the VSM. Each of the four members is
    // checked for being absent or empty, not for its format.
    return blank(ecuCertificate) || blank(diagCertSerialNumber) || blank(targetVIN) || blank(vsmCertificate);
}

const common::control::JsonFields<VSM>& VSM::fields() {
    using F = common::control::JsonFields<VSM>;
    // The vehicle uses the printableVin shape here, whereas the SecOC-IS requests use vin. Do not
    // merge the two without comparing what they accept.
    static const F table{
        F::text("ecuCertificate", &VSM::ecuCertificate, base::base64("The ECU certificate", {1})).required(),
        F::text("diagCertSerialNumber", &VSM::diagCertSerialNumber,
                forms::paddedSerialNumber("The diagnostic certificate's serial number"))
            .required(),
        F::text("targetVIN", &VSM::targetVIN, forms::printableVin("The vehicle")).required(),
        F::text("vsmCertificate", &VSM::vsmCertificate, base::base64("The VSM's ECU certificate", {1}))
            .required()};
    return table;
}

VSM VSM::fromJson(const nlohmann::json& json) { return fields().read(json); }

const common::control::JsonFields<SecOcKAVROETMInput>& SecOcKAVROETMInput::fields() {
    using F = common::control::JsonFields<SecOcKAVROETMInput>;
    // The ECU part is needed for generation ETM alone. A required mark holds for every request and
    // cannot depend on another member, so that rule stands in the description and the member
    // remains optional. The VSM and ECU members are written in capitals in the JSON.
    static const F table{
        F::custom("generation",
                  common::control::JsonShape::oneOf({"ETM", "KAVRO"}, "The certificates' generation"),
                  [](const nlohmann::json& member, SecOcKAVROETMInput& in) -> std::string {
                      if (!member.is_string()) return "is not a text";
                      // Stores the looked-up value directly and tests it afterwards. For an
                      // unknown name the field is therefore left empty, unlike the reader in
                      // targetField, which leaves the old value.
                      in.generation = generationFromName(member.get<std::string>());
                      if (!in.generation) return "is no generation (ETM or KAVRO)";
                      return {};
                  })
            .required(),
        F::record("VSM", &SecOcKAVROETMInput::vsm, VSM::fields(), "The VSM's part").required(),
        F::record("ECU", &SecOcKAVROETMInput::ecu, ECU::fields(),
                  "The ECU's part; required for generation ETM")};
    return table;
}

SecOcKAVROETMInput SecOcKAVROETMInput::fromJson(const nlohmann::json& json) { return fields().read(json); }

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
    // The array is created before the loop, so a backend without such certificates answers [] and
    // clients can iterate without a null check.
    for (const auto& item : certificates) items.push_back(item.toJson());
    json["certificates"] = std::move(items);
    return json;
}

nlohmann::json ActiveForTestingCertificates::toJson() const {
    // Both members are handed to the JSON library as they are, without put, so their types must be
    // ones that nlohmann::json can convert by itself.
    return nlohmann::json{{"mapping", mapping}, {"data", data}};
}

nlohmann::json CertificatesUseCaseHolder::toJson() const {
    return nlohmann::json{{"map", map}, {"data", data}};
}

nlohmann::json KAVROPKIResult::toJson() const {
    // Adds the PKI backend's own message and status code to the base result, so that a failure
    // there can be told from one reported by the workstation itself.
    auto json = KAVROResult::toJson();
    json["pkiErrorMessage"] = put(pkiErrorMessage);
    json["pkiStatusCode"] = put(pkiStatusCode);
    return json;
}

nlohmann::json RollbackCertificate::toJson() const {
    auto json = KAVROResult::toJson();
    json["backendKeyIdentifier"] = put(backendKeyIdentifier);
    json["serialNumber"] = put(serialNumber);
    // The mode goes out by name, found through its position in kRollbackModes. An absent mode
    // becomes null, and a value beyond the table makes at throw instead of producing a wrong name.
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
    // The retry details are nested as an object of their own, or null when there are none. The
    // flags are plain booleans, so they are present in every answer, and metricsAvailable is sent
    // along as one of them.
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
    // This check comes first because it overrides the stored type: a SecOC-IS certificate is
    // logged as SEC_OC_IS whatever getType says. A certificate without a type is logged as
    // NO_TYPE, so the log always has a value.
    if (certificate.isSecOCISCert()) return CertificateType::SEC_OC_IS;
    return certificate.getType().value_or(CertificateType::NO_TYPE);
}

CertificateType getTypeForLogging(const DeleteCertificatesInfo& info) {
    // Deletion data has no certificate to ask, so the kind is worked out from two values. Enhanced
    // rights with a non-empty target key identifier means SEC_OC_IS; with an empty or absent one
    // it stays ENHANCED_RIGHTS_CERTIFICATE. Comparing an absent type with a constant is false, so
    // that case falls through to NO_TYPE below.
    if (info.certificateType == CertificateType::ENHANCED_RIGHTS_CERTIFICATE &&
        info.targetSubjectKeyIdentifier && !info.targetSubjectKeyIdentifier->empty()) {
        return CertificateType::SEC_OC_IS;
    }
    return info.certificateType.value_or(CertificateType::NO_TYPE);
}

}  // namespace mervane::certificates::entity
