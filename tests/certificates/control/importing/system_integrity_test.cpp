/*
 * Builds small certificate trees in memory, runs the integrity checker over them and compares the
 * XML report, the counts and the error entries. The node() helper links each record to its parent
 * with fitting key identifiers, so a tree passes unless a test spoils it. The fixture hands the
 * checker its checks as lambdas, which either accept everything or reject the key pair of chosen
 * records. The checker publishes into a result object, and the tests read the report and a JSON
 * form without the report from there.
 */
#include "certificates/control/importing/system_integrity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::importing {
namespace {

using entity::CertificateType;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;

// The full-text comparisons start with this head. The report has no whitespace between elements,
// so the expected texts must not have it either.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CertificateIntegrityCheck>";

// A stored-looking record; the key identifiers make the child's authority key its parent's subject key.
MervaneCertificatePtr node(CertificateType type, const std::string& id, const std::string& subject,
                           const MervaneCertificatePtr& parent = nullptr,
                           entity::CertificateState state = entity::CertificateState::ISSUED) {
    auto c = std::make_shared<MervaneCertificate>();
    c->store.storedType = type;
    c->setEntityId(id);
    c->x509.subject = subject;
    c->store.storedState = state;
    // Deriving the key from the id makes messages predictable: record E has the key SKI-E.
    c->x509.storedSubjectKeyIdentifier = "SKI-" + id;
    if (parent) {
        // An enhanced rights record carries the key of its parent's parent. In the worked example
        // X sits under D, which sits under B1, so X gets SKI-B1 and not SKI-D. Such a record can
        // therefore only be built below a parent that has a parent itself.
        const bool enhanced = type == CertificateType::ENHANCED_RIGHTS_CERTIFICATE;
        c->x509.storedAuthorityKeyIdentifier =
            enhanced ? parent->getParent()->getSubjectKeyIdentifier() : parent->getSubjectKeyIdentifier();
        c->setParent(parent);
        // Both directions are linked, as the tests pass only the root to the checker. The order of
        // creation becomes the order of the elements in the report.
        parent->getChildren().push_back(c);
    } else {
        // A record without a parent names its own key as authority, as a self-signed root does.
        c->x509.storedAuthorityKeyIdentifier = "SKI-" + id;
    }
    return c;
}

class SystemIntegrityTest : public ::testing::Test {
protected:
    common::control::MetadataManager messages;
    // Identifiers of the records whose key pair check returns false in checkerFailing(). The
    // signature check there still returns true for every record.
    std::set<std::string> badSignature;
    int contextCleared = 0;

    SystemIntegrityChecker checker() {
        SystemIntegrityChecker::Checks checks;
        checks.extendedValidation = [](const entity::Certificate&) { return validation::ValidationResult{}; };
        checks.verifySignature = [](const entity::RawData*, const entity::RawData*) { return true; };
        checks.keyPairMatches = [](const entity::Certificate&) { return true; };
        // Counts the calls, so that a test can tell one clearing per run from one per certificate.
        checks.clearContext = [this] { ++contextCleared; };
        return SystemIntegrityChecker(messages, checks);
    }

    // Signature failure by record identifier.
    SystemIntegrityChecker checkerFailing() {
        SystemIntegrityChecker::Checks checks;
        checks.extendedValidation = [](const entity::Certificate&) { return validation::ValidationResult{}; };
        current_ = nullptr;
        checks.verifySignature = [](const entity::RawData*, const entity::RawData*) { return true; };
        // The set is read when the check runs, not when the checker is built. The identifier is
        // dereferenced without a test, so each checked record needs one; node() sets it.
        checks.keyPairMatches = [this](const entity::Certificate& c) {
            return !badSignature.count(*c.getEntityId());
        };
        checks.clearContext = [] {};
        return SystemIntegrityChecker(messages, checks);
    }

    const entity::Certificate* current_ = nullptr;
};

TEST_F(SystemIntegrityTest, RootBackendEcuReportIsExact) {
    auto root = node(CertificateType::ROOT_CA_CERTIFICATE, "r", "CN=Root");
    auto backend = node(CertificateType::BACKEND_CA_CERTIFICATE, "b", "CN=Backend", root);
    // The returned pointer can be dropped, because the backend's child list keeps the record.
    node(CertificateType::ECU_CERTIFICATE, "e", "CN=ECU", backend);
    SystemIntegrityCheckResult result;
    checker().checkCertificatesIntegrity({root}, result);
    // As nothing failed, no element holds an IntegrityCheckMessage. The worked example below shows
    // how one failure changes that for the elements after it.
    EXPECT_EQ(
        result.getIntegrityCheckXML(),
        kHead +
            "<IntegrityCheckResult>OK</IntegrityCheckResult><TotalCertificatesChecked>3</"
            "TotalCertificatesChecked>"
            "<TotalValidCertificates>3</TotalValidCertificates><TotalInvalidCertificates>0</"
            "TotalInvalidCertificates>"
            "<RootCertificate id=\"r\" name=\"CN=Root\"><BackendCertificate id=\"b\" name=\"CN=Backend\">"
            "<ECUCertificate id=\"e\" "
            "name=\"CN=ECU\"></ECUCertificate></BackendCertificate></RootCertificate>"
            "</CertificateIntegrityCheck>");
    EXPECT_EQ(result.getTotalNumberOfCheckedCertificates(), 3);
    EXPECT_TRUE(result.getIntegrityCheckErrors().empty());
    // Three certificates were checked, yet the context is cleared once for the whole run.
    EXPECT_EQ(contextCleared, 1);
    EXPECT_EQ(
        SystemIntegrityCheckResultWithoutReport(result).toJson().dump(),
        R"({"integrityCheckErrorMap":{},"totalNumberOfCheckedCertificates":3,"totalNumberOfFailedChecks":0})");
}

TEST_F(SystemIntegrityTest, EmptyStoreAndLoneRoot) {
    SystemIntegrityCheckResult result;
    // With no roots the report is still complete: the outcome is OK and the three totals are 0.
    checker().checkCertificatesIntegrity({}, result);
    EXPECT_EQ(result.getIntegrityCheckXML(),
              kHead +
                  "<IntegrityCheckResult>OK</IntegrityCheckResult><TotalCertificatesChecked>0</"
                  "TotalCertificatesChecked>"
                  "<TotalValidCertificates>0</TotalValidCertificates><TotalInvalidCertificates>0</"
                  "TotalInvalidCertificates>"
                  "</CertificateIntegrityCheck>");
    // The name ends up inside a quoted attribute, so the quotes must be escaped as well as the
    // ampersand and the angle brackets.
    auto root = node(CertificateType::ROOT_CA_CERTIFICATE, "r", "CN=A & B <\"x\">");
    checker().checkCertificatesIntegrity({root}, result);
    EXPECT_NE(result.getIntegrityCheckXML().find(
                  "<RootCertificate id=\"r\" name=\"CN=A &amp; B &lt;&quot;x&quot;&gt;\"></RootCertificate>"),
              std::string::npos);
    EXPECT_EQ(result.getTotalNumberOfCheckedCertificates(), 1);
}

// A subject may hold what XML 1.0 has no character for (a control character, bytes that are no
// UTF-8): the report stays well-formed, with U+FFFD in their place.
TEST_F(SystemIntegrityTest, ASubjectWithCharactersXmlCannotCarryKeepsTheReportWellFormed) {
    // The bytes 01 and 1B are control characters, and FF cannot occur in UTF-8. The literal is
    // split before each B because a hex escape takes in every hex digit that follows, so the
    // letter would otherwise become part of it.
    auto root = node(CertificateType::ROOT_CA_CERTIFICATE, "r",
                     "CN=A\x01\x1B"
                     "B\xFF\tC");
    SystemIntegrityCheckResult result;
    checker().checkCertificatesIntegrity({root}, result);
    // Three bad bytes give three replacement characters, each written as EF BF BD. The tab is a
    // legal XML character and stays as it is.
    EXPECT_NE(
        result.getIntegrityCheckXML().find("<RootCertificate id=\"r\" name=\"CN=A\xEF\xBF\xBD\xEF\xBF\xBD"
                                           "B\xEF\xBF\xBD\tC\"></RootCertificate>"),
        std::string::npos)
        << result.getIntegrityCheckXML();
}

// The worked example: R holds B1 and B2; B1 holds E and D; D holds X; B2 holds M. E fails.
TEST_F(SystemIntegrityTest, WorkedExampleWithAFailureCarriesEmptyMessagesAfterIt) {
    auto r = node(CertificateType::ROOT_CA_CERTIFICATE, "R", "CN=R");
    auto b1 = node(CertificateType::BACKEND_CA_CERTIFICATE, "B1", "CN=B1", r);
    auto b2 = node(CertificateType::BACKEND_CA_CERTIFICATE, "B2", "CN=B2", r);
    // Children of R in list order B1, B2; build B1's subtree after creating B2 keeps R's order.
    auto e = node(CertificateType::ECU_CERTIFICATE, "E", "CN=E", b1);
    auto d = node(CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "D", "CN=D", b1);
    node(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "X", "CN=X", d);
    node(CertificateType::TIME_CERTIFICATE, "M", "CN=M", b2);
    // Only the key pair of E is rejected; its place in the middle of the tree gives records both
    // before and after the failure.
    badSignature.insert("E");
    SystemIntegrityCheckResult result;
    checkerFailing().checkCertificatesIntegrity({r}, result);
    const std::string message = "Invalid or missing private key for certificate with subject key: SKI-E.";
    // The elements follow a depth-first walk: R, B1, E, D, X, B2, M. R and B1 come before the
    // failure and have no message element. E carries the text, and the four after it carry an
    // empty element although they passed. The totals are 7 checked, 1 invalid and 7 - 1 = 6 valid.
    EXPECT_EQ(
        result.getIntegrityCheckXML(),
        kHead +
            "<IntegrityCheckResult>Failed</IntegrityCheckResult><TotalCertificatesChecked>7</"
            "TotalCertificatesChecked>"
            "<TotalValidCertificates>6</TotalValidCertificates><TotalInvalidCertificates>1</"
            "TotalInvalidCertificates>"
            "<RootCertificate id=\"R\" name=\"CN=R\"><BackendCertificate id=\"B1\" name=\"CN=B1\">"
            "<ECUCertificate id=\"E\" name=\"CN=E\"><IntegrityCheckMessage>" +
            message +
            "</IntegrityCheckMessage></ECUCertificate>"
            "<DiagnosticAuthenticationCertificate id=\"D\" "
            "name=\"CN=D\"><IntegrityCheckMessage></IntegrityCheckMessage>"
            "<EnhancedRightsCertificate id=\"X\" "
            "name=\"CN=X\"><IntegrityCheckMessage></IntegrityCheckMessage>"
            "</EnhancedRightsCertificate></DiagnosticAuthenticationCertificate></BackendCertificate>"
            "<BackendCertificate id=\"B2\" name=\"CN=B2\"><IntegrityCheckMessage></IntegrityCheckMessage>"
            "<TimeCertificate id=\"M\" "
            "name=\"CN=M\"><IntegrityCheckMessage></IntegrityCheckMessage></TimeCertificate>"
            "</BackendCertificate></RootCertificate></CertificateIntegrityCheck>");
    ASSERT_EQ(result.getIntegrityCheckErrors().size(), 1u);
    // The error entry keeps the message key next to the text, so callers need not parse the
    // wording.
    EXPECT_EQ(result.getIntegrityCheckErrors()[0].messageIds,
              std::vector<std::string>{"invalidOrMissingPrivateKey"});
    (void)e;
}

TEST_F(SystemIntegrityTest, KeyMismatchJoinsTheEntryAndCsrIsNotCounted) {
    auto root = node(CertificateType::ROOT_CA_CERTIFICATE, "r", "CN=Root");
    auto backend = node(CertificateType::BACKEND_CA_CERTIFICATE, "b", "CN=Backend", root);
    auto ecu = node(CertificateType::ECU_CERTIFICATE, "e", "CN=ECU", backend);
    // The backend's subject key is SKI-b, so this breaks the link to the parent. With the rejected
    // key pair below, the same record now has two faults.
    ecu->x509.storedAuthorityKeyIdentifier = "SOMETHING-ELSE";
    badSignature.insert("e");
    // A record that is still a signing request appears in the report but not in the total: the
    // tree has four records, and 3 are counted.
    node(CertificateType::TIME_CERTIFICATE, "t", "CN=T & Co", backend,
         entity::CertificateState::SIGNING_REQUEST);
    SystemIntegrityCheckResult result;
    checkerFailing().checkCertificatesIntegrity({root}, result);
    ASSERT_EQ(result.getIntegrityCheckErrors().size(), 1u);
    // Both faults share one entry, in the order in which they are found: the key pair first, then
    // the link to the parent.
    EXPECT_EQ(
        result.getIntegrityCheckErrors()[0].messageIds,
        (std::vector<std::string>{"invalidOrMissingPrivateKey", "parentSubjectKeyNotMatchChildAuthKey"}));
    EXPECT_EQ(result.getTotalNumberOfCheckedCertificates(), 3);
    // The request follows the failed ECU record, so it too gets the empty message element.
    EXPECT_NE(result.getIntegrityCheckXML().find(
                  "<TimeCertificate id=\"t\" name=\"CN=T &amp; Co\">"
                  "<IntegrityCheckMessage></IntegrityCheckMessage></TimeCertificate>"),
              std::string::npos);
    const auto json = SystemIntegrityCheckResultWithoutReport(result).toJson();
    // Failed checks are counted per certificate, not per fault: two faults on record e count as 1.
    EXPECT_EQ(json["totalNumberOfFailedChecks"], 1);
    // The map goes from the certificate identifier to its list of message keys; index 1 is the
    // second fault.
    EXPECT_EQ(json["integrityCheckErrorMap"]["e"][1], "parentSubjectKeyNotMatchChildAuthKey");
    // Clearing drops the report text but leaves the totals, so the count is still 3 afterwards.
    result.clear();
    EXPECT_TRUE(result.getIntegrityCheckXML().empty());
    EXPECT_EQ(result.getTotalNumberOfCheckedCertificates(), 3);
}

TEST(SystemIntegrityTexts, RecordForms) {
    // The braces fill the fields by position: the identifier, the message texts, then the message
    // keys. Swapping the two lists would still compile.
    SystemIntegrityCheckError e{"id1", {"a", "b"}, {"k1", "k2"}};
    EXPECT_EQ(e.toString(),
              "SystemIntegrityCheckError [certificateId=id1, errorMessages=[a, b], messageIds=[k1, k2]]");
    SystemIntegrityCheckResult r;
    // The number of failed checks is not passed in. It follows from the list of errors, where one
    // entry counts as 1 even with two messages.
    r.publish("<x/>", {e}, 4);
    EXPECT_EQ(r.toString(),
              "SystemIntegrityCheckResult [totalNumberOfCheckedCertificates=4, totalNumberOfFailedChecks=1, "
              "integrityCheckErrors=[" +
                  e.toString() + "]]");
}

}  // namespace
}  // namespace mervane::certificates::control::importing
