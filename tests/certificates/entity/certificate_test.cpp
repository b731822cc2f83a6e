/*
 * Checks the certificate entity over its life: filled from an X.509 or attribute certificate,
 * created from a signing request, linked into a tree, rebuilt after a load, compared and checked
 * for validity. Most tests set the public fields directly or build small certificates with the
 * fixture helpers, then read the computed values. Time comes from a manual clock or a fixed
 * moment, and log messages go to a recording logger, so both can be asserted. Further tests cover
 * the byte forms kept in the store, status labels and folder nodes.
 */
#include "certificates/entity/certificate.hpp"

#include <gtest/gtest.h>

#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/key_usage.hpp"
#include "certificates/entity/status.hpp"
#include "certificates/entity/virtual_certificate.hpp"
#include "common/control/hex.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/crypto_exception.hpp"
#include "entity_fixtures.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"

namespace mervane::certificates::entity {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;
// Gives the identifier of a private extension from its last number, so arc(101) names the PKI
// role.
std::string arc(int n) { return "1.3.6.1.4.1.2916.3.6.509.5." + std::to_string(n); }

// A fixed moment used both as "now" and as base for validity periods, so strengths and colours do
// not depend on when the tests run.
const DateTime kNow = DateTime{std::chrono::milliseconds{1'700'000'000'000}};

// Member order matters: the environment is built from the clock, so the clock has to be declared
// first, and both it and the logger must outlive the uses made of them through the environment.
class CertificateTest : public ::testing::Test {
protected:
    void SetUp() override { environment.logger = &logger; }
    // Tests that compare with kNow must call this first; otherwise the clock stands at the time
    // the test began, which suits certificates generated around the real time.
    void pinClock(DateTime at = kNow) { clock.setWallTime(at); }
    // Filters by one exact level and keeps the order of logging, so tests can refer to the first
    // message of a level.
    std::vector<std::string> messages(common::control::Level level) const {
        std::vector<std::string> out;
        for (const auto& r : logger.records()) {
            if (r.level == level) out.push_back(r.message);
        }
        return out;
    }
    testing::RecordingLogger logger;
    // The system's time when the test began, unless a test pins it.
    testing::ManualClock clock{std::chrono::system_clock::now()};
    EntityEnvironment environment{clock};
};

// Builds a record by hand, without certificate bytes behind it. Passing no type is allowed and is
// used to test how untyped records behave.
std::shared_ptr<MervaneCertificate> stored(std::optional<CertificateType> type, std::string serial = "01") {
    auto c = std::make_shared<MervaneCertificate>();
    c->store.storedType = type;
    c->x509.serialNo = std::move(serial);
    return c;
}

// ---- filling from X.509

TEST_F(CertificateTest, FillsEveryFieldOfADiagnosticCertificateWithEveryPrivateExtension) {
    X509Spec spec;
    spec.subject = "CN=Diag User,O=Mervane Test";
    spec.issuer = "CN=Backend CA,O=Mervane Test";
    // The first octet has its high bit set, so the encoded serial number carries a leading zero
    // octet that must not show up in the text "8A-3B".
    spec.serial = {0x8A, 0x3B};
    // The nonce, number 106, is left out on purpose: with it, role 3 would turn into a time
    // certificate, as the type correction test shows.
    spec.extensions = {
        subjectKeyIdentifier(Bytes(20, 0xAB)),
        authorityKeyIdentifier(Bytes(20, 0xCD)),
        keyUsage({true, false, true}),
        octet(arc(101), {0x03}),
        octet(arc(102), {0x06}),
        utf8Set(arc(103), {"0x1001", "0x2002"}),
        utf8Set(arc(104), {"ECU1", "ECU2"}),
        utf8Set(arc(105), {"WDB1234567890ABCD"}),
        octet(arc(107), {0x01}),
        utf8Set(arc(108), {"UECU-7"}),
        octet(arc(109), {0x00}),
        octet(arc(111), {0x01, 0x02}),
        octet(arc(113), {0x0A, 0x0B, 0x0C}),
    };
    const auto generated = x509Der(spec);
    const auto x = crypto::X509Certificate::fromDer(generated.der);
    MervaneCertificate c(x, nullptr, ModelLog(logger));

    // Names are stored in reverse order of their parts: "CN=Diag User,O=Mervane Test" is kept as
    // "O=Mervane Test,CN=Diag User".
    EXPECT_EQ(c.x509.subject, "O=Mervane Test,CN=Diag User");
    EXPECT_EQ(c.x509.issuer, "O=Mervane Test,CN=Backend CA");
    EXPECT_EQ(c.x509.serialNo, "8A-3B");
    EXPECT_EQ(c.getType(), CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    EXPECT_EQ(c.getState(), CertificateState::ISSUED);
    EXPECT_EQ(c.workstation.storedStatus, "1");
    EXPECT_EQ(c.workstation.testingType, TestingUseCaseType::G);
    EXPECT_EQ(c.extensions.userRole, "After-Sales BASIC");
    EXPECT_EQ(c.extensions.services, "0x1001, 0x2002");
    EXPECT_EQ(c.extensions.targetECU, "ECU1, ECU2");
    EXPECT_EQ(c.extensions.targetVIN, "WDB1234567890ABCD");
    EXPECT_EQ(c.extensions.prodQualifier, "1");
    EXPECT_EQ(c.extensions.uniqueECUID, "UECU-7");
    EXPECT_EQ(c.extensions.specialECU, "0");
    EXPECT_EQ(c.extensions.nonce, "");
    EXPECT_EQ(c.extensions.targetSubjectKeyIdentifier, "01-02");
    // The entity keeps the target public key as plain hex, while the key identifier above keeps
    // its dashes. Code that compares these texts has to allow for the two styles.
    EXPECT_EQ(c.extensions.targetPublicKey, "0A0B0C");
    EXPECT_EQ(c.getSubjectKeyIdentifier(), "AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB-AB");
    EXPECT_EQ(c.getAuthorityKeyIdentifier(), "CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD-CD");
    // "-1" stands for a certificate without basic constraints; an empty text would mean an
    // attribute certificate.
    EXPECT_EQ(c.x509.basicConstraints, "-1");
    EXPECT_EQ(c.x509.version, "3");
    EXPECT_EQ(c.x509.algorithmIdentifier, "1.3.6.1.4.1.2916.3.6.509.5.110");
    EXPECT_EQ(c.x509.subjectPublicKey, common::control::hex::bytesToHex(generated.publicKey));
    EXPECT_EQ(c.x509.baseCertificateID, "");
    // Filled as an empty text, not left unset. The real value arrives when a parent is set.
    EXPECT_EQ(c.store.issuerSerialNumber, "");
    EXPECT_EQ(c.x509.validFrom, std::chrono::time_point_cast<std::chrono::milliseconds>(spec.notBefore));
    EXPECT_EQ(c.x509.validTo, std::chrono::time_point_cast<std::chrono::milliseconds>(spec.notAfter));
    ASSERT_TRUE(c.x509.keyUsage);
    EXPECT_EQ(extractKeyUsageText(c.x509.keyUsage), "Digital signature, Key encipherment");
    EXPECT_EQ(c.getCertificateData()->getCertificateBytes(), generated.der);
    EXPECT_EQ(raw_fields::signature(c)->size(), 64u);
    EXPECT_EQ(raw_fields::userRoles(c), Bytes{0x06});
    EXPECT_EQ(raw_fields::pkiRole(c), Bytes{0x03});
    EXPECT_EQ(raw_fields::subjectPublicKey(c), generated.publicKey);
    EXPECT_EQ(raw_fields::targetSubjectKeyIdentifier(c), (Bytes{0x01, 0x02}));
    // The raw nonce has no value, although its text field above is an empty string.
    EXPECT_FALSE(raw_fields::nonce(c).has_value());
}

// The role octet alone does not decide the type. Role 3 with a nonce becomes a time certificate
// whatever the algorithm; role 3 without nonce but signed with pure Ed25519 becomes an ETM ECU
// certificate, and so does role 4 with pure Ed25519. A nonce leaves role 4 an ECU certificate.
TEST_F(CertificateTest, TypeCorrectionRules) {
    struct Case {
        std::uint8_t role;
        bool nonce;
        bool pureEd25519;
        CertificateType expected;
    };
    const std::vector<Case> cases{
        {3, true, false, CertificateType::TIME_CERTIFICATE},
        {3, true, true, CertificateType::TIME_CERTIFICATE},
        {3, false, true, CertificateType::ETM_ECU_CERTIFICATE},
        {3, false, false, CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE},
        {4, false, true, CertificateType::ETM_ECU_CERTIFICATE},
        {4, true, false, CertificateType::ECU_CERTIFICATE},
        {12, false, false, CertificateType::ETM_ECU_CERTIFICATE},
        {2, false, false, CertificateType::BACKEND_CA_CERTIFICATE},
    };
    for (const auto& c : cases) {
        X509Spec spec;
        // The spec names the prehashed variant, so the flag of the case has to be inverted.
        spec.ed25519ph = !c.pureEd25519;
        spec.extensions = {octet(arc(101), {c.role})};
        if (c.nonce) spec.extensions.push_back(octet(arc(106), {0x0A}));
        MervaneCertificate certificate(x509(spec), nullptr, ModelLog(logger));
        EXPECT_EQ(certificate.getType(), c.expected) << int(c.role) << c.nonce << c.pureEd25519;
    }
}

// Stored bytes are parsed at each read; a ParsedOnce (nested ones too) keeps one parse for its
// lifetime only, so that no parsed copy stays with a loaded record.
TEST_F(CertificateTest, StoredBytesAreParsedOnceOnlyWhileAParsedOnceLives) {
    X509Spec spec;
    spec.subject = "CN=Parsed Once";
    const auto generated = x509Der(spec);
    const CertificateData data(generated.der, true);
    // Both results are alive while they are compared, so two separate parses cannot share an
    // address by chance.
    EXPECT_NE(data.getCert(), data.getCert());
    {
        const CertificateData::ParsedOnce outer(&data);
        const auto first = data.getCert();
        {
            // The end of the inner scope must not drop the parse that the outer one still holds;
            // the check after the block proves it.
            const CertificateData::ParsedOnce inner(&data);
            EXPECT_EQ(data.getCert(), first);
        }
        EXPECT_EQ(data.getCert(), first);
        // A copy is parsed on its own.
        const CertificateData copy = data;
        // A copy takes over the bytes but not the cached parse, so it yields another object with
        // the same encoding.
        EXPECT_NE(copy.getCert(), first);
        EXPECT_EQ(copy.getCert()->getEncoded(), first->getEncoded());
    }
    EXPECT_NE(data.getCert(), data.getCert());
    // Data that is no CertificateData is passed over.
    const CertificateData::ParsedOnce none(nullptr);
}

// Covers the overloads with and without separate bytes. Bytes alone do not help: if the
// certificate pointer is null, the constructor throws.
TEST_F(CertificateTest, FillingNeedsACertificate) {
    EXPECT_THROW(MervaneCertificate(X509Ptr(), nullptr, ModelLog()), crypto::AbsentValueError);
    EXPECT_THROW(MervaneCertificate(X509Ptr(), Bytes{0x30}, nullptr, ModelLog()), crypto::AbsentValueError);
    EXPECT_THROW(MervaneCertificate(AttributeCertificatePtr(), nullptr, ModelLog()),
                 crypto::AbsentValueError);
    EXPECT_THROW(MervaneCertificate(AttributeCertificatePtr(), Bytes{0x30}, nullptr, ModelLog()),
                 crypto::AbsentValueError);
}

TEST_F(CertificateTest, UpdateKeepsTheIssuerSerialNumberOfAStoredCertificate) {
    const auto x = x509(X509Spec{});
    MervaneCertificate c(x, nullptr, ModelLog(logger));
    EXPECT_EQ(c.store.issuerSerialNumber, "");
    // The certificate itself does not contain the issuer's serial number; it comes from the
    // parent. A refresh from the same certificate must therefore leave the stored value alone, or
    // the link to the issuer would be lost.
    c.store.issuerSerialNumber = std::string("7F");
    c.update(x, x->getEncoded());
    EXPECT_EQ(c.store.issuerSerialNumber, "7F");
}

TEST_F(CertificateTest, FillsFromAttributeCertificates) {
    AttributeSpec spec;
    // The service texts are cleaned while filling: blanks around " 0x10 " go, and the "#" inside
    // "0x#20" is removed, giving "0x10, 0x20".
    spec.services = std::vector<Bytes>{utf8(" 0x10 "), utf8("0x#20")};
    spec.extensions = {octet(arc(101), {0x05}), octet(arc(111), {0x44, 0x55}),
                       authorityKeyIdentifier(Bytes(20, 0x01))};
    const auto secOcIs = attribute(spec);
    MervaneCertificate c(secOcIs, nullptr, ModelLog(logger));
    // Attribute certificates get a fixed text as subject. This one carries extension 111 and is
    // labelled SecOcIs; the one at the end of the test, which carries the role alone, is labelled
    // EnhRights.
    EXPECT_EQ(c.x509.subject, "SecOcIs Certificate");
    EXPECT_TRUE(c.isSecOCISCert());
    EXPECT_EQ(c.getType(), CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    // The leading zero octet is kept here, unlike in the serial numbers of X.509 certificates.
    EXPECT_EQ(c.x509.serialNo, "00-8F");
    EXPECT_EQ(c.x509.baseCertificateID, "05");
    EXPECT_EQ(c.x509.version, "2");
    EXPECT_EQ(c.x509.issuer, "CN=AC Issuer,O=Mervane Test");
    EXPECT_EQ(c.extensions.services, "0x10, 0x20");
    EXPECT_EQ(c.extensions.userRole, "");
    EXPECT_EQ(c.x509.subjectPublicKey, "");
    EXPECT_EQ(c.x509.basicConstraints, "");
    EXPECT_EQ(c.extensions.targetSubjectKeyIdentifier, "44-55");
    EXPECT_EQ(c.workstation.storedStatus, "1");
    EXPECT_FALSE(c.getCertificateData()->isCertificate());
    EXPECT_EQ(c.getCertificateData()->getHolderBytes(), secOcIs->getEncoded());

    // Replaces the whole extension list, so the target key identifier and the authority key
    // identifier both disappear and the role remains.
    spec.extensions = {octet(arc(101), {0x05})};
    MervaneCertificate enh(attribute(spec), nullptr, ModelLog(logger));
    EXPECT_EQ(enh.x509.subject, "EnhRights Certificate");
    EXPECT_FALSE(enh.isSecOCISCert());
}

// ---- signing requests

CertificateSignRequest request(std::optional<std::string> nonce) {
    // The arguments are positional and many share a type, so a swapped pair would still compile.
    // The type is given in lower case and must still resolve, the validity ends 24 hours after
    // kNow, and the Base64 text "AQI=" stands for the octets 01 02.
    return CertificateSignRequest(
        std::string("ignored"), std::string("ecu certificate"), std::string("Supplier"), std::nullopt,
        std::string("WDB1234567890ABCD"), std::move(nonce), std::nullopt, std::string("U1"), std::string("1"),
        kNow + std::chrono::hours(24), std::nullopt, std::string("user-7"),
        std::string("1.3.6.1.4.1.2916.3.6.509.5.110"), std::nullopt, std::string("Production"),
        std::string("PKCS10-TEXT"), std::string("AQI="), std::nullopt);
}

TEST_F(CertificateTest, SigningRequestRecord) {
    // The public key passed as first argument is stored unchanged as the subject public key; no
    // certificate exists yet, so version, type and validity come from the request and from fixed
    // values.
    MervaneCertificate c("0A-0B", request(std::string("AQI=")), kNow, nullptr, ModelLog(logger));
    EXPECT_EQ(c.getState(), CertificateState::SIGNING_REQUEST);
    EXPECT_EQ(c.workstation.storedStatus, "0");
    EXPECT_EQ(c.workstation.testingType, TestingUseCaseType::G);
    EXPECT_EQ(c.getType(), CertificateType::ECU_CERTIFICATE);
    EXPECT_EQ(c.x509.subject, "CN=user-7");
    // The request carries Base64, the entity stores dashed hex: "AQI=" becomes "01-02".
    EXPECT_EQ(c.extensions.nonce, "01-02");
    EXPECT_EQ(c.getAuthorityKeyIdentifier(), "01-02");
    EXPECT_EQ(c.x509.validFrom, kNow) << "valid from its creation";
    EXPECT_EQ(c.x509.validTo, kNow + std::chrono::hours(24));
    // Details the request does not give are stored as empty texts, not as missing values.
    EXPECT_EQ(c.extensions.targetECU, "");
    EXPECT_EQ(c.extensions.services, "");
    EXPECT_EQ(c.x509.version, "0.1");
    EXPECT_EQ(c.extensions.prodQualifier, "");
    EXPECT_EQ(c.store.pkcs10, "PKCS10-TEXT");
    EXPECT_EQ(c.x509.subjectPublicKey, "0A-0B");
    EXPECT_EQ(c.display.validityStrengthColor, "");
    // Without an issued certificate there is no raw data, so callers have to expect a null pointer
    // for signing requests.
    EXPECT_EQ(c.getRawData(), nullptr);

    MervaneCertificate withoutNonce("0A-0B", request(std::nullopt), kNow, nullptr, ModelLog(logger));
    EXPECT_EQ(withoutNonce.extensions.nonce, "");

    CertificateSignRequest bad = request(std::nullopt);
    // A type text that cannot be used makes the constructor throw, so no half-filled request
    // record comes into being.
    bad.certificateType = "No Type";
    EXPECT_THROW(MervaneCertificate("0A", bad, kNow, nullptr, ModelLog()),
                 common::control::KAVROCertificateException);
}

// The signing request and the issued certificate are one record: updateCSR changes state and
// status but must keep the entity id, because that id identifies the stored row.
TEST_F(CertificateTest, IssuedCertificateReplacesTheSigningRequest) {
    MervaneCertificate c("0A-0B", request(std::nullopt), kNow, nullptr, ModelLog(logger));
    c.setEntityId(std::string("csr-1"));
    X509Spec spec;
    spec.extensions = {octet(arc(101), {0x04})};
    const auto x = x509(spec);
    c.updateCSR(x, x->getEncoded());
    EXPECT_EQ(c.workstation.storedStatus, "1");
    EXPECT_EQ(c.getState(), CertificateState::ISSUED);
    EXPECT_EQ(c.getEntityId(), "csr-1");
    EXPECT_TRUE(c.getCertificateData()->isCertificate());
}

TEST_F(CertificateTest, EnhancedRightsSigningRequestKeepsItsAttributeCertificate) {
    const auto ac = attribute(AttributeSpec{});
    CertificateSignRequest r = request(std::nullopt);
    // The enum name is accepted here, while the other signing request tests use the readable text
    // in lower case.
    r.certificateType = "ENHANCED_RIGHTS_CERTIFICATE";
    MervaneCertificate c("0A", r, kNow, ac, nullptr, ModelLog(logger));
    // The attached attribute certificate supplies the issuer and the stored bytes, yet the record
    // remains a signing request with status "0".
    EXPECT_EQ(c.workstation.storedStatus, "0");
    EXPECT_EQ(c.x509.issuer, "CN=AC Issuer,O=Mervane Test");
    EXPECT_EQ(c.getCertificateData()->getOriginalBytes(), ac->getEncoded());
}

// ---- tree

TEST_F(CertificateTest, SetParentSetsTheIssuerSerialNumber) {
    // For a diagnostic certificate the issuer is its direct parent, so it takes the serial number
    // "B0". The tests below depend on the parent staying alive, since a child does not own it.
    auto backend = stored(CertificateType::BACKEND_CA_CERTIFICATE, "B0");
    auto diag = stored(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "D1");
    auto enh = stored(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "E2");
    diag->setParent(backend);
    EXPECT_EQ(diag->store.issuerSerialNumber, "B0");
    enh->setParent(diag);
    // An enhanced rights certificate takes the serial number from the parent of its parent: "B0"
    // from the backend and not "D1" from the diagnostic certificate above it.
    EXPECT_EQ(enh->store.issuerSerialNumber, "B0");
    EXPECT_EQ(enh->getParent(), diag);
    enh->setParent(nullptr);
    // Removing the parent resets the value to an empty text.
    EXPECT_EQ(enh->store.issuerSerialNumber, "");

    auto orphanEnh = stored(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    orphanEnh->store.issuerSerialNumber = std::string("kept");
    auto topDiag = stored(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    // The diagnostic certificate has no parent itself, so there is no backend to take a serial
    // number from. The checks after it fix the state left behind by the exception: the parent link
    // is already set, while the old issuer serial number is still there.
    EXPECT_THROW(orphanEnh->setParent(topDiag), crypto::AbsentValueError);
    EXPECT_TRUE(orphanEnh->getParent());
    EXPECT_EQ(orphanEnh->store.issuerSerialNumber, "kept");
    auto untyped = stored(std::nullopt);
    // Without a type it cannot be decided which ancestor is the issuer, so setting a parent
    // throws.
    EXPECT_THROW(untyped->setParent(backend), crypto::AbsentValueError);
}

// A parent owns its children through the list. If the child owned its parent as well, the two
// would keep each other alive and the tree would never be freed. After the block the child must
// report no parent instead of a dangling one.
TEST_F(CertificateTest, ParentIsNotOwnedByTheChild) {
    auto child = stored(CertificateType::ECU_CERTIFICATE);
    {
        auto parent = stored(CertificateType::BACKEND_CA_CERTIFICATE);
        parent->getChildren().push_back(child);
        child->setParent(parent);
        EXPECT_TRUE(child->getParent());
    }
    EXPECT_FALSE(child->getParent());
}

// The three values belong to the backend certificate, and the certificates below it look them up
// through their parents: an ECU certificate one step up, an enhanced rights certificate two steps
// up through the diagnostic one. A root, or an ECU certificate without parent, gives an empty
// context.
TEST_F(CertificateTest, BackendContext) {
    auto root = stored(CertificateType::ROOT_CA_CERTIFICATE);
    auto backend = stored(CertificateType::BACKEND_CA_CERTIFICATE);
    backend->extensions.storedZkNo = std::string("1234567890");
    backend->extensions.storedEcuPackageTs = std::string("pkg-ts");
    backend->extensions.linkCertTs = std::string("link-ts");
    backend->setParent(root);
    auto ecu = stored(CertificateType::ECU_CERTIFICATE);
    ecu->setParent(backend);
    auto diag = stored(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE);
    diag->setParent(backend);
    auto enh = stored(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    // The diagnostic certificate must already have its parent at this point, because linking an
    // enhanced rights certificate reaches through it to the backend.
    enh->setParent(diag);

    const BackendContext expected{"1234567890", "pkg-ts", "link-ts"};
    EXPECT_EQ(backend->getBackendContext(), expected);
    EXPECT_EQ(ecu->getBackendContext(), expected);
    EXPECT_EQ(enh->getBackendContext(), expected);
    EXPECT_EQ(root->getBackendContext(), BackendContext{});
    auto lonelyEcu = stored(CertificateType::ECU_CERTIFICATE);
    EXPECT_EQ(lonelyEcu->getBackendContext(), BackendContext{});
}

// A child's whole subtree comes before the next sibling: the result is root, first, grandChild,
// second. The list holds plain pointers and is valid only while the tree lives.
TEST_F(CertificateTest, FlattenedIsDepthFirstParentBeforeChildren) {
    auto root = stored(CertificateType::ROOT_CA_CERTIFICATE);
    auto first = stored(CertificateType::BACKEND_CA_CERTIFICATE);
    auto grandChild = stored(CertificateType::ECU_CERTIFICATE);
    auto second = stored(CertificateType::BACKEND_CA_CERTIFICATE);
    root->getChildren() = {first, second};
    first->getChildren().push_back(grandChild);
    const auto order = root->flattened();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], root.get());
    EXPECT_EQ(order[1], first.get());
    EXPECT_EQ(order[2], grandChild.get());
    EXPECT_EQ(order[3], second.get());
}

TEST_F(CertificateTest, ChildrenListIsCreatedOnFirstAccess) {
    auto c = stored(CertificateType::ROOT_CA_CERTIFICATE);
    EXPECT_FALSE(c->children.loaded());
    // The reference must stay the same over repeated calls, since callers change the list through
    // it, as the tree tests do with push_back.
    auto& first = c->getChildren();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(&first, &c->getChildren());

    auto lazy = stored(CertificateType::ROOT_CA_CERTIFICATE);
    int loads = 0;
    // Stands in for the store and counts how often it is asked. initHasChildren, hasChildren and
    // getChildren together may cause a single load, so the result has to be kept after the first
    // one.
    lazy->children.setLoader([&loads](const Certificate&) {
        ++loads;
        return std::vector<CertificatePtr>{stored(CertificateType::BACKEND_CA_CERTIFICATE)};
    });
    lazy->initHasChildren();
    EXPECT_TRUE(lazy->hasChildren());
    lazy->getChildren();
    EXPECT_EQ(loads, 1);
}

// ---- computed values

TEST_F(CertificateTest, ComputedTexts) {
    // An empty record gives empty texts for all three getters instead of failing.
    MervaneCertificate c;
    EXPECT_EQ(c.getZkNo(), "");
    EXPECT_EQ(c.getPKIRole(), "");
    EXPECT_EQ(c.getSignatureBase64(), "");
    c.store.storedType = CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE;
    EXPECT_EQ(c.getPKIRole(), "Diagnostic Authentication Certificate");
    c.x509.signature = std::string("0A-0B-0C");
    EXPECT_EQ(c.getSignatureBase64(), "CgsM");
    // Trimming happens when the value is read; the stored text, here with a blank and a tab, is
    // not what the getter returns.
    c.x509.storedSubjectKeyIdentifier = std::string(" 0A-0B\t");
    EXPECT_EQ(c.getSubjectKeyIdentifier(), "0A-0B");

    // The serial number is the part before the first blank: "0A-1B SecOcIs Certificate" gives
    // "0A-1B", and a text without blank is returned whole. Blanks alone give an empty text, and a
    // missing value stays missing.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> serials{
        {std::string("0A-1B SecOcIs Certificate"), std::string("0A-1B")},
        {std::string(""), std::string("")},
        {std::string("0A-1B"), std::string("0A-1B")},
        {std::string("   "), std::string("")},
        {std::nullopt, std::nullopt}};
    for (const auto& [base, serial] : serials) {
        c.x509.baseCertificateID = base;
        EXPECT_EQ(c.getBaseCertificateIdSerialNo(), serial);
    }
}

TEST_F(CertificateTest, BaseCertificateIdOfEnhancedRights) {
    auto diag = stored(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "0A-1B");
    diag->x509.subject = std::string("CN=Diag");
    auto enh = stored(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    // The chain of trust sets the parent first; without one the operation fails.
    EXPECT_THROW(enh->setBaseCertificateIDForEnh(), crypto::AbsentValueError);
    // The failed call must not leave a partial value behind.
    EXPECT_FALSE(enh->x509.baseCertificateID);
}

TEST_F(CertificateTest, BaseCertificateIdNeedsTheParent) {
    auto backend = stored(CertificateType::BACKEND_CA_CERTIFICATE, "B0");
    auto diag = stored(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "0A-1B");
    diag->x509.subject = std::string("CN=Diag");
    // This has to come before the enhanced rights certificate is linked to diag, because that step
    // reads the parent of diag and throws if there is none.
    diag->setParent(backend);
    auto enh = stored(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    enh->setParent(diag);
    enh->setBaseCertificateIDForEnh();
    // Built from the direct parent as serial number, blank and subject.
    // getBaseCertificateIdSerialNo can later cut the serial number off again at that blank.
    EXPECT_EQ(enh->x509.baseCertificateID, "0A-1B CN=Diag");
    auto ecu = stored(CertificateType::ECU_CERTIFICATE);
    ecu->setParent(backend);
    ecu->setBaseCertificateIDForEnh();
    // For other types the call does nothing and leaves the field unset.
    EXPECT_FALSE(ecu->x509.baseCertificateID);
}

TEST_F(CertificateTest, TypePredicates) {
    // Each case lists the expected answers of the four predicates for a type and an optional
    // special ECU text.
    struct Case {
        std::optional<CertificateType> type;
        std::optional<std::string> specialEcu;
        bool link, underBackend, vsm, nonVsm;
    };
    // Points that are easy to miss: a backend link counts as under the backend but a root link
    // does not, "0" and a missing special ECU text both mean a non-VSM ECU, and a record without
    // type counts as under the backend while being neither kind of ECU.
    const std::vector<Case> cases{
        {CertificateType::ROOT_CA_LINK_CERTIFICATE, std::nullopt, true, false, false, false},
        {CertificateType::BACKEND_CA_LINK_CERTIFICATE, std::nullopt, true, true, false, false},
        {CertificateType::ROOT_CA_CERTIFICATE, std::nullopt, false, false, false, false},
        {CertificateType::BACKEND_CA_CERTIFICATE, std::nullopt, false, false, false, false},
        {CertificateType::ECU_CERTIFICATE, std::string("1"), false, true, true, false},
        {CertificateType::ECU_CERTIFICATE, std::nullopt, false, true, false, true},
        {CertificateType::ECU_CERTIFICATE, std::string("0"), false, true, false, true},
        {std::nullopt, std::nullopt, false, true, false, false},
    };
    for (const auto& c : cases) {
        MervaneCertificate m;
        m.store.storedType = c.type;
        m.extensions.specialECU = c.specialEcu;
        EXPECT_EQ(m.isLink(), c.link);
        EXPECT_EQ(m.isUnderBackend(), c.underBackend);
        EXPECT_EQ(m.isVsmEcu(), c.vsm);
        EXPECT_EQ(m.isNonVsmEcu(), c.nonVsm);
    }
}

// ---- validity strength and colour

TEST_F(CertificateTest, ValidityStrength) {
    MervaneCertificate c;
    // Without both dates no strength is computed, and the field stays unset instead of becoming
    // zero.
    c.initializeValidityStrength(kNow);
    EXPECT_FALSE(c.display.validityStrength);
    const auto day = std::chrono::hours(24);
    // The strength is the remaining time as a percentage of the whole period, cut to an integer:
    // 30 of 40 days gives 75 and 2 of 3 days gives 66. An expired period gives 0, a period of no
    // length gives 0 without a division by zero, and one that has not begun exceeds 100: 3 days
    // left of 2 gives 150.
    const std::vector<std::tuple<DateTime, DateTime, std::int32_t>> cases{
        {kNow - 10 * day, kNow + 30 * day, 75}, {kNow - 30 * day, kNow - day, 0},
        {kNow + day, kNow + 3 * day, 150},      {kNow, kNow, 0},
        {kNow - day, kNow + 2 * day, 66},
    };
    for (const auto& [from, to, strength] : cases) {
        c.x509.validFrom = from;
        c.x509.validTo = to;
        c.initializeValidityStrength(kNow);
        EXPECT_EQ(c.display.validityStrength, strength);
    }
}

TEST_F(CertificateTest, ValidityColourTakesYellowBoundFirstThenGreenBound) {
    // The two bounds are both plain integers, so the compiler cannot notice if they are swapped;
    // the argument order is yellow first, then green.
    struct Case {
        std::int32_t strength, yellowMin, greenMin;
        const char* colour;
    };
    // Bounds are inclusive: with 25 and 50, strength 50 is green, 49 and 25 are yellow, and 24 is
    // red. Values of 0 or less and values above 100 give "warn". Lying between the two bounds is
    // not enough for yellow: 77 with bounds 20 and 80 gives "warn".
    const std::vector<Case> cases{
        {75, 25, 50, "green"},
        {100, 25, 50, "green"},
        {50, 25, 50, "green"},
        {49, 25, 50, "yellow"},
        {25, 25, 50, "yellow"},
        {24, 25, 50, "red"},
        {1, 25, 50, "red"},
        {0, 25, 50, "warn"},
        {101, 25, 50, "warn"},
        {-3, 25, 50, "warn"},
        // Asymmetric bounds: swapping the two arguments changes these answers.
        {55, 20, 60, "yellow"},
        {22, 20, 60, "yellow"},
        {19, 20, 60, "red"},
        {76, 20, 60, "green"},
        {60, 20, 60, "green"},
        {59, 20, 60, "yellow"},
        {90, 20, 80, "green"},
        {77, 20, 80, "warn"},
    };
    // A new record for each case keeps the colour of one case from reaching the next. No renewal
    // time is set, so the strength alone decides.
    for (const auto& c : cases) {
        MervaneCertificate m;
        m.display.validityStrength = c.strength;
        m.setValidityColor(c.yellowMin, c.greenMin, kNow);
        EXPECT_EQ(m.display.validityStrengthColor, c.colour)
            << c.strength << " " << c.yellowMin << " " << c.greenMin;
    }
}

// A renewal time takes precedence over the strength, which is 5 throughout and would give red.
// Before the renewal the colour is green; after it, with ten days of validity left, yellow; with
// one day left, red.
TEST_F(CertificateTest, RenewalTimeDecidesTheColour) {
    const auto day = std::chrono::hours(24);
    // The renewal is stored as decimal text of a time count, so the test writes its times in the
    // same form.
    auto ms = [](DateTime t) { return std::to_string(t.time_since_epoch().count()); };
    MervaneCertificate c;
    c.display.validityStrength = 5;
    c.x509.validTo = kNow + 10 * day;
    c.workstation.renewal = ms(kNow + day);
    c.setValidityColor(25, 50, kNow);
    EXPECT_EQ(c.display.validityStrengthColor, "green");
    c.workstation.renewal = ms(kNow - day);
    c.setValidityColor(25, 50, kNow);
    EXPECT_EQ(c.display.validityStrengthColor, "yellow");
    c.workstation.renewal = ms(kNow - 10 * day);
    c.x509.validTo = kNow + day;
    c.setValidityColor(25, 50, kNow);
    EXPECT_EQ(c.display.validityStrengthColor, "red");
    // With the renewal removed, the colour falls back to the strength.
    c.workstation.renewal = std::nullopt;
    c.setValidityColor(25, 50, kNow);
    EXPECT_EQ(c.display.validityStrengthColor, "red");  // strength 5
    c.workstation.renewal = std::string("soon");
    // A renewal text that is no number is not ignored; the exception reaches the caller.
    EXPECT_THROW(c.setValidityColor(25, 50, kNow), std::invalid_argument);
}

TEST_F(CertificateTest, DisplayTextsOfKeyUsageAndBasicConstraints) {
    // The input is the number kept as text. Negative numbers, other texts, a missing value and a
    // number too large for 32 bits, such as 99999999999, give an empty display; the largest 32-bit
    // integer is shown as "No Limit".
    const std::vector<std::pair<std::optional<std::string>, std::string>> constraints{
        {std::string("-1"), ""},
        {std::string("-7"), ""},
        {std::string("abc"), ""},
        {std::string(""), ""},
        {std::nullopt, ""},
        {std::string("2147483647"), "CA: TRUE, Path Length: No Limit"},
        {std::string("3"), "CA: TRUE, Path Length: 3"},
        {std::string("0"), "CA: TRUE, Path Length: 0"},
        {std::string("99999999999"), ""}};
    for (const auto& [text, display] : constraints) EXPECT_EQ(extractBasicConstrants(text), display);

    std::vector<bool> none(9, false);
    EXPECT_EQ(extractKeyUsageText(none), "");
    EXPECT_EQ(extractKeyUsageText(std::vector<bool>{}), "");
    EXPECT_EQ(extractKeyUsageText(std::nullopt), "");
    std::vector<bool> last(9, false);
    // The position in the list selects the text, so a shift by one would name the wrong usage.
    // Index 8 is the last position with a text.
    last[8] = true;
    EXPECT_EQ(extractKeyUsageText(last), "Decipher only");
    // Index 11 has no text and is skipped without an error, although it is set.
    std::vector<bool> two(12, false);
    two[5] = two[6] = two[11] = true;
    EXPECT_EQ(extractKeyUsageText(two), "Key certificate signing, CRL signing");
    // Same texts as above, but as separate entries, so that a filter can match a single usage.
    EXPECT_EQ(extractKeyUsageTextForFiltering(two),
              (std::vector<std::string>{"Key certificate signing", "CRL signing"}));
    EXPECT_TRUE(extractKeyUsageTextForFiltering(std::nullopt).empty());
}

// The display values are derived from the stored ones and have to be rebuilt with
// initializeTransients after a load. The parent must be linked before the call, since its entity
// id is copied into the display part.
TEST_F(CertificateTest, TransientsAreRebuiltAfterLoad) {
    const DateTime now = kNow;
    auto parent = stored(CertificateType::BACKEND_CA_CERTIFICATE);
    parent->setEntityId(std::string("parent-id"));
    auto c = stored(CertificateType::ECU_CERTIFICATE);
    c->setParent(parent);
    c->x509.keyUsage = std::vector<bool>{true};
    c->x509.basicConstraints = std::string("2");
    // One day has passed and one remains, so the strength is 24 of 48 hours, that is 50.
    c->x509.validFrom = now - std::chrono::hours(24);
    c->x509.validTo = now + std::chrono::hours(24);
    c->initializeTransients(now);
    // Half of the validity is left at the time of the load.
    EXPECT_EQ(c->display.validityStrength, 50);
    EXPECT_EQ(c->display.keyUsageText, "Digital signature");
    EXPECT_EQ(c->display.basicConstraintsText, "CA: TRUE, Path Length: 2");
    EXPECT_EQ(c->display.parentId, "parent-id");
    // The same call also marks the record as loaded from the store.
    EXPECT_TRUE(c->isLoadedFromStore());
}

// ---- comparison

TEST_F(CertificateTest, IdenticalWithDifference) {
    // Gives two records that agree in each field filled here, so a test can change one field and
    // see its effect alone.
    auto make = [] {
        auto c = std::make_shared<MervaneCertificate>();
        c->x509.signature = std::string("AA");
        c->x509.subjectPublicKey = std::string("PK");
        c->x509.subject = std::string("CN=X");
        c->x509.issuer = std::string("CN=I");
        c->x509.serialNo = std::string("01");
        c->store.storedType = CertificateType::ECU_CERTIFICATE;
        c->x509.storedSubjectKeyIdentifier = std::string("SK");
        c->x509.validFrom = kNow;
        c->x509.validTo = kNow + std::chrono::hours(1);
        return c;
    };
    // This local variable hides the helper function of the same name for the rest of the test.
    auto stored = make();
    auto incoming = make();
    EXPECT_FALSE(stored->identicalWithDifference(*incoming));
    incoming->x509.subjectPublicKey = std::string("OTHER");
    // The same signature with another public key counts as a difference.
    EXPECT_TRUE(stored->identicalWithDifference(*incoming));

    incoming = make();
    incoming->x509.signature = std::string("BB");
    // A different signature alone does not; another field has to differ with it.
    EXPECT_FALSE(stored->identicalWithDifference(*incoming));
    incoming->x509.serialNo = std::string("02");
    EXPECT_TRUE(stored->identicalWithDifference(*incoming));
    incoming->x509.issuer = std::string("CN=Other");
    // The serial number counted as a difference while the issuer was equal. Once the issuer
    // differs too, the result goes back to false: the two are then not seen as versions of one
    // certificate.
    EXPECT_FALSE(stored->identicalWithDifference(*incoming));

    incoming = make();
    incoming->x509.signature = std::string("BB");
    incoming->x509.storedSubjectKeyIdentifier = std::string("SK2");
    EXPECT_TRUE(stored->identicalWithDifference(*incoming));
    incoming = make();
    incoming->x509.signature = std::string("BB");
    incoming->x509.validTo = kNow + std::chrono::hours(2);
    EXPECT_TRUE(stored->identicalWithDifference(*incoming));

    incoming->x509.signature = std::nullopt;
    // Both records need a signature; a missing one throws instead of counting as unequal.
    EXPECT_THROW(stored->identicalWithDifference(*incoming), crypto::AbsentValueError);
}

// ---- validity checks

TEST_F(CertificateTest, SigningRequestsAreCheckedByTheirEndOfValidityOnly) {
    // The request below is valid for 24 hours from kNow, so the clock has to stand at kNow for the
    // first check to pass.
    pinClock();
    MervaneCertificate c("0A", request(std::nullopt), kNow, nullptr, ModelLog(logger));
    EXPECT_NO_THROW(c.checkValidity(environment));
    c.x509.validTo = kNow - std::chrono::hours(1);
    try {
        c.checkValidity(environment);
        FAIL();
    } catch (const CertificateExpiredException& e) {
        // Only the start of the message is compared, because the date after it depends on
        // formatting.
        EXPECT_EQ(std::string(e.what()).rfind("NotAfter: ", 0), 0u);
    }
}

TEST_F(CertificateTest, X509CertificatesUseTheirOwnCheck) {
    // The clock is not pinned here: the default period of the generated certificate lies around
    // the real time, not around kNow.
    X509Spec valid;
    MervaneCertificate ok(x509(valid), nullptr, ModelLog(logger));
    EXPECT_NO_THROW(ok.checkValidity(environment));
    X509Spec future;
    future.notBefore = days(1);
    future.notAfter = days(20);
    MervaneCertificate notYet(x509(future), nullptr, ModelLog(logger));
    // A start in the future and an end in the past raise different exception types, so callers can
    // tell the two apart. For attribute certificates this differs, as the tolerance tests show.
    EXPECT_THROW(notYet.checkValidity(environment), CertificateNotYetValidException);
    X509Spec past;
    past.notBefore = days(-20);
    past.notAfter = days(-1);
    MervaneCertificate expired(x509(past), nullptr, ModelLog(logger));
    EXPECT_THROW(expired.checkValidity(environment), CertificateExpiredException);
}

// Extends the environment with an alert recorder, a switchable profile and one configured
// property, so that a validity check with time tolerance can run without real configuration.
class ToleranceTest : public CertificateTest {
protected:
    void SetUp() override {
        CertificateTest::SetUp();
        environment.alerts = [this](const std::string& id) { alerts.push_back(id); };
        // Reads the member at the time of the call, so a test may set the profile after SetUp has
        // run.
        environment.profile = [this] { return profile; };
        // Knows a single pair of resource and key and answers it with five minutes. Other lookups
        // get no value, which the profile test relies on.
        environment.properties = [](const std::string& resource, const std::string& key) {
            std::optional<std::string> value;
            if (resource == "application.properties" && key == "VALIDITY_CHECK_TIME_TOLERANCE") value = "5";
            return value;
        };
    }
    // Builds an enhanced rights certificate that becomes valid the given number of minutes from
    // now. It gets no logger of its own, so the messages checked by the tests come through the
    // environment.
    MervaneCertificate enhancedRights(std::chrono::minutes notBeforeAhead) {
        AttributeSpec spec;
        // Certificate times have whole seconds, so the fraction is cut off first. The offsets of 3
        // and 10 minutes stay far enough from the limit of 5 for this and for the run time of the
        // test.
        spec.notBefore =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + notBeforeAhead;
        spec.notAfter = days(30);
        spec.extensions = {octet(arc(101), {0x05})};
        return MervaneCertificate(attribute(spec), nullptr, ModelLog());
    }
    std::vector<std::string> alerts;
    std::optional<std::string> profile;
};

// Three minutes ahead is less than the tolerance of five, so the check passes and leaves one
// message at level FINE and no alert.
TEST_F(ToleranceTest, NotBeforeWithinTheToleranceIsAccepted) {
    auto c = enhancedRights(3min);
    EXPECT_NO_THROW(c.checkValidity(environment));
    EXPECT_TRUE(alerts.empty());
    const auto fine = messages(common::control::Level::FINE);
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(
        fine[0],
        " Time differs from the central time but still is within the defined tolerance level of 5 minutes");
}

TEST_F(ToleranceTest, NotBeforeBeyondTheToleranceFailsAndRaisesTheClockAlert) {
    auto c = enhancedRights(10min);
    // A certificate that is not yet valid is reported here as expired, so callers cannot tell the
    // reason from the exception type; the alert about the clock carries that information.
    EXPECT_THROW(c.checkValidity(environment), CertificateExpiredException);
    EXPECT_EQ(alerts, std::vector<std::string>{"system_clock_is_not_synchronous_with_pki"});
    const auto fine = messages(common::control::Level::FINE);
    ASSERT_FALSE(fine.empty());
    EXPECT_EQ(fine[0],
              "Time difference between notBefore and current date exceeds the tolerance time: 5 minutes");
}

TEST_F(ToleranceTest, AProfileWithoutItsOwnResourceAppliesNoTolerance) {
    // With a profile set, the tolerance is looked up in another resource, which the property
    // function above does not know. Without a value there is no tolerance, so even three minutes
    // ahead fails, although the general resource still holds the value five.
    profile = "dev";
    auto c = enhancedRights(3min);
    EXPECT_THROW(c.checkValidity(environment), CertificateExpiredException);
    const auto fine = messages(common::control::Level::FINE);
    ASSERT_EQ(fine.size(), 1u);
    // The missing property value appears as the word "null" in the message.
    EXPECT_EQ(fine[0], "Invalid value of time tolerance property: Cannot parse null string: null");
}

// ---- stored forms

TEST(StoredForms, KeyUsageRoundTripKeepsOrderAndCount) {
    // The lists have 0, 1, 9 and 10 flags, so the number of flags must be stored with them:
    // trailing false flags, or a count that does not fill whole bytes, would otherwise be lost.
    for (const auto& flags : std::vector<std::vector<bool>>{
             {},
             {true},
             std::vector<bool>(9, true),
             {false, true, false, false, false, false, false, false, false, true}}) {
        EXPECT_EQ(decodeKeyUsage(encodeKeyUsage(flags)), flags);
    }
    // The encoded form of the nine standard flags must not grow beyond 50 bytes.
    EXPECT_LE(encodeKeyUsage(std::vector<bool>(9, true)).size(), 50u);
    // An empty input is not an empty list: even a list without flags has an encoded form of its
    // own, tested above.
    EXPECT_THROW(decodeKeyUsage({}), std::invalid_argument);
    EXPECT_THROW(decodeKeyUsage({0x00, 0x09, 0xFF}), std::invalid_argument);
}

TEST(StoredForms, CertificateDataRoundTripAndCorruption) {
    const Bytes x509Bytes = x509Der(X509Spec{}).der;
    const Bytes acBytes = attributeDer(AttributeSpec{});
    // The flag given to the constructor tells X.509 from attribute certificates and must survive
    // the round trip, since it decides how the bytes are read later.
    const auto x = CertificateData::deserialize(CertificateData(x509Bytes, true).serialize());
    EXPECT_TRUE(x.isCertificate());
    EXPECT_EQ(x.getOriginalBytes(), x509Bytes);
    ASSERT_TRUE(x.getCert());
    EXPECT_EQ(x.getCert()->getEncoded(), x509Bytes);

    const auto ac = CertificateData::deserialize(CertificateData(acBytes, false).serialize());
    EXPECT_FALSE(ac.isCertificate());
    // For an attribute certificate getCert gives null; getExisting returns whichever object the
    // data holds.
    EXPECT_FALSE(ac.getCert());
    ASSERT_TRUE(ac.getExisting());
    EXPECT_NE(dynamic_cast<const crypto::AttributeCertificateHolder*>(ac.getExisting().get()), nullptr);

    const auto empty = CertificateData::deserialize(CertificateData().serialize());
    // Data without bytes comes back without bytes, not with an empty list.
    EXPECT_FALSE(empty.getOriginalBytes());

    Bytes stored = CertificateData(acBytes, false).serialize();
    // One missing byte at the end is enough to be refused, so a cut record is noticed when it is
    // loaded and not when its certificate is first used.
    stored.pop_back();
    EXPECT_THROW(CertificateData::deserialize(stored), std::invalid_argument);
    EXPECT_THROW(CertificateData::deserialize({'M', 'C', 'D', 0x01, 0x07, 0, 0, 0, 0}),
                 std::invalid_argument);
    EXPECT_THROW(CertificateData::deserialize({1, 2, 3}), std::invalid_argument);

    // Half of an attribute certificate is accepted when the data object is made, because parsing
    // is put off until the first read. The error then names the kind that was being read, which
    // depends on the flag and not on the bytes: the same bytes are used for both checks.
    Bytes corrupted = acBytes;
    corrupted.resize(corrupted.size() / 2);
    CertificateData broken(corrupted, false);
    try {
        broken.getAttributesCertificateHolder();
        FAIL();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error while reading attribute certificate from storage: ", 0),
                  0u);
    }
    CertificateData brokenX509(corrupted, true);
    try {
        brokenX509.getCert();
        FAIL();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error while reading certificate from storage: ", 0), 0u);
    }
}

// ---- Mervane certificate

TEST_F(CertificateTest, StatusLabelsAndMoves) {
    MervaneCertificate c;
    // The moves store a short code, such as "3", and getStatus turns it into its label.
    c.moveToCertificateStatus();
    EXPECT_EQ(c.getStatus(), "CERTIFICATE");
    c.moveToNoPermissionsStatus();
    EXPECT_EQ(c.workstation.storedStatus, "3");
    EXPECT_EQ(c.getStatus(), "NO PERMISSIONS");
    c.moveToTimeoutStatus();
    EXPECT_EQ(c.getStatus(), "TIMEOUT");
    c.moveToPkiErrorStatus("Unable to parse PKI error payload");
    // A PKI error stores the message itself as status. It has no label, so getStatus returns it
    // unchanged, just as "42" is returned unchanged below.
    EXPECT_EQ(c.getStatus(), "Unable to parse PKI error payload");
    EXPECT_EQ(MervaneCertificate::getMappedStatus(std::string("")), "");
    // A missing status stays missing and an empty one stays empty, so the two can still be told
    // apart after mapping.
    EXPECT_EQ(MervaneCertificate::getMappedStatus(std::nullopt), std::nullopt);
    EXPECT_EQ(MervaneCertificate::getMappedStatus(std::string("5")), "PERMISSION");
    EXPECT_EQ(MervaneCertificate::getMappedStatus(std::string("42")), "42");

    // VSM and RP are swapped, while G is its own opposite.
    EXPECT_EQ(MervaneCertificate::getOppositeTestingType(TestingUseCaseType::G), TestingUseCaseType::G);
    EXPECT_EQ(MervaneCertificate::getOppositeTestingType(TestingUseCaseType::VSM), TestingUseCaseType::RP);
    EXPECT_EQ(MervaneCertificate::getOppositeTestingType(TestingUseCaseType::RP), TestingUseCaseType::VSM);
}

// The backend's mark has three states: only a mark set to true is known, only one set to false
// is marked unknown; a certificate never marked is neither, and a missing one is not known.
TEST(PkiKnownMark, OnlyTheMarkDecides) {
    const struct {
        const char* name;
        bool present;
        std::optional<bool> mark;
        bool known;
        bool markedUnknown;
    } cases[] = {
        {"marked known", true, true, true, false},
        {"marked no longer known", true, false, false, true},
        {"never marked", true, std::nullopt, false, false},
        {"no certificate", false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        // Stays null for the case without certificate. The pointer versions of both functions have
        // to cope with that, which is why the reference version is checked inside the condition
        // below.
        CertificatePtr certificate;
        if (c.present) {
            certificate = std::make_shared<MervaneCertificate>();
            certificate->workstation.pkiKnown = c.mark;
        }
        EXPECT_EQ(isPkiKnown(certificate), c.known) << c.name;
        EXPECT_EQ(isMarkedPkiUnknown(certificate), c.markedUnknown) << c.name;
        if (certificate) {
            EXPECT_EQ(isPkiKnown(*certificate), c.known) << c.name;
        }
    }
}

TEST_F(CertificateTest, EcuPackageTimeStamp) {
    MervaneCertificate ecu;
    ecu.store.storedType = CertificateType::ECU_CERTIFICATE;
    ecu.extensions.storedEcuPackageTs = std::string("stored");
    // An ECU certificate that is no VSM ECU gives an empty text even if a value is stored.
    EXPECT_EQ(ecu.getEcuPackageTs(), "");
    ecu.extensions.specialECU = std::string("1");
    ecu.setCreateTimestamp(kNow);
    // Once specialECU is "1" the value comes from the creation time, in milliseconds, and the
    // stored text is still ignored.
    EXPECT_EQ(ecu.getEcuPackageTs(), "1700000000000");
    MervaneCertificate root;
    root.store.storedType = CertificateType::ROOT_CA_CERTIFICATE;
    EXPECT_EQ(root.getEcuPackageTs(), "");
    MervaneCertificate backend;
    backend.store.storedType = CertificateType::BACKEND_CA_CERTIFICATE;
    // Unlike a root, a backend certificate without stored value gives no value instead of an empty
    // text.
    EXPECT_EQ(backend.getEcuPackageTs(), std::nullopt);
    backend.extensions.storedEcuPackageTs = std::string("pkg");
    EXPECT_EQ(backend.getEcuPackageTs(), "pkg");
}

TEST_F(CertificateTest, FolderNodeCountsItsChildren) {
    auto parent = stored(CertificateType::BACKEND_CA_CERTIFICATE);
    parent->setEntityId(std::string("backend-id"));
    parent->x509.storedSubjectKeyIdentifier = std::string("AA-BB");
    VirtualCertificate folder("ECU Certificate folder", *parent);
    EXPECT_FALSE(folder.hasChildren());
    // A folder has no stored row, so it makes up its own id; 36 characters is the length of a UUID
    // with dashes.
    EXPECT_EQ(folder.getEntityId()->size(), 36u);
    EXPECT_EQ(folder.getState(), CertificateState::VIRTUAL);
    EXPECT_EQ(folder.getType(), CertificateType::VIRTUAL_FOLDER);
    // Taken from the parent's subject key identifier, so the folder fits into the tree like a
    // certificate issued by that parent.
    EXPECT_EQ(folder.getAuthorityKeyIdentifier(), "AA-BB");
    EXPECT_EQ(folder.display.parentId, "backend-id");
    auto simulated = stored(CertificateType::ECU_CERTIFICATE);
    // A certificate marked for VSM simulation is counted as one without private key. The plain one
    // has no mark and falls on the other side, so the total of 2 splits into 1 and 1.
    simulated->display.forVsmSimulation = true;
    auto plain = stored(CertificateType::ECU_CERTIFICATE);
    folder.addChild(*simulated);
    folder.addChild(*plain);
    EXPECT_EQ(folder.getTotalCerts(), 2);
    EXPECT_EQ(folder.getCertsWithoutPrivateKey(), 1);
    EXPECT_EQ(folder.getCertsWithPrivateKey(), 1);
    EXPECT_TRUE(folder.hasChildren());
}

}  // namespace
}  // namespace mervane::certificates::entity

namespace mervane::certificates::entity {
namespace {

using namespace fixtures;

// Every certificate kind the PKI issues, each carrying every private extension.
TEST(EveryKindTest, FillsTheKindAndTheExtensionTextsOfEachRole) {
    // Each certificate also carries a nonce, which affects role 3 alone: it becomes a time
    // certificate, the same type as role 8, while role 4 stays an ECU certificate. Number 6 is
    // left out because the parser knows no type for it.
    const std::vector<std::pair<std::uint8_t, CertificateType>> roles{
        {1, CertificateType::ROOT_CA_CERTIFICATE},
        {2, CertificateType::BACKEND_CA_CERTIFICATE},
        {3, CertificateType::TIME_CERTIFICATE},  // a diagnostic certificate with nonce
        {4, CertificateType::ECU_CERTIFICATE},
        {5, CertificateType::ENHANCED_RIGHTS_CERTIFICATE},
        {7, CertificateType::VARIANT_CODING_DEVICE_CERTIFICATE},
        {8, CertificateType::TIME_CERTIFICATE},
        {9, CertificateType::VARIANT_CODE_USER_CERTIFICATE},
        {10, CertificateType::ROOT_CA_LINK_CERTIFICATE},
        {11, CertificateType::BACKEND_CA_LINK_CERTIFICATE},
        {12, CertificateType::ETM_ECU_CERTIFICATE},
    };
    for (const auto& [role, type] : roles) {
        X509Spec spec;
        // Apart from the role octet the extensions are identical in each round, so the texts
        // checked below must not depend on the type.
        spec.extensions = {octet(arc(101), {role}),
                           octet(arc(102), {0x02}),
                           utf8Set(arc(103), {"0x31"}),
                           utf8Set(arc(104), {"ECU_A"}),
                           utf8Set(arc(105), {"VIN00000000000001"}),
                           octet(arc(106), {0xFE, 0x01}),
                           octet(arc(107), {0x00}),
                           utf8Set(arc(108), {"U-1", "U-2"}),
                           octet(arc(109), {0x01}),
                           octet(arc(111), {0x0F}),
                           octet(arc(113), {0xA0, 0xB0})};
        MervaneCertificate c(x509(spec), nullptr, ModelLog());
        EXPECT_EQ(c.getType(), type) << int(role);
        EXPECT_EQ(c.extensions.userRole, "Development ENHANCED");
        EXPECT_EQ(c.extensions.services, "0x31");
        EXPECT_EQ(c.extensions.targetECU, "ECU_A");
        EXPECT_EQ(c.extensions.targetVIN, "VIN00000000000001");
        EXPECT_EQ(c.extensions.nonce, "FE-01");
        EXPECT_EQ(c.extensions.prodQualifier, "0");
        EXPECT_EQ(c.extensions.uniqueECUID, "U-1, U-2");
        EXPECT_EQ(c.extensions.specialECU, "1");
        EXPECT_EQ(c.extensions.targetSubjectKeyIdentifier, "0F");
        EXPECT_EQ(c.extensions.targetPublicKey, "A0B0");
        // The role text must be that of the corrected type, not of the octet: role 3 is shown as a
        // time certificate here.
        EXPECT_EQ(c.getPKIRole(), getText(type));
    }
}

}  // namespace
}  // namespace mervane::certificates::entity
