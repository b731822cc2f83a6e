/*
 * Pins down which setting keys count as credentials and how an option that carries one is shown.
 * The first test is a table of keys with the verdict and its reason; the second passes whole
 * options through the masking, which hides the value exactly where the key is a secret one.
 */
#include "common/control/secret_settings.hpp"

#include <gtest/gtest.h>

namespace mervane::common::control {
namespace {

// The keys of the credentials the override file may never set, in both their forms, and the
// names that only look alike.
TEST(SecretSettingsTest, KeysThatHoldCredentials) {
    struct Case {
        const char* key;
        bool secret;
        const char* why;
    };
    // The same name comes dotted, with underscores or in camel case, and the verdict must not
    // depend on the spelling. The false rows guard against matching too much: "csr.subject" is
    // secret, "csr.subject.format" is not.
    for (const Case& c : {
             Case{"SECRET", true, "the runtime secret"},
             Case{"PKCS12_PACKAGE_PASSWORD", true, "a password"},
             Case{"spring.datasource.password", true, "the database password"},
             Case{"spring.datasource.username", true, "the database user is a credential too"},
             Case{"DATASOURCE_USERNAME", true, "the same in the environment form"},
             Case{"security.oauth2.client.registration.mervane.client-id", true, "the client id, dotted"},
             Case{"SECURITY_OAUTH2_CLIENT_CLIENT_ID", true, "the client id, environment form"},
             Case{"x.y.Client_Id", true, "a client id in another letter case"},
             Case{"clientId", true, "camel case"},
             Case{"TEST_OIDC_CLIENT_ID", true, "an identity provider's client id"},
             Case{"security.oauth2.client.registration.mervane.client-secret", true, "the client secret"},
             Case{"jwt.private.key", true, "the JWT key, dotted"},
             Case{"JWT_KEY", true, "the JWT key, environment form"},
             Case{"csr.enrollmentId", true, "the CSR enrolment id"},
             Case{"CSR_ENROLLMENT_ID", true, "the same, environment form"},
             Case{"csr.subject", true, "the CSR subject"},
             Case{"CSR_SUBJECT", true, "the same, environment form"},
             Case{"access.token", true, "a token"},
             Case{"credentials.file", true, "credentials"},
             Case{"program.data.path", false, "a path"},
             Case{"LOGGING_LEVEL", false, "a level"},
             Case{"client.name", false, "a client's name is no id"},
             Case{"csr.subject.format", false, "a setting about the subject, not the subject"},
             Case{"datasource.name", false, "the database's file name"},
         }) {
        EXPECT_EQ(isSecretSettingKey(c.key), c.secret) << c.key << ": " << c.why;
    }
}

TEST(SecretSettingsTest, OptionsWithASecretKeyShowNoValue) {
    // The "-D" prefix stays in the output but does not belong to the key. The mask has four
    // asterisks whatever the value, so it does not tell the length.
    EXPECT_EQ(maskSecretOption("-Dx.y.client-id=abc"), "-Dx.y.client-id=****");
    EXPECT_EQ(maskSecretOption("-DCSR_ENROLLMENT_ID=4711"), "-DCSR_ENROLLMENT_ID=****");
    // The key ends at the first '='. The value is "k=v", and cutting at the last '=' would show
    // its "k".
    EXPECT_EQ(maskSecretOption("JWT_KEY=k=v"), "JWT_KEY=****");
    EXPECT_EQ(maskSecretOption("-Dprogram.data.path=/data"), "-Dprogram.data.path=/data");
    EXPECT_EQ(maskSecretOption("-Xmx512m"), "-Xmx512m");
    // The key is a secret one, but without '=' there is no value to hide.
    EXPECT_EQ(maskSecretOption("-Dsecret"), "-Dsecret");
}

}  // namespace
}  // namespace mervane::common::control
