#include <gtest/gtest.h>

#include "certificates/control/validation/sign_request_checks.hpp"
#include "certificates/control/validation/permission_checks.hpp"
#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "validation_test_support.hpp"

namespace mervane::certificates::control::validation {
namespace {

using namespace test;
namespace base64 = common::control::base64;
using common::control::Bytes;
using entity::CertificateSignRequest;
using mervane::testing::RecordingLogger;

CertificateSignRequest request(const std::string& type) {
    CertificateSignRequest r;
    r.certificateType = type;
    r.parentId = "123e4567-e89b-12d3-a456-426614174000";
    r.validTo = entity::DateTime{};
    return r;
}

// The English list the validator reports, or nullopt when the request passes.
std::optional<std::string> englishList(const CertificateSignRequest& r, RecordingLogger& logger) {
    try {
        sign_request::validate(r, logger, messages(), ValidationFailureOutput::outputFailureWithThrow());
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessageKey(), "certificateSignReqFailed");
        const auto records = logger.withCode("000105X");
        EXPECT_FALSE(records.empty());
        if (!records.empty()) {
            EXPECT_EQ(records.back().className, "KAVROCertificateException");
            EXPECT_EQ(records.back().level, common::control::Level::WARNING);
        }
        return e.getMessage();
    }
    return std::nullopt;
}

TEST(CertificateSignRequestValidatorTest, RulesOfEachKindInOrder) {
    RecordingLogger logger;
    auto ecu = request("ECU_CERTIFICATE");
    ecu.uniqueECUID = repeat('u', 30);
    EXPECT_FALSE(englishList(ecu, logger));
    ecu.specialECU = "1";             // allowed for ECU certificates
    ecu.targetVIN = std::string("");  // empty counts as absent
    EXPECT_FALSE(englishList(ecu, logger));
    ecu.uniqueECUID = repeat('u', 31);
    EXPECT_TRUE(englishList(ecu, logger));

    auto twoRules = request("ECU Certificate");
    twoRules.targetVIN = repeat('V', 17);
    EXPECT_EQ(englishList(twoRules, logger),
              "Certificate Sign Request validation failed:  Unique ECUID max size is 30 bytes and it cannot "
              "be empty "
              "for ECU Certificates. TargetVIN does not apply to ECU certificate..");

    auto time = request("Time Certificate");
    time.userRole = "Production";
    time.nonce = base64::encode(Bytes(32, 3));
    EXPECT_FALSE(englishList(time, logger));
    for (std::optional<std::string> nonce : {std::optional<std::string>(base64::encode(Bytes(31, 3))),
                                             std::optional<std::string>(""), std::optional<std::string>()}) {
        time.nonce = nonce;
        auto list = englishList(time, logger);
        ASSERT_TRUE(list);
        EXPECT_NE(list->find("It should match the pattern: ^([a-zA-Z0-9]+){2}(-([a-zA-Z0-9]+){2}){31} and"),
                  std::string::npos);
    }

    auto diag = request("DIAGNOSTIC_AUTHENTICATION_CERTIFICATE");
    diag.nonce = "AAAA";
    EXPECT_EQ(englishList(diag, logger),
              "Certificate Sign Request validation failed:  User role must not be empty. "
              "Nonce can be only for Time Certificate..");

    auto backend = request("BACKEND_CA_CERTIFICATE");
    backend.userRole = "Production";
    backend.specialECU = "0";
    backend.validTo.reset();
    EXPECT_EQ(
        englishList(backend, logger),
        "Certificate Sign Request validation failed:  User role only applies to Diagnostic Authentication "
        "certificates or Time certificates Special ECU is allowed for ECU certificates only. Valid To cannot "
        "be empty..");
}

TEST(CertificateSignRequestValidatorTest, UnknownKindAndBadNonceFailBeforeAnyRule) {
    RecordingLogger logger;
    try {
        sign_request::validate(request("Not a kind"), logger, messages(),
                               ValidationFailureOutput::outputFailureWithThrow());
        FAIL();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessage(), "Invalid certificate type");
    }
    auto time = request("TIME_CERTIFICATE");
    time.nonce = "***";
    EXPECT_THROW(englishList(time, logger), std::invalid_argument);
    EXPECT_TRUE(logger.withCode("000105X").empty());
}

struct FakeEnhancedRights {
    std::optional<std::vector<std::string>> targetECU, targetVIN, serviceIds;
};

struct FakePermission : entity::ValidationState {
    std::optional<std::string> pkiRole = std::string("0x03"), userRole = std::string("0x05"),
                               renewal = std::string("P30D");
    std::optional<std::vector<std::string>> targetECU, targetVIN, uniqueECUID;
    std::optional<std::vector<FakeEnhancedRights>> services;
    std::string toString() const {
        return std::string("Permission(valid=") + (isValid() ? "true" : "false") + ")";
    }
};

TEST(CsrValidationFailureOutputTest, MarksRequestAndPermissionInvalidAndReturns) {
    RecordingLogger logger;
    FakePermission permission;
    permission.setValid(true);
    auto csr = request("ECU_CERTIFICATE");
    csr.setValid(true);
    CSRValidationFailureOutput output(csr, permission, logger);
    sign_request::validate(csr, logger, messages(), output);
    EXPECT_FALSE(csr.isValid());
    EXPECT_FALSE(permission.isValid());
    const auto audit = logger.audit();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].logId, "000105X");
    EXPECT_EQ(audit[1].logId, "000317X");
    EXPECT_EQ(audit[1].className, "CSRValidationFailureOutput");
    EXPECT_EQ(
        audit[1].message.rfind("Skipping CSR generation from permission: Permission(valid=false) Reason: "
                               "Certificate Sign Request validation failed:  Unique ECUID",
                               0),
        0u);
}

TEST(PermissionsValidatorTest, ValidPermissionSetsItsFlag) {
    RecordingLogger logger;
    FakePermission permission;
    EXPECT_TRUE(permission::validate(permission, logger, messages()));
    EXPECT_TRUE(permission.isValid());
    EXPECT_TRUE(logger.audit().empty());
}

TEST(PermissionsValidatorTest, EachRuleAddsItsReason) {
    struct Case {
        const char* name;
        std::function<void(FakePermission&)> change;
        std::string reasons;
    };
    const std::string vin16 = repeat('V', 16), vin18 = repeat('V', 18);
    const std::vector<Case> cases = {
        {"role 6", [](auto& p) { p.pkiRole = "6"; }, "Invalid PKI role."},
        {"role 0", [](auto& p) { p.pkiRole = "0"; }, "Invalid PKI role."},
        {"role 13", [](auto& p) { p.pkiRole = "13"; }, "Invalid PKI role."},
        {"role empty", [](auto& p) { p.pkiRole = ""; }, "Invalid PKI role."},
        {"role letters", [](auto& p) { p.pkiRole = "abc"; }, "Invalid PKI role."},
        {"role octal 08", [](auto& p) { p.pkiRole = "08"; }, "Invalid PKI role."},
        {"role octal 011", [](auto& p) { p.pkiRole = "011"; }, ""},
        {"role hash hex", [](auto& p) { p.pkiRole = "#0B"; }, ""},
        {"user role empty", [](auto& p) { p.userRole = ""; }, ""},
        {"user role 9", [](auto& p) { p.userRole = "0x09"; }, "Invalid user role."},
        {"user role 0", [](auto& p) { p.userRole = "0"; }, "Invalid user role."},
        {"user role out of byte", [](auto& p) { p.userRole = "0x100"; }, "Invalid user role."},
        {"renewal full", [](auto& p) { p.renewal = "P1Y2M3DT4H"; }, ""},
        {"renewal empty", [](auto& p) { p.renewal = ""; }, "Invalid Renewal."},
        {"renewal P", [](auto& p) { p.renewal = "P"; }, "Invalid Renewal."},
        {"renewal PT", [](auto& p) { p.renewal = "PT"; }, "Invalid Renewal."},
        {"renewal 30D", [](auto& p) { p.renewal = "30D"; }, "Invalid Renewal."},
        {"two VINs",
         [&](auto& p) {
             p.targetVIN = std::vector<std::string>{vin16, vin18};
         },
         "Invalid target VIN: " + vin16 +
             ". The length does not match the required 17 characters.Invalid target VIN: " + vin18 +
             ". The length does not match the required 17 characters."},
        {"service ids",
         [](auto& p) {
             p.services = std::vector<FakeEnhancedRights>{
                 {std::nullopt, std::nullopt, std::vector<std::string>{"0x1A2b", "1A2B", "0X1A", "0x"}}};
         },
         "Invalid Service Id: 1A2B. It should be a HEX value, starting with 0x. Invalid Service Id: 0X1A. It "
         "should be "
         "a HEX value, starting with 0x. Invalid Service Id: 0x. It should be a HEX value, starting with "
         "0x. "},
        {"several rules in order",
         [](auto& p) {
             p.pkiRole = "6";
             p.userRole = "9";
             p.renewal = "";
             p.uniqueECUID = std::vector<std::string>{repeat('u', 31)};
         },
         "Invalid PKI role.Invalid user role.Invalid Renewal.Invalid unique ECU ID: " + repeat('u', 31) +
             ". The max length is 30 bytes."},
    };
    for (const auto& c : cases) {
        RecordingLogger logger;
        FakePermission permission;
        permission.setValid(true);
        c.change(permission);
        const bool valid = permission::validate(permission, logger, messages());
        EXPECT_EQ(valid, c.reasons.empty()) << c.name;
        EXPECT_EQ(permission.isValid(), valid) << c.name;
        const auto rejected = logger.withCode("000317X");
        if (c.reasons.empty()) {
            EXPECT_TRUE(rejected.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(rejected.size(), 1u) << c.name;
        // Written while the flag still held its earlier value.
        EXPECT_EQ(rejected[0].message,
                  "Ignoring invalid permission: Permission(valid=true) Reason: " + c.reasons)
            << c.name;
        EXPECT_EQ(rejected[0].className, "PermissionsValidator");
    }
}

TEST(PermissionsValidatorTest, ElementChecksWriteTheirOwnRecordsFirst) {
    RecordingLogger logger;
    FakePermission permission;
    permission.targetECU = std::vector<std::string>{"A&B" + repeat('e', 30)};
    permission.targetVIN = std::vector<std::string>{repeat('V', 16), repeat('V', 18)};
    EXPECT_FALSE(permission::validate(permission, logger, messages()));
    const auto audit = logger.audit();
    ASSERT_EQ(audit.size(), 4u);
    EXPECT_EQ(audit[0].logId, "000180X");
    EXPECT_NE(audit[0].message.find("A&amp;B"), std::string::npos);
    EXPECT_EQ(audit[1].logId, "000192X");
    EXPECT_EQ(audit[2].logId, "000192X");
    EXPECT_EQ(audit[3].logId, "000317X");
    EXPECT_NE(audit[3].message.find("Invalid target ECU: A&B"), std::string::npos);
}

TEST(PermissionsValidatorTest, SignedNumberDecoding) {
    EXPECT_EQ(permission::decodeInt("0x0B"), 11);
    EXPECT_EQ(permission::decodeInt("11"), 11);
    EXPECT_EQ(permission::decodeInt("011"), 9);
    EXPECT_EQ(permission::decodeInt("-0X10"), -16);
    EXPECT_EQ(permission::decodeInt("+#f"), 15);
    EXPECT_EQ(permission::decodeInt("0"), 0);
    EXPECT_EQ(permission::decodeInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE(permission::decodeInt("2147483648"));
    EXPECT_FALSE(permission::decodeInt("08"));
    EXPECT_FALSE(permission::decodeInt("0x"));
    EXPECT_FALSE(permission::decodeInt("0x-1"));
    EXPECT_FALSE(permission::decodeInt("--1"));
    EXPECT_FALSE(permission::decodeInt(""));
    EXPECT_EQ(permission::decodeByte("-128"), -128);
    EXPECT_FALSE(permission::decodeByte("128"));
    EXPECT_FALSE(permission::decodeByte("0x100"));
}

}  // namespace
}  // namespace mervane::certificates::control::validation
