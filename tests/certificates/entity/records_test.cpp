/*
 * Checks the plain records that carry certificate data between the service, its JSON interface and
 * the database. Most tests build a record, then compare its getters, JSON or text form with
 * literal values, because other programs depend on exact member names and on null being distinct
 * from empty. The input records are read from JSON with fromJson and asked afterwards whether they
 * are complete, so reading errors and missing values are tested apart. The last tests cover entity
 * equality and hashing, and the byte form of text lists. Certificates come from the fixtures only
 * where real DER is needed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/manifest_data_entity.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/entity/request_records.hpp"
#include "common/control/base64.hpp"
#include "common/control/json_fields.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/crypto_exception.hpp"
#include "entity_fixtures.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::certificates::entity {
namespace {

using Json = nlohmann::json;

TEST(CertificateResultsTest, Base64MembersAndTheirRebuiltForms) {
    // The constructor takes raw bytes and keeps Base64: 01 02 becomes "AQI=". The absent serial
    // number stays absent and appears in JSON as null.
    CertificateWithSNResult plain(Bytes{0x01, 0x02}, std::nullopt);
    EXPECT_EQ(plain.getCertificateData(), "AQI=");
    EXPECT_FALSE(plain.getSerialNumber());
    EXPECT_EQ(plain.toJson(),
              Json({{"errorMessage", nullptr}, {"certificateData", "AQI="}, {"serialNumber", nullptr}}));

    ExtendedCertificateWithSNResult extended(plain, std::string("1234567890"));
    // The extended form turns the absent serial number into an empty text, while the plain result
    // obtained from it two steps below reports it as absent again. Code that checks only for null
    // would treat the two forms differently.
    EXPECT_EQ(extended.getSerialNumber(), "");
    EXPECT_EQ(extended.getCertificateData(), "AQI=");
    EXPECT_FALSE(extended.getErrorMessage());
    EXPECT_EQ(extended.toJson()["backendZkNo"], "1234567890");
    EXPECT_EQ(extended.getCertificateWithSNResult().getSerialNumber(), std::nullopt);

    const auto notFound = ExtendedCertificateWithSNResult::withError("not found");
    // The error has to survive the way back to the plain result, otherwise a failed lookup would
    // look like an empty success.
    EXPECT_EQ(notFound.getErrorMessage(), "not found");
    EXPECT_EQ(notFound.getCertificateWithSNResult().getErrorMessage(), "not found");

    CertificateWithSNResult broken;
    // The setter accepts the text unchecked. It is the extended constructor that decodes it, so
    // the failure appears only there, as std::invalid_argument.
    broken.setCertificateData(std::string("not base64!"));
    EXPECT_THROW(ExtendedCertificateWithSNResult(broken, std::nullopt), std::invalid_argument);

    CertificateWithSNAndIssuerSNResult issuer(Bytes{0x01}, Bytes{0x02}, Bytes{0x03});
    // Three different bytes are passed so that swapped arguments would show: the issuer serial is
    // the last one, 03, which is "Aw==".
    EXPECT_EQ(issuer.toJson()["issuerSerialNumber"], "Aw==");
    ExtendedCertificateWithSnSkiResult ski(CertificateWithSnSkiResult(Bytes{0x01}, Bytes{0x02}, std::nullopt),
                                           std::string("A1234567890"));
    // As with the serial number, an absent subject key identifier becomes an empty text in the
    // extended form.
    EXPECT_EQ(ski.getSubjectKeyIdentifier(), "");
    EXPECT_EQ(ski.toJson()["zkNo"], "A1234567890");
    ExtendedCertificateResult withZk(CertificateResult(std::nullopt), std::string("z"));
    EXPECT_EQ(withZk.getCertificateData(), "");
}

TEST(CertificateResultsTest, UserRoleNumber) {
    CertificateWithSNAndUserRoleResult supplier(Bytes{0x01}, std::nullopt, std::string("Supplier"));
    // The role text is turned into its code and kept as a decimal text: "Supplier" has code 1, so
    // the number reads "1".
    EXPECT_EQ(supplier.getUserRoleNumber(), "1");
    CertificateWithSNAndUserRoleResult basic(Bytes{0x01}, std::nullopt, std::string("After-Sales BASIC"));
    EXPECT_EQ(basic.getUserRoleNumber(), "6");
    CertificateWithSNAndUserRoleResult none(Bytes{0x01}, std::nullopt, std::string(""));
    // An empty role means that no number is given. It is not an error, unlike the unknown text in
    // the next check.
    EXPECT_FALSE(none.getUserRoleNumber());
    // The role lookup is case-sensitive and runs in the constructor, so a misspelt role prevents
    // the record from being created at all.
    EXPECT_THROW(CertificateWithSNAndUserRoleResult(Bytes{0x01}, std::nullopt, std::string("supplier")),
                 common::control::InvalidInputException);
    ExtendedCertificateWithSNAndUserRoleResult extended(supplier, std::string("zk"));
    EXPECT_EQ(extended.getUserRoleNumber(), "1");
    EXPECT_EQ(extended.toJson()["backendZkNo"], "zk");
}

TEST(CertificateResultsTest, RootOrBackendAndSummaries) {
    // The bytes are kept in one variable because each x509Der call uses new keys. A second call
    // would give another certificate, and the comparison with the encoded DER would fail.
    const auto der = fixtures::x509Der(fixtures::X509Spec{}).der;
    MervaneCertificate c(crypto::X509Certificate::fromDer(der), der, nullptr, ModelLog());
    for (auto [type, expected] : std::vector<std::pair<CertificateType, const char*>>{
             {CertificateType::ROOT_CA_CERTIFICATE, "ROOT"},
             {CertificateType::BACKEND_CA_CERTIFICATE, "BACKEND"},
             {CertificateType::ROOT_CA_LINK_CERTIFICATE, "BACKEND"}}) {
        c.store.storedType = type;
        RootOrBackendResult result(c);
        EXPECT_EQ(result.getType(), expected);
        EXPECT_EQ(result.getCertificate(), common::control::base64::encode(der));
    }

    c.store.storedType = CertificateType::ECU_CERTIFICATE;
    c.setEntityId(std::string("id"));
    c.store.pkiState = CertificatePKIState::PREACTIVE;
    // The summary passes on the stored ordinal "3", not its label; the translation into words is
    // left to the reader of the JSON.
    c.workstation.storedStatus = std::string("3");
    const auto json = MervaneCertificateSummary(c).toJson();
    EXPECT_EQ(json["certificateType"], "ECU Certificate");
    EXPECT_EQ(json["pkiState"], "preactivation");
    EXPECT_EQ(json["status"], "3");
    // The certificate was given no ZK number, and the summary shows an empty text rather than
    // null.
    EXPECT_EQ(json["zkNo"], "");
    // The date goes out as a bare number, the count since the epoch in the unit of the
    // certificate's own time point.
    EXPECT_EQ(json["validTo"], c.x509.validTo->time_since_epoch().count());
    EXPECT_EQ(json["id"], "id");
}

TEST(CertificateResultsTest, ExportFormsUseTheBrowsersMemberName) {
    CertificateHexFormatOutput out(std::string("c5"), std::string("arr"), std::string("canoe"),
                                   std::string("d"), std::string("p"));
    const auto json = out.toJson();
    // The JSON member is lower-case "canoe" while toString keeps "CANoe". Making the two agree
    // would break one of these checks.
    EXPECT_EQ(json["canoe"], "canoe");
    EXPECT_FALSE(json.contains("CANoe"));
    EXPECT_EQ(
        out.toString(),
        "CertificateHexFormatOutput{configurator5='c5', cArray='arr', CANoe='canoe', der='d', pem='p'}");
}

TEST(SignRequestTest, VersionDefaultAndProductionQualifier) {
    // Of the 18 positional arguments only the second, the certificate type, is fixed; version is
    // the 14th and the production qualifier the 15th. A parameter added earlier in the constructor
    // shifts them, and since most are optional the mistake may still compile.
    auto make = [](std::optional<std::string> version, std::optional<std::string> qualifier) {
        return CertificateSignRequest(
            std::nullopt, std::string("ECU_CERTIFICATE"), std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::move(version), std::move(qualifier), std::nullopt, std::nullopt, std::nullopt);
    };
    // An empty version gets the default "0.1" just like an absent one, while a given version such
    // as "0.2" is kept.
    EXPECT_EQ(make(std::string(""), std::nullopt).version, "0.1");
    EXPECT_EQ(make(std::nullopt, std::nullopt).version, "0.1");
    EXPECT_EQ(make(std::string("0.2"), std::nullopt).version, "0.2");
    EXPECT_TRUE(make(std::nullopt, std::nullopt).isValid());
    EXPECT_FALSE(make(std::nullopt, std::nullopt).targetSubjectKeyIdentifier);
    EXPECT_EQ(make(std::nullopt, std::string("Production")).retrieveProdQualifierForCSR(), 1);
    // Only the exact text "Production" gives 1. Wrong case, other words, a hex text and an absent
    // qualifier give 0 and raise no error.
    for (auto q : {std::optional<std::string>("production"), std::optional<std::string>("Test"),
                   std::optional<std::string>("0x00"), std::optional<std::string>()}) {
        EXPECT_EQ(make(std::nullopt, q).retrieveProdQualifierForCSR(), 0);
    }
}

TEST(SignRequestTest, JsonDateAndUserIdStaysInternal) {
    // The body contains a userId on purpose: the value must be dropped on reading, so a client
    // cannot set it.
    CertificateSignRequest request = Json({{"certificateType", "ECU_CERTIFICATE"},
                                           {"validTo", "2030-05-17"},
                                           {"userId", "smuggled"},
                                           {"targetECU", nullptr}})
                                         .get<CertificateSignRequest>();
    // The date is read as midnight UTC in milliseconds: 2030-05-17 is day 22051 after the epoch,
    // and 22051 times 86,400,000 is 1905206400000.
    EXPECT_EQ(request.validTo->time_since_epoch().count(), 1905206400000);
    EXPECT_FALSE(request.userId);
    EXPECT_FALSE(request.targetECU);
    const Json back = request;
    // Writing gives the plain date again, so the value survives a round trip without gaining a
    // time of day.
    EXPECT_EQ(back["validTo"], "2030-05-17");
    EXPECT_FALSE(back.contains("userId"));
    // Only the year-month-day form is read; a date in another order raises the JSON library's
    // type_error instead of being left out.
    EXPECT_THROW((Json({{"validTo", "17.05.2030"}}).get<CertificateSignRequest>()), Json::type_error);
}

TEST(RootReplacementPackageTest, NormalisesCertificatesAndKeepsHexAsBase64) {
    // A tiny DER sequence holding the integer 1. It is not a certificate, so the test also shows
    // that normalising does not need one that can be parsed as X.509.
    const Bytes der{0x30, 0x03, 0x02, 0x01, 0x01};
    const std::string b64 = common::control::base64::encode(der);
    const std::string pem = "-----BEGIN CERTIFICATE-----\n" + b64 + "\n-----END CERTIFICATE-----";
    // The first certificate is PEM encoded once more as Base64, the second is plain PEM. Both must
    // end up as the same Base64 of the DER, without the PEM header and footer.
    RootReplacementPackageDetailsResult r(common::control::base64::encode(pem), pem, "0A-0B", "0C",
                                          "0D-0E-0F");
    EXPECT_EQ(r.ehrCert, b64);
    EXPECT_EQ(r.targetEtmRootCert, b64);
    // Hex with dashes is decoded and stored as Base64: 0A-0B is the bytes 0A 0B, hence "Cgs=".
    EXPECT_EQ(r.targetEtmRootCertSig, "Cgs=");
    EXPECT_EQ(r.kavroRrpSignature, "DA==");
    EXPECT_FALSE(r.isInvalid());
    // The fields can be changed after construction and isInvalid looks at their present values, so
    // one emptied field is enough to make the record invalid.
    r.rootReplacementPublicKey = "";
    EXPECT_TRUE(r.isInvalid());
    // Missing certificates do not throw, whether absent or empty. They are stored as empty texts
    // and reported by isInvalid, unlike the undecodable text below, which fails in the
    // constructor.
    RootReplacementPackageDetailsResult empty(std::nullopt, std::string(""), "0A", "0A", "0A");
    EXPECT_EQ(empty.ehrCert, "");
    EXPECT_TRUE(empty.isInvalid());
    EXPECT_THROW(RootReplacementPackageDetailsResult(std::string("%%%"), std::nullopt, "", "", ""),
                 crypto::CryptoException);
}

TEST(RRPSearchDetailsTest, ConvertsToHexButKeepsZkNumbers) {
    provider::pkcs12::ZkNoValidator zkNumbers;
    // The third value is a ZK number made of characters that are also in the Base64 alphabet, so
    // only the validator can tell that it must not be decoded. The others are the bytes 01 02.
    RRPSearchDetails d{std::string("AQI="), std::string("AQI="), std::string("A1234567890"),
                       std::string("AQI=")};
    d.convertFromBase64ToHex(zkNumbers);
    EXPECT_EQ(d.rootReplacementPublicKey, "01-02");
    EXPECT_EQ(d.sourceEtmRootSki, "01-02");
    EXPECT_EQ(d.targetEtmRootSkiOrAsnr, "A1234567890");
    EXPECT_EQ(d.diagCertSerialNumber, "01-02");
    RRPSearchDetails ski{std::nullopt, std::nullopt, std::string("AQI="), std::nullopt};
    // The same field holds a key identifier this time. It does not match the ZK pattern, so it is
    // converted to hex like the rest, and absent fields are skipped.
    ski.convertFromBase64ToHex(zkNumbers);
    EXPECT_EQ(ski.targetEtmRootSkiOrAsnr, "01-02");
    RRPSearchDetails bad{std::string("!"), std::nullopt, std::nullopt, std::nullopt};
    EXPECT_THROW(bad.convertFromBase64ToHex(zkNumbers), std::invalid_argument);
    // With the setting's pattern "A" and ten digits is no ZK number: it is read as Base64.
    zkNumbers.install("^\\d{10}$");
    RRPSearchDetails asnr{std::nullopt, std::nullopt, std::string("A1234567890"), std::nullopt};
    asnr.convertFromBase64ToHex(zkNumbers);
    EXPECT_NE(asnr.targetEtmRootSkiOrAsnr, "A1234567890");
    // Ten digits match the new pattern and are kept, although they could also be read as Base64.
    RRPSearchDetails digits{std::nullopt, std::nullopt, std::string("1234567890"), std::nullopt};
    digits.convertFromBase64ToHex(zkNumbers);
    EXPECT_EQ(digits.targetEtmRootSkiOrAsnr, "1234567890");

    RRPSearchDetails a{std::string("k"), std::nullopt, std::string("t"), std::string("s")};
    RRPSearchDetails b = a;
    EXPECT_EQ(a, b);
    // Equal records must have equal hashes, or hash containers would not find them.
    EXPECT_EQ(a.hashCode(), b.hashCode());
    b.sourceEtmRootSki = "x";
    EXPECT_NE(a, b);
    EXPECT_EQ(
        a.toString(),
        "RRPSearchDetails{rootReplacementPublicKey='k', sourceEtmRootSki='null', targetEtmRootSkiOrAsnr='t', "
        "diagCertSerialNumber='s'}");
}

TEST(InputRecordsTest, SecOcIsValidityByVersion) {
    // The body lacks only the VIN, which version 1 does not ask for and version 3 does, so one
    // document separates the two rules.
    const Json withoutVin{{"ecuCertificate", "E"},
                          {"backendCertSubjKeyId", "B"},
                          {"diagCertSerialNumber", "D"},
                          {"targetECU", "T"}};
    EXPECT_FALSE(SecOCISInputV1::fromJson(withoutVin).isInvalid());
    EXPECT_TRUE(SecOCISInputV3::fromJson(withoutVin).isInvalid());
    Json full = withoutVin;
    full["targetVIN"] = "WDB1234567890ABCD";
    EXPECT_FALSE(SecOCISInputV2::fromJson(full).isInvalid());
    // The VIN is present now, so the empty ECU is what makes the record invalid. It counts as
    // missing in version 1 as well.
    full["targetECU"] = "";
    EXPECT_TRUE(SecOCISInput::fromJson(full).isInvalid());
    EXPECT_TRUE(SecOCISInputV1::fromJson(full).isInvalid());

    // The parts are found under the upper-case names "VSM" and "ECU".
    const auto v4 = SecOcKAVROETMInput::fromJson(Json{
        {"generation", "ETM"}, {"VSM", {{"ecuCertificate", "E"}}}, {"ECU", {{"diagCertSerialNumber", "D"}}}});
    EXPECT_EQ(v4.generation, Generation::ETM);
    // Reading a part with missing texts succeeds; incompleteness shows only when isInvalid is
    // called. An unknown generation, by contrast, already fails on reading.
    EXPECT_TRUE(v4.vsm->isInvalid());
    EXPECT_EQ(v4.ecu->diagCertSerialNumber, "D");
    EXPECT_THROW(SecOcKAVROETMInput::fromJson(Json{{"generation", "OTHER"}}),
                 common::control::RecordReadException);
}

// Only an absent or empty text is missing: a blank is a value the backend will judge.
TEST(InputRecordsTest, VersionFourPartsAreCompleteWhenEveryTextIsGiven) {
    VSM vsm{std::string("E"), std::string("D"), std::string(" "), std::string("V")};
    EXPECT_FALSE(vsm.isInvalid());
    vsm.targetVIN = "";
    EXPECT_TRUE(vsm.isInvalid());
    vsm.targetVIN = "WDB1234567890ABCD";
    // An absent value is tested after an empty one, with the VIN restored first so that the
    // missing certificate is the sole cause.
    vsm.vsmCertificate.reset();
    EXPECT_TRUE(vsm.isInvalid());

    EXPECT_FALSE(ECU{std::string(" ")}.isInvalid());
    EXPECT_TRUE(ECU{std::string("")}.isInvalid());
    EXPECT_TRUE(ECU{}.isInvalid());
}

TEST(InputRecordsTest, ReplacementAndDeletionRequests) {
    auto v3 = CertificateReplacementPackageV3Input::fromJson(Json{{"certificate", "C"},
                                                                  {"targetBackendCertSubjKeyId", "S"},
                                                                  {"uniqueEcuId", "U"},
                                                                  {"target", "ROOT"},
                                                                  {"targetVIN", "V"}});
    // The body says "ROOT", yet the target remains unset until setDeterminedTarget is called. A
    // caller that skips that step has no target to work with.
    EXPECT_FALSE(v3.getTarget());  // determined by the service, never taken from the body
    v3.setDeterminedTarget(ReplacementTarget::ECU);
    EXPECT_EQ(v3.getTarget(), ReplacementTarget::ECU);
    EXPECT_EQ(v3.getTargetVIN(), "V");
    // Version 2 works the other way round: the target comes from the body, and a VIN in the body
    // is ignored.
    auto v2 = CertificateReplacementPackageV2Input::fromJson(Json{{"target", "BACKEND"}, {"targetVIN", "V"}});
    EXPECT_EQ(v2.getTarget(), ReplacementTarget::BACKEND);
    EXPECT_FALSE(v2.getTargetVIN());
    EXPECT_THROW(CertificateReplacementPackageV1Input::fromJson(Json{{"target", "CAR"}}),
                 common::control::RecordReadException);

    const auto del = DeleteCertificates::fromJson(
        Json{{"all", true}, {"pairs", Json::array({{{"authorityKeyIdentifier", "A"}, {"serialNo", "S"}}})}});
    EXPECT_TRUE(del.all);
    ASSERT_EQ(del.pairs->size(), 1u);
    EXPECT_EQ((*del.pairs)[0].serialNo, "S");
    // The list is also accepted under the name "models", and an object without members still
    // counts as one pair.
    EXPECT_EQ(DeleteCertificates::fromJson(Json{{"models", Json::array({Json::object()})}}).pairs->size(),
              1u);
    // A body without a list leaves pairs absent, which differs from an empty list. A body that is
    // not an object is refused altogether.
    EXPECT_FALSE(DeleteCertificates::fromJson(Json::object()).pairs);
    EXPECT_THROW(DeleteCertificates::fromJson(Json::array()), common::control::RecordReadException);

    // The switch is off unless the body says true.
    EXPECT_TRUE(Enablement::fromJson(Json{{"enable", true}}).enable);
    EXPECT_FALSE(Enablement::fromJson(Json{{"enable", false}}).enable);
    EXPECT_FALSE(Enablement::fromJson(Json::object()).enable);
    // Null is read like a missing member and leaves the switch off, but a text such as "yes" is an
    // error rather than a guess.
    EXPECT_FALSE(Enablement::fromJson(Json{{"enable", nullptr}}).enable);
    EXPECT_THROW(Enablement::fromJson(Json{{"enable", "yes"}}), common::control::RecordReadException);
}

TEST(ResultRecordsTest, SuccessFlagsUseTheirShortNames) {
    ImportResult row(std::string("f.p12"), std::string("SK"), std::nullopt, std::string(""), true);
    const auto json = row.toJson();
    // The field is called isSuccess in the text form and "success" in JSON, so both names are
    // checked.
    EXPECT_EQ(json["success"], true);
    EXPECT_FALSE(json.contains("isSuccess"));
    EXPECT_EQ(row.toString(),
              "ImportResult{fileName='f.p12', subjectKeyIdentifier='SK', authorityKeyIdentifier='null', "
              "message='', "
              "isSuccess=true}");

    DeleteCertificatesResult deleted;
    deleted.isCertificate = true;
    deleted.certificateType = CertificateType::ECU_CERTIFICATE;
    deleted.isSuccess = true;
    // The extended result wraps the plain one and adds two members of its own. Taking the plain
    // result out again must not carry them along.
    ExtendedDeleteCertificatesResult extended(deleted, std::string("zk"), std::string("ts"));
    const auto d = extended.toJson();
    EXPECT_EQ(d["certificate"], true);
    EXPECT_EQ(d["success"], true);
    EXPECT_EQ(d["certificateType"], "ECU Certificate");
    EXPECT_EQ(d["zkNo"], "zk");
    EXPECT_EQ(d["backendEcuPackageTs"], "ts");
    EXPECT_FALSE(extended.getDeleteCertificatesResult().toJson().contains("zkNo"));

    VariantCoding coding;
    // Without an expiration date and signature the coding cannot be extended. The test then sets
    // both at once, so it does not show whether one alone would do.
    EXPECT_THROW(ExtendedVariantCoding(coding, std::nullopt), std::invalid_argument);
    coding.expirationDate = 5;
    coding.signature = "S";
    ExtendedVariantCoding ext(coding, std::string("zk"));
    EXPECT_EQ(ext.toJson()["expirationDate"], 5);
    EXPECT_EQ(ext.toJson()["errorMessage"], Json(nullptr));

    EncryptedPKCSETMImportResult etm;
    etm.rrpImportResults.push_back(
        RRPImportResult{std::string("p"), std::nullopt, std::nullopt, true, std::nullopt});
    const auto e = etm.toJson();
    // The same list is written under two names, and both must stay in step for readers that use
    // either.
    EXPECT_EQ(e["rrpImportResults"], e["importResultRrp"]);
    EXPECT_EQ(e["rrpImportResults"][0]["success"], true);
}

struct FakeBackendIdentifier {
    std::optional<std::string> subjectKeyIdentifier;
    int number = 0;
};

TEST(DownloadBackendsResultTest, FindsIdentifiersByKeyIgnoringCaseAndDashes) {
    // The import list starts empty, so no import counts as executed even though identifiers are
    // present.
    DownloadBackendsResult<FakeBackendIdentifier> result(
        {}, {{std::string("0102"), 1}, {std::string("ABCD"), 2}});
    EXPECT_FALSE(result.importExecuted());
    ASSERT_TRUE(result.getBackendIdentifierBasedOnSki("ab-cd"));
    // "ab-cd" is compared with the stored "ABCD" without regard to case or dashes, which leads to
    // the second element.
    EXPECT_EQ(result.getBackendIdentifierBasedOnSki("ab-cd")->number, 2);
    EXPECT_FALSE(result.getBackendIdentifierBasedOnSki("ab-ce"));
    // One default-constructed entry is enough: importExecuted returns true although that entry
    // reports nothing.
    result.importResult = {std::make_shared<ImportResult>()};
    EXPECT_TRUE(result.importExecuted());
}

TEST(PermissionEntityTest, DefaultsAndTextForm) {
    PermissionEntity p;
    // A new permission counts as valid, while the flags for values defined by the CSR start as
    // false.
    EXPECT_TRUE(p.valid);
    EXPECT_FALSE(p.targetECUDefinedByCsr);
    EXPECT_FALSE(p.targetVINDefinedByCsr);
    EXPECT_FALSE(p.services);
    EnhanceRightsPermissionEntity e;
    EXPECT_FALSE(e.targetVinDefinedByCsr || e.targetEcuDefinedByCsr || e.targetEcuPubKeyDefinedByCsr);
    p.targetECU = TextList{"E1", "E2"};
    // The entry is held through a shared pointer, yet the text form must show its contents, not an
    // address.
    p.services = std::vector<EnhanceRightsPermissionPtr>{std::make_shared<EnhanceRightsPermissionEntity>()};
    EXPECT_EQ(
        p.toString(),
        "PermissionEntity(enrollmentId=null, validCAs=null, targetECU=[E1, E2], targetVIN=null, "
        "renewal=null, "
        "pkiRole=null, userRole=null, requester=null, assignee=null, assigner=null, lifetime=null, "
        "review=null, "
        "uniqueECUID=null, specialECU=null, services=[EnhanceRightsPermissionEntity(enrollmentId=null, "
        "targetECU=null, targetVIN=null, serviceIds=null, renewal=null, lifeTime=null, targetECUPubKey=null, "
        "targetVinDefinedByCsr=false, targetEcuDefinedByCsr=false, targetEcuPubKeyDefinedByCsr=false)], "
        "valid=true, targetECUDefinedByCsr=false, targetVINDefinedByCsr=false)");
}

TEST(PermissionEntityTest, EnhancedRightsEqualityIsByValue) {
    auto make = [](TextList services) {
        EnhanceRightsPermissionEntity e(std::string("enr"), TextList{"E"}, std::nullopt, std::move(services),
                                        std::nullopt, std::string("P1Y"), std::nullopt, false, true, false);
        return e;
    };
    auto a = make({"0x10", "0x20"});
    auto b = make({"0x10", "0x20"});
    // The entities get different ids to show that equality and hash depend on the values alone, so
    // a saved row can equal a new object.
    a.setEntityId(std::string("one"));
    b.setEntityId(std::string("two"));
    EXPECT_TRUE(a.equals(&b));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    // The order of the services matters: the same two entries swapped make a different permission.
    auto reordered = make({"0x20", "0x10"});
    EXPECT_FALSE(a.equals(&reordered));
    EnhanceRightsPermissionEntity absentList(std::string("enr"), TextList{"E"}, std::nullopt, std::nullopt,
                                             std::nullopt, std::string("P1Y"), std::nullopt, false, true,
                                             false);
    EXPECT_FALSE(a.equals(&absentList));
    PermissionEntity other;
    // Comparing with another entity class must give false, not fail.
    EXPECT_FALSE(a.equals(&other));
}

TEST(PermissionEntityTest, TextListColumnForm) {
    for (const TextList& list :
         {TextList{}, TextList{""}, TextList{"0x10", "Überlänge", std::string(300, 'x')}}) {
        EXPECT_EQ(text_list::decode(text_list::encode(list)), list);
    }
    Bytes stored = text_list::encode({"abc"});
    // Cutting off the last byte leaves a text shorter than announced; decoding must throw instead
    // of returning a part of the list.
    stored.pop_back();
    EXPECT_THROW(text_list::decode(stored), std::invalid_argument);
    EXPECT_THROW(text_list::decode({0xFF, 0xFF, 0xFF, 0xFF}), std::invalid_argument);
    EXPECT_THROW(text_list::decode({0x00}), std::invalid_argument);
    Bytes trailing = text_list::encode({"a"});
    // One byte after a complete list is also an error, so decode has to consume its input exactly.
    trailing.push_back(0);
    EXPECT_THROW(text_list::decode(trailing), std::invalid_argument);
}

TEST(ManifestDataEntityTest, EqualityComparesTheCertificateByIdentity) {
    auto certificate = std::make_shared<MervaneCertificate>();
    // Both certificates are default-constructed and therefore alike, so only the identity of the
    // object can make the entities differ.
    auto sameRowOtherObject = std::make_shared<MervaneCertificate>();
    ManifestDataEntity a(certificate, std::string("h"), std::string("s"), std::string("e"));
    ManifestDataEntity b(certificate, std::string("h"), std::string("s"), std::string("e"));
    ManifestDataEntity c(sameRowOtherObject, std::string("h"), std::string("s"), std::string("e"));
    EXPECT_TRUE(a.equals(&b));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_FALSE(a.equals(&c));
    // A search limited to position 0 returns 0 only if the text starts with this prefix; the rest
    // of the output is left unchecked.
    EXPECT_EQ(a.toString().rfind("ManifestDataEntity(certificateId=AbstractEntity(entityId=null", 0), 0u);
}

}  // namespace
}  // namespace mervane::certificates::entity
