/*
 * Checks the JSON forms of certificates, folder nodes, list summaries and permissions. The
 * certificate tests start from one well-filled record built by a helper, write it with toJson for
 * a chosen view, and compare either the exact set of top-level names or selected values. The name
 * sets are grouped by the views that share them, so an expected view is a union of groups. Two
 * tests compare a second writer, appendJson, byte for byte with the dump of toJson, so a change to
 * one writer has to be matched in the other.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_results.hpp"
#include "certificates/entity/permission_entity.hpp"
#include "certificates/entity/virtual_certificate.hpp"
#include "common/control/json_members.hpp"

namespace mervane::certificates::entity {
namespace {

using Json = nlohmann::json;
using Keys = std::set<std::string>;

// Looks at top-level names only; names inside nested objects or arrays are not collected. The
// result is a sorted set, so comparisons made with it say nothing about the order in which members
// are written. A JSON null gives an empty set.
Keys keysOf(const Json& json) {
    Keys keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.insert(it.key());
    return keys;
}

// A name listed in two groups collapses into one entry, so an overlap between the groups below
// would go unnoticed.
Keys unite(std::initializer_list<Keys> parts) {
    Keys out;
    for (const auto& p : parts) out.insert(p.begin(), p.end());
    return out;
}

// Ten names expected in all four views. Together with the two computed names they make up the
// whole of SelectionEnhancedRightsView.
const Keys kEveryView{
    "id",        "issuer",    "baseCertificateID",        "services",     "targetSubjectKeyIdentifier",
    "targetVIN", "targetECU", "optimisticLockingVersion", "enrollmentId", "targetPublicKey"};
// Seven names shared by Management, Detail and SelectionView; SelectionEnhancedRightsView must not
// contain them.
const Keys kSelection{"subject", "serialNo", "uniqueECUID", "specialECU", "subjectKeyIdentifier",
                      "nonce",   "userRole"};
// Twenty names that both selection views leave out. A name is expected even when its value is
// unset: fullCertificate sets no linkCertTs, yet the member has to be written.
const Keys kManagementDetail{"signature",
                             "subjectPublicKey",
                             "issuerSerialNumber",
                             "authorityKeyIdentifier",
                             "type",
                             "state",
                             "pkiState",
                             "validFrom",
                             "validTo",
                             "hasChildren",
                             "parentId",
                             "validityStrengthColor",
                             "zkNo",
                             "ecuPackageTs",
                             "linkCertTs",
                             "pkirole",
                             "secOCISCert",
                             "activeForTesting",
                             "status",
                             "pkiKnown"};
// The two texts at the end are the display forms of key usage and basic constraints. The raw
// forms, keyUsage and basicConstraints, must stay out of the JSON altogether.
const Keys kDetailOnly{"version", "algorithmIdentifier", "prodQualifier", "keyUsageText",
                       "basicConstraintsText"};
// Expected in both selection views even when toJson gets no describer, in which case description
// is null.
const Keys kSelectionComputed{"description", "validToDateTime"};

// Returns a new record at each call, but with the same entity id "id-1", so a parent and a child
// made here cannot be told apart by id. Some values that must stay hidden, such as pkcs10,
// keyUsage and createUser, are filled on purpose: a leak shows up only if there is something to
// leak.
std::shared_ptr<MervaneCertificate> fullCertificate() {
    auto c = std::make_shared<MervaneCertificate>();
    c->setEntityId(std::string("id-1"));
    c->x509.subject = std::string("CN=Subject");
    c->x509.issuer = std::string("CN=Issuer");
    c->x509.serialNo = std::string("01");
    c->x509.signature = std::string("AA-BB");
    c->x509.version = std::string("3");
    c->extensions.uniqueECUID = std::string("U1");
    c->extensions.specialECU = std::string("1");
    c->x509.subjectPublicKey = std::string("PK");
    c->x509.baseCertificateID = std::string("");
    // The trailing blank is deliberate: the JSON is expected to carry the trimmed text "0A-0B".
    c->x509.storedSubjectKeyIdentifier = std::string("0A-0B ");
    c->x509.keyUsage = std::vector<bool>{true};
    c->x509.basicConstraints = std::string("-1");
    c->store.issuerSerialNumber = std::string("02");
    c->x509.storedAuthorityKeyIdentifier = std::string("0C-0D");
    c->extensions.services = std::string("0x10");
    c->extensions.nonce = std::string("01-02");
    c->x509.algorithmIdentifier = std::string("1.3.101.112");
    c->extensions.prodQualifier = std::string("1");
    c->extensions.targetSubjectKeyIdentifier = std::string("");
    // Type ECU_CERTIFICATE together with specialECU "1" makes this a VSM ECU, which decides how
    // ecuPackageTs is computed. As no creation time is set, that member comes out as null.
    c->store.storedType = CertificateType::ECU_CERTIFICATE;
    c->extensions.targetVIN = std::string("VIN");
    c->extensions.userRole = std::string("Supplier");
    c->extensions.targetECU = std::string("ECU1");
    c->store.pkcs10 = std::string("secret-csr");
    c->store.storedState = CertificateState::ISSUED;
    c->store.pkiState = CertificatePKIState::ACTIVE;
    c->x509.validFrom = DateTime{std::chrono::milliseconds{1'700'000'000'000}};
    // The 123 milliseconds at the end let the tests see whether fractions of a second survive
    // formatting.
    c->x509.validTo = DateTime{std::chrono::milliseconds{1'800'000'000'123}};
    c->store.optimisticLockingVersion = 4;
    c->store.enrollmentId = std::string("enr");
    c->extensions.targetPublicKey = std::string("0A0B");
    c->workstation.storedStatus = std::string("1");
    c->workstation.pkiKnown = true;
    c->display.validityStrengthColor = std::string("green");
    c->setCreateUser(std::string("creator"));
    return c;
}

// Set equality catches a missing name as well as an extra one, so a member added to toJson must
// also be added to one of the groups. The expected sizes are 10 + 7 + 20 = 37 names for
// Management, 42 for Detail with its five extra ones, 10 + 7 + 2 = 19 for SelectionView and 10 + 2
// = 12 for SelectionEnhancedRightsView.
TEST(CertificateJsonTest, EachViewWritesExactlyItsMembers) {
    const auto c = fullCertificate();
    EXPECT_EQ(keysOf(c->toJson(CertificatesView::Management)),
              unite({kEveryView, kSelection, kManagementDetail}));
    EXPECT_EQ(keysOf(c->toJson(CertificatesView::Detail)),
              unite({kEveryView, kSelection, kManagementDetail, kDetailOnly}));
    EXPECT_EQ(keysOf(c->toJson(CertificatesView::SelectionView)),
              unite({kEveryView, kSelection, kSelectionComputed}));
    EXPECT_EQ(keysOf(c->toJson(CertificatesView::SelectionEnhancedRightsView)),
              unite({kEveryView, kSelectionComputed}));
}

// Goes through all four views. The mark forVsmSimulation is in the list because the fixture leaves
// it unset; once set, it does appear in Management, as a later test shows.
TEST(CertificateJsonTest, HiddenPropertiesNeverAppear) {
    const auto c = fullCertificate();
    for (auto view : {CertificatesView::Management, CertificatesView::Detail, CertificatesView::SelectionView,
                      CertificatesView::SelectionEnhancedRightsView}) {
        const auto json = c->toJson(view);
        for (const char* hidden :
             {"keyUsage", "basicConstraints", "parent", "children", "pkcs10", "pkcs10Signature",
              "validityStrength", "user", "manifestDataList", "ignoreBeforeTime", "createUser",
              "createTimestamp", "updateUser", "updateTimestamp", "testingType", "certificateData", "renewal",
              "forVsmSimulation"}) {
            EXPECT_FALSE(json.contains(hidden)) << hidden;
        }
    }
}

TEST(CertificateJsonTest, MemberValues) {
    const auto c = fullCertificate();
    // The object is const, and operator[] on a const JSON object requires the name to exist. A
    // comparison with null below therefore means a member that is written with the value null, not
    // one that is left out.
    const auto json = c->toJson(CertificatesView::Detail);
    EXPECT_EQ(json["id"], "id-1");
    EXPECT_EQ(json["type"], "ECU_CERTIFICATE");
    EXPECT_EQ(json["state"], "ISSUED");
    EXPECT_EQ(json["pkiState"], "ACTIVE");
    // Type, state and pkiState are written as enum names, whereas pkirole is the readable text of
    // the same type. The stored status code "1" likewise appears as its label CERTIFICATE.
    EXPECT_EQ(json["pkirole"], "ECU Certificate");
    EXPECT_EQ(json["status"], "CERTIFICATE");
    EXPECT_EQ(json["subjectKeyIdentifier"], "0A-0B");
    EXPECT_EQ(json["keyUsageText"], Json(nullptr));  // transients not initialised yet
    // 1'800'000'000'123 milliseconds after the epoch, written in UTC with three digits of
    // fraction.
    EXPECT_EQ(json["validTo"], "2027-01-15T08:00:00.123Z");
    EXPECT_EQ(json["zkNo"], "");
    EXPECT_EQ(json["ecuPackageTs"], Json(nullptr));  // a VSM ECU without creation time
    EXPECT_EQ(json["targetSubjectKeyIdentifier"], "");
    EXPECT_EQ(json["optimisticLockingVersion"], 4);
    EXPECT_EQ(json["secOCISCert"], false);
    EXPECT_EQ(json["pkiKnown"], true);
    EXPECT_EQ(json["hasChildren"], false);

    // A record with nothing set shows which members fall back to null and which to an empty text:
    // subject is null, pkirole is "" because there is no type, and pkiKnown stays null as its
    // third state beside true and false.
    MervaneCertificate bare;
    const auto empty = bare.toJson(CertificatesView::Management);
    EXPECT_EQ(empty["subject"], Json(nullptr));
    EXPECT_EQ(empty["pkirole"], "");
    EXPECT_EQ(empty["pkiKnown"], Json(nullptr));
}

TEST(CertificateJsonTest, VsmSimulationMarkOnlyInManagementAndOnlyWhenSet) {
    auto c = fullCertificate();
    EXPECT_FALSE(c->toJson(CertificatesView::Management).contains("forVsmSimulation"));
    // False rather than true is used here to show that the member depends on the mark being set,
    // not on its value.
    c->display.forVsmSimulation = false;
    EXPECT_EQ(c->toJson(CertificatesView::Management)["forVsmSimulation"], false);
    EXPECT_FALSE(c->toJson(CertificatesView::Detail).contains("forVsmSimulation"));
}

TEST(CertificateJsonTest, SelectionViewsCarryDescriptionAndEndOfValidity) {
    // The describer is handed over by address, so it must live as long as the toJson calls that
    // use it. A missing targetECU gives the text "ECU " instead of a failure.
    const CertificateDescriber describe = [](const MervaneCertificate& c) {
        return std::optional<std::string>("ECU " + c.extensions.targetECU.value_or(""));
    };
    auto c = fullCertificate();
    // The transients are built before the JSON is written. Further down getValidToDateTime is
    // dereferenced without a check, so it must hold a value by then.
    c->initializeTransients(DateTime(std::chrono::milliseconds(1'700'000'000'000)));
    const auto json = c->toJson(CertificatesView::SelectionView, {.describe = &describe});
    EXPECT_EQ(json["description"], "ECU ECU1");
    EXPECT_TRUE(c->toJson(CertificatesView::SelectionView)["description"].is_null());
    EXPECT_EQ(json["validToDateTime"], *c->getValidToDateTime());
    EXPECT_EQ(c->getValidToDateTime()->back(), '3');  // 08:00:00.123, fraction without trailing zeros
}

// A folder omits the certificate members entirely instead of writing them as null. In return its
// Management view carries counts and the ids of its children, which the Detail view does not.
TEST(CertificateJsonTest, FolderNodeLeavesOutCertificateMembers) {
    auto parent = fullCertificate();
    VirtualCertificate folder("ECU Certificate folder", *parent);
    auto child = fullCertificate();
    folder.addChild(*child);
    const auto json = folder.toJson(CertificatesView::Management);
    for (const char* gone : {"serialNo",
                             "nonce",
                             "uniqueECUID",
                             "signature",
                             "specialECU",
                             "subjectPublicKey",
                             "baseCertificateID",
                             "subjectKeyIdentifier",
                             "issuerSerialNumber",
                             "services",
                             "targetSubjectKeyIdentifier",
                             "targetVIN",
                             "userRole",
                             "targetECU",
                             "validFrom",
                             "validTo",
                             "issuer",
                             "validityStrengthColor",
                             "activeForTesting",
                             "status",
                             "secOCISCert",
                             "pkirole"}) {
        EXPECT_FALSE(json.contains(gone)) << gone;
    }
    EXPECT_EQ(json["subject"], "ECU Certificate folder");
    EXPECT_EQ(json["type"], "VIRTUAL_FOLDER");
    EXPECT_EQ(json["state"], "VIRTUAL");
    EXPECT_EQ(json["hasChildren"], true);
    EXPECT_EQ(json["id"], *folder.getEntityId());
    EXPECT_EQ(json["parentId"], "id-1");
    // The folder takes the parent's subject key identifier, trimmed, and not the parent's own
    // authority key identifier "0C-0D": the folder is treated as something issued by that parent.
    EXPECT_EQ(json["authorityKeyIdentifier"], "0A-0B");
    EXPECT_EQ(json["totalCerts"], 1);
    // The child has no forVsmSimulation mark and so counts as a certificate with private key.
    EXPECT_EQ(json["certsWithPrivateKey"], 1);
    EXPECT_EQ(json["certsWithoutPrivateKey"], 0);
    EXPECT_EQ(json["childrenIds"], Json::array({"id-1"}));
    EXPECT_FALSE(folder.toJson(CertificatesView::Detail).contains("totalCerts"));
}

// The whole-store answers write the text form; every other answer dumps toJson. Both must give
// the same bytes for every kind of row and view, strings that need escaping or replacing too.
TEST(CertificateJsonTest, TextFormIsTheDumpOfTheObject) {
    auto escaped = fullCertificate();
    // Mixes a quote, a backslash, a tab, a control character and valid two-byte UTF-8 with a
    // broken UTF-8 sequence and a stray 0xff byte. With the default error handler, dump would
    // throw on the broken parts.
    escaped->x509.subject = std::string("CN=\"Gr\xc3\xbc\xc3\x9f\" \\ \t\x01 \xc3\x28 \xff");
    escaped->display.forVsmSimulation = true;
    escaped->workstation.pkiKnown = std::nullopt;
    auto parent = fullCertificate();
    auto folder = std::make_shared<VirtualCertificate>("ECU Certificate folder", *parent);
    // The test keeps no pointer to this child after the statement, so the comparisons below rely
    // on what addChild has taken over.
    folder->addChild(*fullCertificate());
    const VirtualCertificate emptyFolder("ECU Certificate folder", *parent);
    const auto full = fullCertificate();
    const MervaneCertificate bare;
    const CertificateDescriber describe = [](const MervaneCertificate& c) { return c.extensions.targetECU; };
    // Pointers to the common base let one loop cover certificates and folders. They own nothing;
    // the objects declared above have to outlive the loop.
    const std::vector<std::pair<std::string, const Certificate*>> rows{{"full", full.get()},
                                                                       {"escaped", escaped.get()},
                                                                       {"bare", &bare},
                                                                       {"folder", folder.get()},
                                                                       {"empty folder", &emptyFolder}};
    // One scratch object serves all 5 x 4 = 20 combinations, so contents left over from one row
    // would show in the text of the next.
    common::control::JsonMembers scratch;
    for (const auto& [name, row] : rows) {
        for (auto view : {CertificatesView::Management, CertificatesView::Detail,
                          CertificatesView::SelectionView, CertificatesView::SelectionEnhancedRightsView}) {
            // appendJson adds to the end of the string, hence a new one for each comparison.
            std::string text;
            row->appendJson(text, scratch, view, {.describe = &describe});
            EXPECT_EQ(text, row->toJson(view, {.describe = &describe})
                                .dump(-1, ' ', false, Json::error_handler_t::replace))
                << name << " in view " << static_cast<int>(view);
        }
    }
}

TEST(CertificateJsonTest, ListSummaryTextFormIsTheDumpOfTheObject) {
    auto c = fullCertificate();
    // The line break is a character that JSON text has to escape. The default-made summary in the
    // loop below covers the case with nothing filled in.
    c->extensions.storedZkNo = std::string("ZK\n1");
    common::control::JsonMembers scratch;
    for (const auto& summary : {MervaneCertificateSummary(*c), MervaneCertificateSummary()}) {
        std::string text;
        summary.appendJson(text, scratch);
        EXPECT_EQ(text, summary.toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

TEST(PermissionJsonTest, MembersOfPermissionsAndEnhancedRights) {
    auto service = std::make_shared<EnhanceRightsPermissionEntity>(
        std::string("e1"), TextList{"ECU1"}, std::nullopt, TextList{"0x10", "0x20"}, std::string("P1Y"),
        std::nullopt, std::string("KEY"), true, false, true);
    PermissionEntity permission;
    permission.enrollmentId = std::string("enr");
    permission.services = std::vector<EnhanceRightsPermissionPtr>{service};
    const auto json = toJson(permission);
    // These members are left out of the permission, while id and createTimestamp are written
    // although the test never sets them.
    EXPECT_FALSE(json.contains("valid"));
    EXPECT_FALSE(json.contains("targetECUDefinedByCsr"));
    EXPECT_FALSE(json.contains("targetVINDefinedByCsr"));
    EXPECT_TRUE(json.contains("id"));
    EXPECT_TRUE(json.contains("createTimestamp"));
    EXPECT_EQ(json["enrollmentId"], "enr");
    const auto& element = json["services"][0];
    // The service ids appear under the name sid. Mind the spelling as well: the element has
    // targetVinDefinedByCsr, whereas the name that must be absent from the permission is
    // targetVINDefinedByCsr.
    EXPECT_EQ(element["sid"], Json::array({"0x10", "0x20"}));
    EXPECT_FALSE(element.contains("serviceIds"));
    EXPECT_EQ(element["targetVIN"], Json(nullptr));
    EXPECT_EQ(element["targetVinDefinedByCsr"], true);
}

}  // namespace
}  // namespace mervane::certificates::entity
