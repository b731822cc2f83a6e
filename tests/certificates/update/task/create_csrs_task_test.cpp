#include "certificates/update/task/create_csrs_task.hpp"

#include <gtest/gtest.h>

#include "common/control/base64.hpp"
#include "common/control/hex_util.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using entity::CertificateType;

TEST(PermissionRoleCodes, DecodeAsIntegerLiteralsNeverAsLooseNumbers) {
    struct Case {
        const char* why;
        std::optional<std::string> code;
        std::string userRole;
    };
    const Case userRoles[] = {
        {"hex with prefix", "0x06", "After-Sales BASIC"},
        {"hash prefix is hex too", "#6", "After-Sales BASIC"},
        {"a leading zero is octal, and 06 is 6", "06", "After-Sales BASIC"},
        {"plain decimal", "6", "After-Sales BASIC"},
        {"upper-case prefix", "0X08", "eVMT Test Tool"},
        {"octal 010 is 8", "010", "eVMT Test Tool"},
        {"a byte without a role", "0x09", ""},
        {"negative bytes decode but name no role", "-1", ""},
        {"absent", std::nullopt, ""},
    };
    for (const auto& c : userRoles) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CreateCSRsTask::getUserRoleFromPermission(c.code), c.userRole);
    }
    // Outside the signed byte range, or no literal at all: an error, never a silent role.
    for (const char* bad : {"128", "0x100", "6a", "09"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CreateCSRsTask::getUserRoleFromPermission(std::string(bad)),
                     common::control::KAVROCertificateException);
    }

    struct RoleCase {
        const char* why;
        std::optional<std::string> code;
        std::optional<CertificateType> type;
    };
    const RoleCase pkiRoles[] = {
        {"diagnostic", "0x03", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE},
        {"decimal diagnostic", "3", CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE},
        {"octal time", "010", CertificateType::TIME_CERTIFICATE},
        {"hash hex ETM ECU", "#0C", CertificateType::ETM_ECU_CERTIFICATE},
        {"root", "1", CertificateType::ROOT_CA_CERTIFICATE},
        {"backend link", "0xb", CertificateType::BACKEND_CA_LINK_CERTIFICATE},
        {"there is no role 6", "6", std::nullopt},
        {"past the table", "13", std::nullopt},
        {"not a number", "diag", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : pkiRoles) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(certificateTypeOfPkiRole(c.code), c.type);
    }
}

TEST(CsrFieldForms, IdentifiersAndListsAsTheBackendReadsThem) {
    EXPECT_EQ(caIdentifierOf("AB-CD-EF"), "abcdef");
    EXPECT_EQ(caIdentifierOf("0a1b"), "0a1b");
    // The authority key identifier of a signing request is the Base64 of the key identifier's bytes.
    EXPECT_EQ(common::control::hex::hexToBase64("AB-CD-EF"),
              common::control::base64::encode(common::control::Bytes{0xAB, 0xCD, 0xEF}));
    const std::optional<std::vector<std::string>> two = std::vector<std::string>{"A", "B"};
    EXPECT_EQ(joined(two, ", "), "A, B");
    EXPECT_EQ(joined(two, ","), "A,B");
    EXPECT_EQ(joined(std::nullopt, ", "), "");
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
