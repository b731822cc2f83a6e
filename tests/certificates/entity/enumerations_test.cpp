/*
 * Pins the fixed vocabularies of the certificate model: type names and levels, PKI role numbers,
 * user role codes, PKI states, status labels and field names. The tests call the lookup functions
 * directly and compare results with literal values, so changing a constant or a text shows up
 * here. Much of the checking concerns input that does not match, since some lookups throw, some
 * give nullopt and others fall back to a neutral value. The status tests build their mapper from a
 * lambda that stands for the configured labels.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "certificates/entity/certificate.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/entity/certificate_pki_state.hpp"
#include "certificates/entity/certificate_type.hpp"
#include "certificates/entity/pki_role.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/entity/status.hpp"
#include "certificates/entity/status_name_mapper.hpp"
#include "certificates/entity/user_role.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::entity {
namespace {

using common::control::InvalidInputException;
using common::control::KAVROCertificateException;
using T = CertificateType;

// Returns the message of the exception that f throws, so a test can compare the exact text. A call
// that does not throw gives "no error", which then fails the comparison visibly.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(CertificateTypeTest, TableOfKinds) {
    struct Row {
        T type;
        const char* name;
        const char* text;
        const char* key;
        int level;
    };
    // Levels are not unique: two of these types share level 3. The rows that are not certificates
    // in the usual chain, such as the virtual folder, have levels from 100 upwards.
    const std::vector<Row> rows{
        {T::NO_TYPE, "NO_TYPE", "No Type", "certType.NoType", 100},
        {T::BACKEND_CA_CERTIFICATE, "BACKEND_CA_CERTIFICATE", "Backend CA Certificate",
         "certType.BackendCaCertificate", 2},
        {T::ROOT_CA_CERTIFICATE, "ROOT_CA_CERTIFICATE", "Root CA Certificate", "certType.RootCaCertificate",
         1},
        {T::VARIANT_CODE_USER_CERTIFICATE, "VARIANT_CODE_USER_CERTIFICATE", "Variant Coding User Certificate",
         "certType.VariantCodeUserCertificate", 3},
        {T::SEC_OC_IS, "SEC_OC_IS", "SecOcIs Certificate", "certType.SecOcIs", 4},
        {T::VIRTUAL_FOLDER, "VIRTUAL_FOLDER", "Virtual folder", "certType.virtualFolder", 101},
        {T::ETM_ECU_CERTIFICATE, "ETM_ECU_CERTIFICATE", "ETM ECU Certificate", "certType.etmEcu", 3},
        {T::ETM_RRP, "ETM_RRP", "ETM Root Replacement Package", "certType.EtmRootReplacementPackage", 102},
        {T::SEC_OC_MANIFEST_CERTIFICATE, "SEC_OC_MANIFEST_CERTIFICATE", "SecOc Manifest Certificate",
         "certType.SecOcManifestCertificate", 10},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(name(r.type), r.name);
        EXPECT_EQ(getText(r.type), r.text);
        EXPECT_EQ(getLanguageProperty(r.type), r.key);
        EXPECT_EQ(getLevel(r.type), r.level);
        // Closes the loop: the constant's name must lead back to the type the row started from.
        EXPECT_EQ(certificateTypeFromName(r.name), r.type);
    }
    // Checked with ASSERT because the next lines index up to 15, which would read past the end of
    // a shorter list.
    ASSERT_EQ(certificateTypeValues().size(), 16u);
    EXPECT_EQ(certificateTypeValues()[3], T::ROOT_CA_CERTIFICATE);
    EXPECT_EQ(certificateTypeValues()[15], T::SEC_OC_MANIFEST_CERTIFICATE);
}

TEST(CertificateTypeTest, ValueFromStringIgnoresCaseAndNeverGivesNoType) {
    // Both spellings lead to the same type: the display text with a space and the constant's name
    // with an underscore.
    EXPECT_EQ(valueFromString("ecu certificate"), T::ECU_CERTIFICATE);
    EXPECT_EQ(valueFromString("ecu_certificate"), T::ECU_CERTIFICATE);
    EXPECT_EQ(valueFromString("Variant Coding User Certificate"), T::VARIANT_CODE_USER_CERTIFICATE);
    // NO_TYPE is refused under its text and its name although both exist in the table. "ecu" shows
    // that part of a text is not enough. For the same inputs one function throws and the other
    // gives nullopt.
    for (const char* text : {"No Type", "NO_TYPE", "", "ecu"}) {
        EXPECT_EQ(errorOf([&] { valueFromString(text); }), "Invalid certificate type") << text;
        EXPECT_EQ(certificateTypeFromText(text), std::nullopt) << text;
    }
    EXPECT_EQ(certificateTypeFromText("etm ecu certificate"), T::ETM_ECU_CERTIFICATE);
    EXPECT_THROW(valueFromString("nope"), KAVROCertificateException);
}

TEST(CertificateTypeTest, TypesWhichContains) {
    EXPECT_EQ(typesWhichContains(std::string("link")),
              (std::vector<T>{T::BACKEND_CA_LINK_CERTIFICATE, T::ROOT_CA_LINK_CERTIFICATE}));
    // An empty filter matches nothing here, unlike the status label search, where an empty text
    // matches every label.
    EXPECT_TRUE(typesWhichContains(std::string("")).empty());
    EXPECT_TRUE(typesWhichContains(std::nullopt).empty());
    const auto all = typesWhichContains(std::string("certificate"));
    // 16 types less the three whose text lacks the word "certificate" leaves 13. A new type whose
    // text has the word changes this count.
    EXPECT_EQ(all.size(), 13u);
    for (T excluded : {T::NO_TYPE, T::VIRTUAL_FOLDER, T::ETM_RRP}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), excluded), 0);
    }
}

TEST(CertificateTypeTest, TypeForLogging) {
    MervaneCertificate c;
    EXPECT_EQ(getTypeForLogging(c), T::NO_TYPE);
    c.store.storedType = T::ECU_CERTIFICATE;
    EXPECT_EQ(getTypeForLogging(c), T::ECU_CERTIFICATE);
    c.store.storedType = T::ENHANCED_RIGHTS_CERTIFICATE;
    // The stored type stays ENHANCED_RIGHTS_CERTIFICATE; the subject alone, equal to the display
    // text of SEC_OC_IS, changes what is logged.
    c.x509.subject = std::string("SecOcIs Certificate");
    EXPECT_EQ(getTypeForLogging(c), T::SEC_OC_IS);

    DeleteCertificatesInfo info;
    EXPECT_EQ(getTypeForLogging(info), T::NO_TYPE);
    info.certificateType = T::ENHANCED_RIGHTS_CERTIFICATE;
    // An empty identifier counts as no target, so the stored type is reported unchanged.
    info.targetSubjectKeyIdentifier = "";
    EXPECT_EQ(getTypeForLogging(info), T::ENHANCED_RIGHTS_CERTIFICATE);
    info.targetSubjectKeyIdentifier = "0A-0B";
    EXPECT_EQ(getTypeForLogging(info), T::SEC_OC_IS);
    // The target identifier is still set, yet the type stays as it is: the switch to SEC_OC_IS
    // does not apply to an ECU certificate.
    info.certificateType = T::ECU_CERTIFICATE;
    EXPECT_EQ(getTypeForLogging(info), T::ECU_CERTIFICATE);
}

TEST(PKIRoleTest, RoleNumbers) {
    EXPECT_EQ(pki_role::ROLES().size(), 11u);
    // The role numbers have a gap at 6, so they cannot be treated as a continuous range.
    EXPECT_EQ(pki_role::ROLES().count(6), 0u);
    EXPECT_EQ(pki_role::getPKIRoleFromCertificateType(T::TIME_CERTIFICATE), 3);
    // A type without a role gives nullopt rather than a number, and callers have to handle that
    // case.
    EXPECT_EQ(pki_role::getPKIRoleFromCertificateType(T::SEC_OC_IS), std::nullopt);
    EXPECT_EQ(pki_role::getPKIRoleFromCertificateType(T::ETM_ECU_CERTIFICATE), 12);
    EXPECT_EQ(pki_role::getPKIRoleFromCertificateType(T::VARIANT_CODE_USER_CERTIFICATE), 9);
    EXPECT_EQ(pki_role::getPKIRoleFromCertificateType(T::BACKEND_CA_LINK_CERTIFICATE), 11);
}

TEST(UserRoleTest, CodesAndTexts) {
    EXPECT_EQ(user_roles::getByteFromText(std::string("eVMT Test Tool")), 8);
    EXPECT_EQ(user_roles::getByteFromText(std::string("Supplier")), 1);
    EXPECT_EQ(user_roles::getByteFromText(std::string("After-Sales BASIC")), 6);
    // Wrong case, empty and absent text end in the same error; the code lookup compares exactly,
    // so "supplier" is not "Supplier".
    for (std::optional<std::string> text : {std::optional<std::string>("supplier"),
                                            std::optional<std::string>(""), std::optional<std::string>()}) {
        EXPECT_EQ(errorOf([&] { user_roles::getByteFromText(text); }), "Invalid user role");
    }
    EXPECT_THROW(user_roles::getByteFromText(std::string("x")), InvalidInputException);
    // The same text that makes getByteFromText throw gives NO_ROLE here, so this lookup cannot be
    // used to reject bad input.
    EXPECT_EQ(user_roles::getUserRoleFromText("supplier"), UserRole::NO_ROLE);
    EXPECT_EQ(user_roles::getUserRoleFromText("Production"), UserRole::PRODUCTION);
    EXPECT_EQ(user_roles::getUserRoleFromText(""), UserRole::NO_ROLE);
    EXPECT_EQ(getText(UserRole::NO_ROLE), "");
}

TEST(PkiStateTest, ValuesAndColumnConversion) {
    EXPECT_EQ(getFromValue(std::string("active")), CertificatePKIState::ACTIVE);
    // The stored value is "preactivation" while the constant is PREACTIVE, so neither can be
    // derived from the other.
    EXPECT_EQ(getFromValue(std::string("preactivation")), CertificatePKIState::PREACTIVE);
    EXPECT_EQ(getFromValue(std::string("")), CertificatePKIState::NONE);
    EXPECT_EQ(errorOf([] { getFromValue(std::string("ACTIVE")); }), "Invalid certificate pki state: ACTIVE");
    // An absent value is an error here, whereas the column conversion below reads it as NONE.
    EXPECT_EQ(errorOf([] { getFromValue(std::nullopt); }), "Invalid certificate pki state: null");

    namespace C = pki_state_column;
    EXPECT_EQ(C::convertToEntityAttribute(std::nullopt), CertificatePKIState::NONE);
    EXPECT_EQ(C::convertToEntityAttribute(std::string("")), CertificatePKIState::NONE);
    EXPECT_EQ(C::convertToEntityAttribute(std::string("active")), CertificatePKIState::ACTIVE);
    EXPECT_THROW(C::convertToEntityAttribute(std::string("ACTIVE")), KAVROCertificateException);
    // NONE is written as an empty text, not as a null column, and an absent state is written the
    // same way.
    EXPECT_EQ(C::convertToDatabaseColumn(CertificatePKIState::NONE), "");
    EXPECT_EQ(C::convertToDatabaseColumn(std::nullopt), "");
    EXPECT_EQ(C::convertToDatabaseColumn(CertificatePKIState::PREACTIVE), "preactivation");
    // JSON carries the constant's name, not the column value "preactivation".
    EXPECT_EQ(nlohmann::json(CertificatePKIState::PREACTIVE), "PREACTIVE");
}

class StatusLabelsTest : public ::testing::Test {
protected:
    // The lambda plays the configuration: it gives labels for ordinals 0 to 3 and an empty text
    // for the rest, which leaves the mapper's defaults for 4 and 5 in force.
    static StatusNameMapper builtIn() {
        return StatusNameMapper([](std::string_view key) {
            if (key == "STATUS_0") return std::string("CREATED");
            if (key == "STATUS_1") return std::string("CERTIFICATE");
            if (key == "STATUS_2") return std::string("TIMEOUT");
            if (key == "STATUS_3") return std::string("NO PERMISSIONS");
            return std::string();
        });
    }
};

TEST_F(StatusLabelsTest, BuiltInLabels) {
    const auto mapper = builtIn();
    using V = std::vector<std::string>;
    EXPECT_EQ(mapper.getOrdinalIfContains(std::string("time")), V{"2"});
    EXPECT_EQ(mapper.getOrdinalIfContains(std::string("REATED")), V{"0"});
    EXPECT_EQ(mapper.getOrdinalIfContains(std::string("no perm")), V{"3"});
    EXPECT_EQ(mapper.getOrdinalIfContains(std::string("CERTIF")), V{"1"});
    // An empty search text is contained in every label, so all six ordinals come back; an absent
    // one gives none.
    EXPECT_EQ(mapper.getOrdinalIfContains(std::string("")), (V{"0", "1", "2", "3", "4", "5"}));
    EXPECT_TRUE(mapper.getOrdinalIfContains(std::nullopt).empty());
    EXPECT_EQ(mapper.getOrdinalIfMatch("NO PERMISSIONS"), "3");
    // Matching needs the whole label in the same case. Text that matches no label is returned as
    // it came, so a plain ordinal such as "7" passes through.
    EXPECT_EQ(mapper.getOrdinalIfMatch("no permissions"), "no permissions");
    EXPECT_EQ(mapper.getOrdinalIfMatch("7"), "7");
    // This is the full default label of ordinal 5. It is also part of "NO PERMISSIONS", but a
    // partial hit does not count, so the answer is not "3".
    EXPECT_EQ(mapper.getOrdinalIfMatch("PERMISSION"), "5");
}

TEST_F(StatusLabelsTest, ConfiguredLabelsReplaceTheDefaults) {
    StatusNameMapper mapper([](std::string_view key) {
        if (key == "STATUS_1") return std::string("Issued");
        return std::string();  // STATUS_2 configured empty keeps its default
    });
    EXPECT_EQ(mapper.getOrdinalIfContains(std::string("issu")), std::vector<std::string>{"1"});
    // The configured "Issued" replaces the default label, so a search for the old one no longer
    // finds ordinal 1.
    EXPECT_TRUE(mapper.getOrdinalIfContains(std::string("CERTIF")).empty());
    EXPECT_EQ(mapper.label(Status::TIMEOUT), "TIMEOUT");
    EXPECT_EQ(mapper.getMappedStatus(std::string("1")), "Issued");
    // A stored status that is no known ordinal, whether a number or an error text, is shown
    // unchanged.
    EXPECT_EQ(mapper.getMappedStatus(std::string("42")), "42");
    EXPECT_EQ(mapper.getMappedStatus(std::string("Unable to parse")), "Unable to parse");
    EXPECT_EQ(mapper.getMappedStatus(std::nullopt), std::nullopt);
    // The labels are the mapper's own: another installation in this process keeps the built-in ones.
    EXPECT_EQ(builtIn().getMappedStatus(std::string("1")), "CERTIFICATE");
    MervaneCertificate c;
    c.workstation.storedStatus = std::string("1");
    // The certificate translates its stored "1" with the built-in label, unaffected by the mapper
    // configured above.
    EXPECT_EQ(c.getStatus(), "CERTIFICATE");
}

TEST(FieldNameTest, ExactNamesOnly) {
    EXPECT_EQ(field_names::names().size(), 33u);
    EXPECT_TRUE(field_names::contains(std::string("pkirole")));
    EXPECT_TRUE(field_names::contains(std::string("validityStrengthColor")));
    EXPECT_TRUE(field_names::contains(std::string("pkcs10Signature")));
    // Each of these must be rejected: "PKIRole" and "Subject" differ in case at least, and an
    // empty name is no field.
    for (const char* text : {"PKIRole", "Subject", "zkNo", ""})
        EXPECT_FALSE(field_names::contains(std::string(text)));
    EXPECT_FALSE(field_names::contains(std::nullopt));
}

}  // namespace
}  // namespace mervane::certificates::entity
