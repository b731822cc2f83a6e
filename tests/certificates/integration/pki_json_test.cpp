/*
 * Pins down how the PKI records travel as JSON and how they appear as text. Records are written,
 * read back and written again, and the texts are compared exactly, so a changed member name, order
 * or null shows up at once. Other tests feed in bodies with unknown, missing, null or wrongly
 * typed members and check whether the reader skips them, leaves a field absent or refuses the body
 * with a precise message. The rest covers dates, the text forms, the comparison of manifest
 * records, the parsing of PKI error texts and the fit with the permissions validator.
 */
#include "certificates/integration/pki_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "certificates/control/validation/permissions_validator.hpp"
#include "certificates/entity/request_records.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::integration {
namespace {

using nlohmann::json;

// Writes the record, compares the JSON text exactly (member order and nulls), reads it back and
// writes it again: a round trip keeps every member.
template <class Record>
void roundTrip(const Record& record, const std::string& expected, const char* why) {
    // dump() without arguments adds no blanks or line breaks, so the expected texts are compact.
    const std::string written = pki_json::write(record).dump();
    EXPECT_EQ(written, expected) << why;
    // json::parse gives an object with sorted keys. The order in the second text therefore comes
    // from the record's own writer and not from the text just parsed. Comparing texts also spares
    // the records an equality operator, but a member that is never written can get lost here
    // unnoticed.
    const Record back = pki_json::read<Record>(json::parse(written));
    EXPECT_EQ(pki_json::write(back).dump(), expected) << why << " (read back)";
}

// Shortens the dates below: the number is milliseconds since 1970, the same unit the JSON uses.
entity::DateTime millis(std::int64_t value) { return db::fromMillis(value); }

TEST(PkiJsonTest, MembersOrderAndNullsOfEveryRecord) {
    // The certificate type is the fourth argument, but it is not among the members that are sent.
    // Neither are the two fields set next, which are filled so that a writer that let them slip
    // through would fail the comparison.
    PKICertificateRequest request(std::nullopt, std::string("CSR"), std::string("CA1"),
                                  std::string("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE"));
    request.internalCSRId = "id-1";
    request.notBasedOnPermission = true;
    roundTrip(request, R"({"enrollmentId":null,"csr":"CSR","caIdentifier":"CA1"})",
              "only the three sent members; the local ones never travel");

    PKIEnhancedCertificateRequest enhanced(std::string("E1"), std::string("CSR"), std::string("CA1"),
                                           std::string("ENHANCED_RIGHTS_CERTIFICATE"), std::string("HOLDER"));
    // The record is passed as its base type on purpose. Writing has to look at the actual object,
    // otherwise code holding a plain request would silently send an enhanced one without its
    // holder certificate.
    EXPECT_EQ(pki_json::write(static_cast<const PKICertificateRequest&>(enhanced)).dump(),
              R"({"enrollmentId":"E1","csr":"CSR","caIdentifier":"CA1","holderCertificate":"HOLDER"})")
        << "the enhanced form written through its base adds the holder last";
    roundTrip(enhanced,
              R"({"enrollmentId":"E1","csr":"CSR","caIdentifier":"CA1","holderCertificate":"HOLDER"})",
              "enhanced request");

    roundTrip(
        NonVsmCertificateRequest{std::string("CA"), std::string("SKI"), std::string("ECU 1"), {"U1", "U2"}},
        R"({"caId":"CA","ski":"SKI","cn":"ECU 1","ecuUniqueIds":["U1","U2"]})", "non-VSM request");
    // An absent value is written as null here rather than left out, so the member is present in
    // both cases.
    roundTrip(VsmCertificateRequest{std::string("CA"), std::nullopt, std::string("VIN")},
              R"({"caId":"CA","vsmCert":null,"vin":"VIN"})", "VSM request writes null");
    // Sets two members; the part number and the comment come from the initial values of a new
    // record. Reading behaves differently: a body without these members leaves them absent, as a
    // later test shows.
    roundTrip(ETMECURequest{.csr = std::string("CSR"), .aki = std::string("AKI")},
              R"({"csr":"CSR","hardwarePartNumber":"9988776655","aki":"AKI","comment":"Created by Mervane"})",
              "ETM ECU request with its fixed members");
    roundTrip(PkiRRPDetailsHolderRequest{std::string("H")}, R"({"holder":"H"})", "details holder");
    // Two rules meet in one record. The first four members are written even when absent, as null,
    // while the target-ECU holder appears only when it has a value. The next case turns this
    // round, with four nulls and just the holder set.
    roundTrip(
        PkiVSMETMRequest{std::string("H"), std::string("E"), std::nullopt, std::string("V"), std::nullopt},
        R"({"holderCertificateVSM":"H","ECUCertificate":"E","VSMCertificate":null,"vin":"V"})",
        "capitalised members; the target-ECU holder left out when absent");
    roundTrip(PkiVSMETMRequest{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("T")},
              R"({"holderCertificateVSM":null,"ECUCertificate":null,"VSMCertificate":null,"vin":null,)"
              R"("holderCertificateTargetECU":"T"})",
              "the target-ECU holder when present");

    // Only the members set here show up, because this record leaves absent ones out. Its validity
    // verdict is a local matter and does not appear in the text at all. The nested service goes by
    // the same rule, so its object consists of "sid" alone.
    Permission permission;
    permission.enrollmentId = "E1";
    permission.validCAs = std::vector<std::string>{"CA1"};
    permission.pkiRole = "0x03";
    permission.validity = millis(1700000000000);
    EnhancedRightsPermission service;
    service.serviceIds = std::vector<std::string>{"0x31", "32"};
    permission.services = std::vector<EnhancedRightsPermission>{service};
    permission.specifiedByCSR = std::vector<std::string>{"targetVIN"};
    roundTrip(permission,
              R"({"enrollmentId":"E1","validCAs":["CA1"],"pkiRole":"0x03","validity":1700000000000,)"
              R"("services":[{"sid":["0x31","32"]}],"specifiedByCSR":["targetVIN"]})",
              "permission leaves nulls out, dates as milliseconds, service ids as sid");

    // The values are given in the order of the fields. Three of them change their name on the way
    // out: the subject key identifier becomes "ski", the authority key identifier "aki" and the
    // PKI state "state". The absent fourth value is still written as null.
    roundTrip(BackendIdentifier{std::string("S"), std::string("A"), std::string("ZK1"), std::nullopt,
                                std::string("SUB_CA"), std::string("active"), std::string("L")},
              R"({"ski":"S","aki":"A","zkNo":"ZK1","ecuPackageTs":null,"type":"SUB_CA","state":"active",)"
              R"("linkCertTs":"L"})",
              "identifier members ski, aki, state");
    roundTrip(NonVsmIdentifier{std::string("S"), std::string("ECU"), std::vector<std::string>{"U1"}},
              R"({"ski":"S","cn":"ECU","ecuUniqueIds":["U1"]})", "non-VSM identifier");
    roundTrip(PKICertificateResponse{std::string("C")}, R"({"certificate":"C"})", "certificate answer");
    roundTrip(PKIEcuCertificateResponse{std::string("C")}, R"({"ecuCert":"C"})", "ECU answer");
    roundTrip(PKILinkCertificateResponse{std::nullopt}, R"({"linkCert":null})", "link answer");
    roundTrip(ETMECUResponse{std::string("1"), std::string("C")}, R"({"id":"1","certificate":"C"})",
              "ETM answer");
    // The first value is the certificate for the target ECU, the second the one for the VSM.
    // Swapping them would compile, since both are optional texts.
    roundTrip(PkiETMResponse{std::nullopt, std::string("V")}, R"({"secOcCertForVSM":"V"})",
              "ETM SecOC answer leaves the absent target-ECU certificate out");

    // Three of the many members are set, so the text mostly shows what an untouched record writes:
    // null for the optional ones and false for "visible", which is a plain truth value and cannot
    // be absent. A date of 5 ms is written as the bare number 5.
    CertificateETMRootReplacementPackageResult package;
    package.id = "P1";
    package.active = true;
    package.created = millis(5);
    roundTrip(
        package,
        R"({"errorMessage":null,"id":"P1","active":true,"created":5,"lastUpdated":null,"sourceEtmRoot":null,)"
        R"("visible":false,"ehrProfileId":null,"targetEtmRoot":null,"name":null,"description":null,)"
        R"("sourceEtmRootSki":null,"targetEtmRootSki":null,"newEtmIntermediateSki":null,)"
        R"("rootReplacementPublicKey":null,"kavroSigningBackendSki":null,"asnrOfEtmTargetRoot":null,)"
        R"("targetEtmRootSignature":null})",
        "catalogue entry: the base record's errorMessage first");
    entity::RootReplacementPackageDetailsResult details;
    details.ehrCert = "EHR";
    roundTrip(details,
              R"({"errorMessage":null,"ehrCert":"EHR","targetEtmRootCert":null,"targetEtmRootCertSig":null,)"
              R"("kavroRrpSignature":null,"rootReplacementPublicKey":null})",
              "package details");

    // The status code is a plain number in this record; without a value it would be written as 0
    // and not as null.
    roundTrip(SecOCISErrorResponse{std::string(SecOCISErrorResponse::MESSAGE), std::string("m"), std::nullopt,
                                   409, std::string("c")},
              R"({"message":"Could not get SecOC Certificate from PKI","pkiMessage":"m","pkiCode":null,)"
              R"("pkiStatusCode":409,"pkiCorrelationId":"c"})",
              "SecOC-IS error answer");
    roundTrip(SecOCISManifest{std::string("M")}, R"({"manifest":"M"})", "manifest");
    roundTrip(SecOCISManifestImportRequest{std::string("M"), std::string("S"), std::string("C")},
              R"({"manifest":"M","signature":"S","certificate":"C"})", "manifest import request");
    roundTrip(SecOCISManifestImport{std::string("H"), std::string("S"), std::string("C")},
              R"({"hash":"H","signature":"S","certificate":"C"})", "manifest import");
    roundTrip(SecOCISManifestImportResult{std::string("H"), std::nullopt, std::nullopt, true, std::nullopt},
              R"({"hash":"H","signature":null,"certificate":null,"success":true,"errorMessage":null})",
              "manifest import result");
}

// Which answer records skip members they do not know and which refuse them.
TEST(PkiJsonTest, UnknownMembersAreSkippedOrRefusedPerRecord) {
    // The read is wrapped in a function because every record is a type of its own; this lets one
    // loop treat them all alike.
    struct Case {
        const char* why;
        std::function<void(const json&)> read;
        bool skips;
    };
    const Case cases[] = {
        {"Permission", [](const json& j) { pki_json::read<Permission>(j); }, true},
        {"EnhancedRightsPermission", [](const json& j) { pki_json::read<EnhancedRightsPermission>(j); },
         true},
        {"BackendIdentifier", [](const json& j) { pki_json::read<BackendIdentifier>(j); }, true},
        {"PKICertificateRequest", [](const json& j) { pki_json::read<PKICertificateRequest>(j); }, true},
        {"PKICertificateResponse", [](const json& j) { pki_json::read<PKICertificateResponse>(j); }, true},
        {"PKIEcuCertificateResponse", [](const json& j) { pki_json::read<PKIEcuCertificateResponse>(j); },
         true},
        {"PKILinkCertificateResponse", [](const json& j) { pki_json::read<PKILinkCertificateResponse>(j); },
         true},
        {"NonVsmIdentifier", [](const json& j) { pki_json::read<NonVsmIdentifier>(j); }, false},
        {"ETMECUResponse", [](const json& j) { pki_json::read<ETMECUResponse>(j); }, false},
        {"PkiETMResponse", [](const json& j) { pki_json::read<PkiETMResponse>(j); }, false},
        {"CertificateETMRootReplacementPackageResult",
         [](const json& j) { pki_json::read<CertificateETMRootReplacementPackageResult>(j); }, false},
        {"RootReplacementPackageDetailsResult",
         [](const json& j) { pki_json::read<entity::RootReplacementPackageDetailsResult>(j); }, false},
    };
    // No record in the table has a member of this name, so the outcome depends on nothing but the
    // record's rule for unknown members.
    const json unknown = {{"somethingNew", 1}};
    for (const auto& c : cases) {
        if (c.skips)
            EXPECT_NO_THROW(c.read(unknown)) << c.why;
        else
            EXPECT_THROW(c.read(unknown), RecordReadException) << c.why;
        // No member is mandatory in these records: even an empty object is accepted. Code that
        // uses a record must therefore check the fields it needs. Being lenient about unknown
        // members does not extend to the outer form, since an array is refused by every record in
        // the table.
        EXPECT_NO_THROW(c.read(json::object())) << c.why << ": missing members stay absent";
        EXPECT_THROW(c.read(json::array()), RecordReadException) << c.why << ": not an object";
    }
}

TEST(PkiJsonTest, RenamedMembersTakeTheBackendsNames) {
    // The body carries the backend's names and the field names of the C++ record side by side. The
    // latter are merely unknown members to the reader, so "X" and "Y" must not end up in the
    // record, whichever is read first.
    const auto identifier = pki_json::read<BackendIdentifier>(json{
        {"ski", "S"}, {"aki", "A"}, {"state", "active"}, {"subjectKeyIdentifier", "X"}, {"pkiState", "Y"}});
    EXPECT_EQ(identifier.subjectKeyIdentifier, "S");
    EXPECT_EQ(identifier.authorityKeyIdentifier, "A");
    EXPECT_EQ(identifier.pkiState, "active");

    // The same check one level down: "99" under the field's own name is ignored and "0x31" under
    // "sid" is taken. The extra members show that the nested record skips unknown names as its
    // parent does.
    const auto permission = pki_json::read<Permission>(json::parse(
        R"({"services":[{"sid":["0x31"],"serviceIds":["99"],"extra":true}],"valid":false,"unknown":{}})"));
    EXPECT_EQ(permission.services->at(0).serviceIds, (std::vector<std::string>{"0x31"}));
    // "valid" is never read: a new permission is valid until the validator says otherwise.
    EXPECT_TRUE(permission.isValid());
    // The nested permission has its own verdict, which also starts as valid.
    EXPECT_TRUE(permission.services->at(0).isValid());

    // This record finds its members without regard to letter case, as the two oddly written names
    // show. Other strict records do not: a later case refuses "Id" where "id" is meant.
    const auto etm =
        pki_json::read<PkiETMResponse>(json{{"SECOCCERTFORvsm", "V"}, {"secoccertfortargetecu", "T"}});
    EXPECT_EQ(etm.secOcCertForVSM, "V");
    EXPECT_EQ(etm.secOcCertForTargetECU, "T");
}

TEST(PkiJsonTest, WrongJsonTypesFail) {
    const char* bad[] = {
        R"({"enrollmentId":5})",               // a number for a text
        R"({"validCAs":"CA1"})",               // a text for a list
        R"({"targetECU":[1]})",                // a number inside a list of texts
        R"({"services":{"sid":[]}})",          // an object for a list of records
        R"({"services":[{"targetVIN":{}}]})",  // deep inside a nested record
        R"({"validity":true})",                // a truth value for a date
        R"({"validity":"yesterday"})",         // a text that is no date
    };
    // Each text holds exactly one misfit, so no case can pass because of another error in it.
    // Nothing is converted to make a value fit.
    for (const char* text : bad)
        EXPECT_THROW(pki_json::read<Permission>(json::parse(text)), RecordReadException) << text;
    // The text "true" is not taken for the truth value.
    EXPECT_THROW(pki_json::read<CertificateETMRootReplacementPackageResult>(json{{"active", "true"}}),
                 RecordReadException);
    // One bad element spoils the whole list; there is no partial result. An object in place of the
    // array is refused as well, even when it is empty.
    EXPECT_THROW(pki_json::readList<std::string>(json::parse(R"(["a", 1])")), RecordReadException);
    EXPECT_THROW(pki_json::readList<BackendIdentifier>(json::object()), RecordReadException);
}

// The refusal of a body that does not fit names the record and the member, as the Dravik route
// logs it; the first misfit in the record's member order wins, an unknown member counts only
// when every member fits.
template <class Record>
std::string refusalOf(const char* text) {
    // Catches the reader's refusal alone. A body that is not JSON at all raises the parser's own
    // exception, which escapes and fails the test, so a slip in a test body cannot pass for a
    // refusal.
    try {
        pki_json::read<Record>(json::parse(text));
    } catch (const RecordReadException& e) {
        return e.what();
    }
    // A marker for an accepted body. It matches no expected message, so a missing refusal shows up
    // as a readable difference.
    return "(read)";
}

// The order of checks matters for the message. With "enrollmentId":1 and "validCAs":2 the first
// member of the record is named. With "aaa":1 and "ski":5 the misfit of "ski" is reported,
// although "aaa" is unknown and comes first in the body. Someone who adds or reorders members of a
// record can change which error is seen.
TEST(PkiJsonTest, RefusalsNameTheRecordAndTheMember) {
    // Each row points to the instance of refusalOf for its record, which works because all
    // instances share one signature.
    struct Case {
        std::string (*refusal)(const char*);
        const char* body;
        const char* expected;
    };
    using Package = CertificateETMRootReplacementPackageResult;
    // Some rows need a second look. Of the unknown "zeta" and "alpha" the latter is named, as the
    // parsed object keeps its keys sorted. An error inside "services" names the nested record
    // without a path to it. 2147483648 and -2147483649 lie one step outside a 32-bit integer and
    // are out of range, while 409.0 fails earlier because it is not an integer in JSON. A misfit
    // in PkiETMResponse is reported in the record's spelling, an unknown member in the spelling of
    // the body.
    const Case cases[] = {
        {refusalOf<Permission>, "[]", "Cannot read Permission: a JSON object is expected"},
        {refusalOf<Permission>, R"({"enrollmentId":5})",
         R"(Cannot read Permission: member "enrollmentId" is not a text)"},
        {refusalOf<Permission>, R"({"validCAs":"CA1"})",
         R"(Cannot read Permission: member "validCAs" is not a list of texts)"},
        {refusalOf<Permission>, R"({"targetECU":["E",null]})",
         R"(Cannot read Permission: member "targetECU" holds an element that is not a text)"},
        {refusalOf<Permission>, R"({"validity":true})",
         R"(Cannot read Permission: member "validity" is not a date)"},
        {refusalOf<Permission>, R"({"services":{}})",
         R"(Cannot read Permission: member "services" is not a list)"},
        {refusalOf<Permission>, R"({"services":[{"targetVIN":{}}]})",
         R"(Cannot read EnhancedRightsPermission: member "targetVIN" is not a list of texts)"},
        {refusalOf<Permission>, R"({"services":[5]})",
         "Cannot read EnhancedRightsPermission: a JSON object is expected"},
        {refusalOf<Permission>, R"({"enrollmentId":1,"validCAs":2})",
         R"(Cannot read Permission: member "enrollmentId" is not a text)"},
        {refusalOf<Package>, R"({"active":"true"})",
         R"(Cannot read CertificateETMRootReplacementPackageResult: member "active" is not a truth value)"},
        {refusalOf<Package>, R"({"created":"soon"})",
         R"(Cannot read CertificateETMRootReplacementPackageResult: member "created" is not a date)"},
        {refusalOf<Package>, R"({"errorMessage":false})",
         R"(Cannot read CertificateETMRootReplacementPackageResult: member "errorMessage" is not a text)"},
        {refusalOf<entity::RootReplacementPackageDetailsResult>, R"({"ehrCert":"E","more":1})",
         R"(Cannot read RootReplacementPackageDetailsResult: unrecognized member "more")"},
        {refusalOf<NonVsmIdentifier>, R"({"zeta":1,"alpha":2})",
         R"(Cannot read NonVsmIdentifier: unrecognized member "alpha")"},
        {refusalOf<NonVsmIdentifier>, R"({"aaa":1,"ski":5})",
         R"(Cannot read NonVsmIdentifier: member "ski" is not a text)"},
        {refusalOf<PkiETMResponse>, R"({"SECOCCERTFORVSM":"V","other":1})",
         R"(Cannot read PkiETMResponse: unrecognized member "other")"},
        {refusalOf<PkiETMResponse>, R"({"secoccertforvsm":5})",
         R"(Cannot read PkiETMResponse: member "secOcCertForVSM" is not a text)"},
        {refusalOf<ETMECUResponse>, R"({"Id":"1"})",
         R"(Cannot read ETMECUResponse: unrecognized member "Id")"},
        {refusalOf<ETMECURequest>, R"({"csr":"C","x":1})",
         R"(Cannot read ETMECURequest: unrecognized member "x")"},
        {refusalOf<PkiVSMETMRequest>, R"({"holderCertificate":"H"})",
         R"(Cannot read PkiVSMETMRequest: unrecognized member "holderCertificate")"},
        {refusalOf<PkiRRPDetailsHolderRequest>, R"({"holder":7})",
         R"(Cannot read PkiRRPDetailsHolderRequest: member "holder" is not a text)"},
        {refusalOf<VsmCertificateRequest>, R"({"vin":"V","vsm":"X"})",
         R"(Cannot read VsmCertificateRequest: unrecognized member "vsm")"},
        {refusalOf<NonVsmCertificateRequest>, R"({"ecuUniqueIds":"U"})",
         R"(Cannot read NonVsmCertificateRequest: member "ecuUniqueIds" is not a list of texts)"},
        {refusalOf<PKICertificateRequest>, R"({"csr":5})",
         R"(Cannot read PKICertificateRequest: member "csr" is not a text)"},
        {refusalOf<PKIEnhancedCertificateRequest>, R"({"holderCertificate":[]})",
         R"(Cannot read PKIEnhancedCertificateRequest: member "holderCertificate" is not a text)"},
        {refusalOf<BackendIdentifier>, R"({"state":{}})",
         R"(Cannot read BackendIdentifier: member "state" is not a text)"},
        {refusalOf<PKICertificateResponse>, R"({"certificate":1})",
         R"(Cannot read PKICertificateResponse: member "certificate" is not a text)"},
        {refusalOf<PKIEcuCertificateResponse>, R"({"ecuCert":1})",
         R"(Cannot read PKIEcuCertificateResponse: member "ecuCert" is not a text)"},
        {refusalOf<PKILinkCertificateResponse>, R"({"linkCert":1})",
         R"(Cannot read PKILinkCertificateResponse: member "linkCert" is not a text)"},
        {refusalOf<SecOCISErrorResponse>, R"({"pkiStatusCode":"409"})",
         R"(Cannot read SecOCISErrorResponse: member "pkiStatusCode" is not a whole number)"},
        {refusalOf<SecOCISErrorResponse>, R"({"pkiStatusCode":409.0})",
         R"(Cannot read SecOCISErrorResponse: member "pkiStatusCode" is not a whole number)"},
        {refusalOf<SecOCISErrorResponse>, R"({"pkiStatusCode":2147483648})",
         R"(Cannot read SecOCISErrorResponse: member "pkiStatusCode" is out of range)"},
        {refusalOf<SecOCISErrorResponse>, R"({"pkiStatusCode":-2147483649})",
         R"(Cannot read SecOCISErrorResponse: member "pkiStatusCode" is out of range)"},
        {refusalOf<SecOCISErrorResponse>, R"({"pkiCode":409})",
         R"(Cannot read SecOCISErrorResponse: member "pkiCode" is not a text)"},
        {refusalOf<SecOCISManifestImport>, R"({"hash":[]})",
         R"(Cannot read SecOCISManifestImport: member "hash" is not a text)"},
        {refusalOf<SecOCISManifestImportResult>, R"({"success":1})",
         R"(Cannot read SecOCISManifestImportResult: member "success" is not a truth value)"},
        // The two bodies of the REST interface are read by the tables the interface document shows.
        {refusalOf<SecOCISManifest>, R"({"manifest":5})",
         R"(Cannot read SecOCISManifest: member "manifest" is not a text)"},
        {refusalOf<SecOCISManifestImportRequest>, "[]",
         "Cannot read SecOCISManifestImportRequest: a JSON object is expected"},
    };
    // The body is printed on failure, since the rows have no description of their own.
    for (const auto& c : cases) EXPECT_EQ(c.refusal(c.body), c.expected) << c.body;

    // Lists are read by another function than single records, so refusalOf does not fit; this
    // version takes any callable and treats the result the same way.
    auto refusal = [](auto&& read) -> std::string {
        try {
            read();
        } catch (const RecordReadException& e) {
            return e.what();
        }
        return "(read)";
    };
    // An element that is not a record has no record name to report, so the message speaks of a
    // text, and it does not tell the position in the list.
    EXPECT_EQ(refusal([] { pki_json::readList<std::string>(json::parse(R"(["a",1])")); }),
              "Cannot read a text: the element is not a JSON string");
    EXPECT_EQ(refusal([] { pki_json::readList<BackendIdentifier>(json::object()); }),
              "A JSON array is expected");
}

// A missing member and a member holding null read alike: the field is absent (false, 0, an
// empty list where the record holds no absent value), also where a new record has a value.
template <class Record>
std::string rewritten(const char* body) {
    // Reading and writing again makes the fields visible: an absent one appears as null, or not at
    // all for records that leave absent members out.
    return pki_json::write(pki_json::read<Record>(json::parse(body))).dump();
}

TEST(PkiJsonTest, MissingOrNullMembersReadAsAbsent) {
    // As in the table of refusals, each row selects a record through a pointer to the matching
    // instance.
    struct Case {
        std::string (*rewritten)(const char*);
        const char* body;
        const char* written;
    };
    // The empty body for ETMECURequest shows that reading clears the initial values: part number
    // and comment become null instead of keeping what a new record has. For Permission the nulls
    // vanish on writing, so "pkiRole" alone remains. -2147483648 is the smallest status that still
    // fits, next to the value refused above. In the last row "SECOCCERTFORVSM" sorts before
    // "secOcCertForVSM", because capital letters come first in ASCII; so "b" wins although "a"
    // stands first in the body.
    const Case cases[] = {
        {rewritten<ETMECURequest>, "{}",
         R"({"csr":null,"hardwarePartNumber":null,"aki":null,"comment":null})"},
        {rewritten<ETMECURequest>, R"({"hardwarePartNumber":null,"comment":null})",
         R"({"csr":null,"hardwarePartNumber":null,"aki":null,"comment":null})"},
        {rewritten<NonVsmCertificateRequest>, R"({"ecuUniqueIds":null})",
         R"({"caId":null,"ski":null,"cn":null,"ecuUniqueIds":[]})"},
        {rewritten<CertificateETMRootReplacementPackageResult>,
         R"({"active":null,"created":null,"name":"N"})",
         R"({"errorMessage":null,"id":null,"active":false,"created":null,"lastUpdated":null,)"
         R"("sourceEtmRoot":null,"visible":false,"ehrProfileId":null,"targetEtmRoot":null,"name":"N",)"
         R"("description":null,"sourceEtmRootSki":null,"targetEtmRootSki":null,"newEtmIntermediateSki":null,)"
         R"("rootReplacementPublicKey":null,"kavroSigningBackendSki":null,"asnrOfEtmTargetRoot":null,)"
         R"("targetEtmRootSignature":null})"},
        {rewritten<Permission>, R"({"enrollmentId":null,"services":null,"validity":null,"pkiRole":"3"})",
         R"({"pkiRole":"3"})"},
        {rewritten<SecOCISErrorResponse>, R"({"pkiStatusCode":null,"message":null})",
         R"({"message":null,"pkiMessage":null,"pkiCode":null,"pkiStatusCode":0,"pkiCorrelationId":null})"},
        {rewritten<SecOCISErrorResponse>, R"({"pkiStatusCode":-2147483648})",
         R"({"message":null,"pkiMessage":null,"pkiCode":null,"pkiStatusCode":-2147483648,"pkiCorrelationId":null})"},
        {rewritten<SecOCISManifestImportResult>, R"({"success":null,"extra":[1]})",
         R"({"hash":null,"signature":null,"certificate":null,"success":false,"errorMessage":null})"},
        {rewritten<BackendIdentifier>, R"({"ski":"S","zkNo":null,"extra":{"deep":[1]}})",
         R"({"ski":"S","aki":null,"zkNo":null,"ecuPackageTs":null,"type":null,"state":null,"linkCertTs":null})"},
        {rewritten<PkiETMResponse>, R"({"secoccertforvsm":"V","SECOCCERTFORTARGETECU":"T"})",
         R"({"secOcCertForTargetECU":"T","secOcCertForVSM":"V"})"},
        {rewritten<PkiETMResponse>, R"({"secOcCertForVSM":null})", R"({"secOcCertForVSM":null})"},
        // Of two names that differ in case only, the first in the object's (sorted) order.
        {rewritten<PkiETMResponse>, R"({"secOcCertForVSM":"a","SECOCCERTFORVSM":"b"})",
         R"({"secOcCertForVSM":"b"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewritten(c.body), c.written) << c.body;
}

// Covers the two notations a date may have, a count of milliseconds or an ISO 8601 text. Anything
// else gives an empty result instead of an exception; turning that into a refusal is left to the
// record reader.
TEST(PkiJsonTest, DatesFromMillisecondsOrIso8601) {
    struct Case {
        json value;
        std::optional<std::int64_t> millis;
        const char* why;
    };
    // Most rows describe one instant, 1700000000 s, which is 22:13:20 UTC on 14 November 2023. At
    // an offset of +01:00 the clock shows 23:13:20, so an hour is taken off. Without seconds the
    // value is 20000 ms lower. The date alone is 80000 s lower, the time passed since midnight. A
    // fraction of .1234567 is cut to 123 ms. The impossible day and hour are refused and not
    // carried over into the next month or day.
    const Case cases[] = {
        {1700000000123, 1700000000123, "milliseconds"},
        {"1700000000123", 1700000000123, "milliseconds as text"},
        {-5, -5, "before 1970"},
        {"2023-11-14T22:13:20Z", 1700000000000, "UTC"},
        {"2023-11-14T22:13:20.123Z", 1700000000123, "with a fraction"},
        {"2023-11-14T22:13:20.1234567Z", 1700000000123, "a longer fraction is cut to milliseconds"},
        {"2023-11-14T23:13:20+01:00", 1700000000000, "an offset"},
        {"2023-11-14T23:13:20+0100", 1700000000000, "an offset without colon"},
        {"2023-11-14T22:13:20", 1700000000000, "no zone is UTC"},
        {"2023-11-14T22:13", 1699999980000, "without seconds"},
        {"2023-11-14", 1699920000000, "a date alone is midnight UTC"},
        {"2023-02-30T00:00:00Z", std::nullopt, "no such day"},
        {"2023-11-14T24:00:00Z", std::nullopt, "no such hour"},
        {"2023-11-14T22:13:20Zx", std::nullopt, "trailing text"},
        {"", std::nullopt, "empty"},
        {1.5, std::nullopt, "a fraction of a millisecond"},
    };
    for (const auto& c : cases) {
        const auto date = pki_json::readDate(c.value);
        // A row without a number expects a refusal. It must leave the loop body here, because
        // there is no date to convert.
        if (!c.millis) {
            EXPECT_FALSE(date) << c.why;
            continue;
        }
        // ASSERT rather than EXPECT: the next line dereferences the date, so the test has to stop
        // if there is none.
        ASSERT_TRUE(date) << c.why;
        EXPECT_EQ(db::toMillis(*date), *c.millis) << c.why;
    }
}

// These texts may end up in logs, as the validator test at the end shows for a permission, so the
// differences between the records are pinned down too. The first ones put every value in quotes,
// including the word null for an absent one; others write both bare.
TEST(PkiJsonTest, TextFormsCharacterForCharacter) {
    EXPECT_EQ(BackendIdentifier{}.toString(),
              "BackendIdentifier{subjectKeyIdentifier='null', authorityKeyIdentifier='null', zkNo='null', "
              "ecuPackageTs='null', type='null', pkiState='null', linkCertTs='null'}");
    // Lists are written in brackets with a comma and a blank between the elements, and the
    // elements themselves have no quotes.
    EXPECT_EQ(
        (NonVsmIdentifier{std::string("S"), std::string("C"), std::vector<std::string>{"a", "b"}}.toString()),
        "NonVsmIdentifier{subjectKeyIdentifier='S', subject='C', ecuUniqueIds=[a, b]}");
    PKICertificateRequest request(std::string("E"), std::string("C"), std::string("CA"), std::nullopt);
    EXPECT_EQ(request.toString(),
              "PKICertificateRequest{enrollmentId='E', csr='C', caIdentifier='CA', certificateType='null'}");
    // This constructor takes the request, the CA, the type and the holder but no enrollment id,
    // which is why the id reads null below. The form with five arguments used earlier starts with
    // the enrollment id.
    const PKIEnhancedCertificateRequest enhanced(std::string("C"), std::string("CA"), std::string("T"),
                                                 std::string("H"));
    // Called through the base on purpose: the text must still be that of the enhanced request,
    // with the holder in front, so a log line names the actual kind of request.
    const PKICertificateRequest& asBase = enhanced;
    EXPECT_EQ(asBase.toString(),
              "PKIEnhancedCertificateRequest{holderCertificate='H', csr='C', caIdentifier='CA', "
              "certificateType='T', enrollmentId='null'}");
    EXPECT_EQ(PKICertificateResponse{std::string("X")}.toString(), "PKICertificateResponse{certificate='X'}");
    // This record and the link answer get their text from a free function, not from a member.
    EXPECT_EQ(toString(PKIEcuCertificateResponse{std::string("X")}),
              "PKIEcuCertificateResponse{ecuCert='X'}");
    EXPECT_EQ(toString(PKILinkCertificateResponse{}), "PKILinkCertificateResponse{linkCert='null'}");
    EXPECT_EQ(PkiRRPDetailsHolderRequest{std::string("H")}.toString(),
              "PkiRRPDetailsHolderRequest{holder='H'}");

    // In this record an absent value is a bare null, and the field keeps its C++ name
    // "serviceIds", although the JSON calls it "sid".
    EnhancedRightsPermission service;
    service.serviceIds = std::vector<std::string>{"31"};
    EXPECT_EQ(service.toString(),
              "EnhancedRightsPermission{enrollmentId=null, targetECU=null, targetVIN=null, serviceIds=[31], "
              "renewal=null, lifeTime=null, specifiedByCSR=null, targetECUPubKey=null}");
    Permission permission;
    // An empty list is written as [] and thereby stays distinct from an absent one, which reads
    // null.
    permission.targetVIN = std::vector<std::string>{};
    permission.services = std::vector<EnhancedRightsPermission>{service};
    // The verdict is part of the text form although the JSON never carries it. The nested service
    // shows no verdict of its own.
    permission.setValid(false);
    EXPECT_EQ(permission.toString(),
              "Permission(entityId=null, enrollmentId=null, validCAs=null, targetECU=null, targetVIN=[], "
              "renewal=null, pkiRole=null, userRole=null, requester=null, assignee=null, assigner=null, "
              "validity=null, lifetime=null, review=null, uniqueECUID=null, specialECU=null, "
              "services=[EnhancedRightsPermission{enrollmentId=null, targetECU=null, targetVIN=null, "
              "serviceIds=[31], renewal=null, lifeTime=null, specifiedByCSR=null, targetECUPubKey=null}], "
              "valid=false, createTimestamp=null, updateTimestamp=null, createUser=null, updateUser=null, "
              "specifiedByCSR=null)");

    // Two texts next to each other are easily swapped here: the PKI's message comes before its
    // code, and the status number before the correlation id.
    EXPECT_EQ(
        (SecOCISErrorResponse{std::string("m"), std::nullopt, std::string("c"), 7, std::nullopt}.toString()),
        "SecOCISErrorResponse(message=m, pkiMessage=null, pkiCode=c, pkiStatusCode=7, "
        "pkiCorrelationId=null)");
    EXPECT_EQ(SecOCISManifest{std::string("M")}.toString(), "SecOCISManifest(manifest=M)");
    EXPECT_EQ((SecOCISManifestImport{std::string("H"), std::nullopt, std::string("C")}.toString()),
              "SecOCISManifestImport(hash=H, signature=null, certificate=C)");
    EXPECT_EQ((SecOCISManifestImportRequest{std::string("M"), std::string("S"), std::nullopt}.toString()),
              "SecOCISManifestImportRequest(manifest=M, signature=S, certificate=null)");
    // Of the five values just the outcome and the error appear in the text; hash, signature and
    // certificate are left out, even when they are set.
    EXPECT_EQ((SecOCISManifestImportResult{std::nullopt, std::nullopt, std::nullopt, true, std::string("e")}
                   .toString()),
              "SecOCISManifestImportResult(success=true, errorMessage=e)");
}

TEST(PkiJsonTest, ManifestRecordsCompareByTheirOwnRules) {
    // Two results count as equal although their hash and signature differ, so equality must not be
    // used to tell results of different manifests apart. A differing outcome does make them
    // unequal.
    EXPECT_EQ(
        (SecOCISManifestImportResult{std::string("h1"), std::nullopt, std::nullopt, true, std::string("ok")}),
        (SecOCISManifestImportResult{std::string("h2"), std::string("s"), std::nullopt, true,
                                     std::string("ok")}));
    EXPECT_NE((SecOCISManifestImportResult{std::nullopt, std::nullopt, std::nullopt, true, std::nullopt}),
              (SecOCISManifestImportResult{std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}));
    // The import record is stricter than its result: a signature present on one side and absent on
    // the other is enough to make two records differ.
    EXPECT_EQ((SecOCISManifestImport{std::string("h"), std::nullopt, std::string("c")}),
              (SecOCISManifestImport{std::string("h"), std::nullopt, std::string("c")}));
    EXPECT_NE((SecOCISManifestImport{std::string("h"), std::nullopt, std::string("c")}),
              (SecOCISManifestImport{std::string("h"), std::string("s"), std::string("c")}));
}

TEST(PkiJsonTest, ThePkiErrorTextOfARefusedSecOcRequest) {
    // The text in front of the array is skipped, and the details come from the object inside it.
    // The record's own message is a fixed sentence, so what the PKI said is found in pkiMessage.
    // The status is taken from the member, not from the number at the start of the text.
    const auto parsed = SecOCISErrorResponse::parsePkiErrorResponse(
        R"(409 Conflict: [{"message":"Already issued","code":"DUPLICATE","statusCode":409,"correlationId":"c-9"}])");
    EXPECT_EQ(parsed.message, "Could not get SecOC Certificate from PKI");
    EXPECT_EQ(parsed.pkiMessage, "Already issued");
    EXPECT_EQ(parsed.pkiCode, "DUPLICATE");
    EXPECT_EQ(parsed.pkiStatusCode, 409);
    EXPECT_EQ(parsed.pkiCorrelationId, "c-9");

    // Parsing is lenient here, unlike the strict record reader: the number 7 becomes the text "7"
    // and the text "412" the number 412. A null message turns into four letters, so checking that
    // pkiMessage is present does not rule out a null from the PKI.
    const auto texts = SecOCISErrorResponse::parsePkiErrorResponse(
        R"(x: [{"message":null,"code":7,"statusCode":"412","correlationId":"c"}])");
    EXPECT_EQ(texts.pkiMessage, "null") << "JSON null reads as the text null";
    EXPECT_EQ(texts.pkiCode, "7");
    EXPECT_EQ(texts.pkiStatusCode, 412) << "a number in a text is converted";
    // All three lie outside a 32-bit integer: -3e9 is below -2147483648, and 99999999999 is above
    // 2147483647 even when it comes as a text. They give 0, the same value as a missing status,
    // instead of a wrapped number.
    for (const char* beyond : {R"(x: [{"statusCode":1e300}])", R"(x: [{"statusCode":-3e9}])",
                               R"(x: [{"statusCode":"99999999999"}])"})
        EXPECT_EQ(SecOCISErrorResponse::parsePkiErrorResponse(beyond).pkiStatusCode, 0)
            << beyond << ": no integer status";
    // The fraction is cut off; rounding would give 410.
    EXPECT_EQ(SecOCISErrorResponse::parsePkiErrorResponse(R"(x: [{"statusCode":409.7}])").pkiStatusCode, 409);

    // Text without the expected array is not an error. A lone object, an empty array, a bare
    // number and a missing separator all leave the details absent and the status at 0, so a caller
    // still gets a usable record.
    for (const char* other : {R"(x: {"message":"m"})", "x: []", "x: 17", "no separator"}) {
        const auto none = SecOCISErrorResponse::parsePkiErrorResponse(other);
        EXPECT_EQ(none.message, "Could not get SecOC Certificate from PKI") << other;
        EXPECT_FALSE(none.pkiMessage) << other;
        EXPECT_FALSE(none.pkiCode) << other;
        EXPECT_EQ(none.pkiStatusCode, 0) << other;
    }
    // An array that starts but does not parse does raise an error, and it arrives as the
    // application's own exception type rather than that of the JSON library.
    EXPECT_THROW(SecOCISErrorResponse::parsePkiErrorResponse("x: [not json"),
                 common::control::KAVROException);
    // Compare 1e300 above: that still fits a double, so the JSON parses and merely the status is
    // dropped. 1e999 fits no double, so the parser rejects the whole text.
    EXPECT_THROW(SecOCISErrorResponse::parsePkiErrorResponse(R"(x: [{"statusCode":1e999}])"),
                 common::control::KAVROException)
        << "a number beyond any range is malformed too";
}

// The permissions validator reads the record through its members and sets its verdict.
TEST(PkiJsonTest, PermissionFitsThePermissionsValidator) {
    mervane::testing::RecordingLogger logger;
    common::control::MetadataManager messages;
    // The roles are in the hexadecimal form the backend may send, and the renewal is an ISO 8601
    // duration of 30 days.
    auto permission = pki_json::read<Permission>(
        json::parse(R"({"enrollmentId":"E1","pkiRole":"0x03","userRole":"0x05","renewal":"P30D"})"));
    // The verdict is both returned and stored in the record, and the two must agree. As a
    // permission read from JSON already starts as valid, this half alone would not show that
    // anything is stored; the failing half below does.
    EXPECT_TRUE(control::validation::permission::validate(permission, logger, messages));
    EXPECT_TRUE(permission.isValid());
    // The same record is validated again after one change, so the refusal can be traced to the
    // role, and the earlier positive verdict has to be overwritten.
    permission.pkiRole = "not a role";
    EXPECT_FALSE(control::validation::permission::validate(permission, logger, messages));
    EXPECT_FALSE(permission.isValid());
    // One entry after two validations means that the successful one logged nothing under this
    // code. The ASSERT also protects the access to the first entry in the next check, which looks
    // for the permission's text form in the message.
    ASSERT_EQ(logger.withCode("000317X").size(), 1u);
    EXPECT_NE(logger.withCode("000317X")[0].message.find("Permission(entityId=null, enrollmentId=E1"),
              std::string::npos);
}

}  // namespace
}  // namespace mervane::certificates::integration
