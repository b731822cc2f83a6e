/*
 * Checks how the server's TLS identity, a certificate with its private key, is created, stored in
 * a password-protected PKCS#12 file and read again. loadOrCreate makes the file when it is missing
 * and otherwise opens it, while load and store each do one half of that work. The tests compare
 * identities with OpenSSL and inspect the certificate's names, validity and key usage. Each works
 * in a temporary folder named after the test and removed afterwards.
 */
#include "system/tls_key_store.hpp"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace mervane::system {
namespace {

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TlsKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() /
            ("mervane-tls-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted run may have left, because an old key store would be opened and
        // the creation path never tested. The folder is not made again here, so loadOrCreate has
        // to create missing parents itself.
        std::filesystem::remove_all(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(TlsKeyStoreTest, FirstStartCreatesAnOwnerOnlyKeyStoreThatLaterStartsReopen) {
    const auto file = folder / "data" / "mervaneEServer.p12";
    const auto created = tls_key_store::loadOrCreate(file, "pw", std::chrono::system_clock::now());
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto perms = std::filesystem::status(file).permissions();
    // Masking with the group and others bits leaves zero only if neither has any right. The folder
    // is held to less below: only others are shut out.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    // A key store already there is opened as it is, never made again or rewritten.
    const std::string written = fileBytes(file);
    const auto reopened = tls_key_store::loadOrCreate(file, "pw", std::chrono::system_clock::now());
    // Equal bytes prove more than equal keys: PKCS#12 encryption uses random salts, so even the
    // same identity written again would change the file.
    EXPECT_EQ(fileBytes(file), written);
    // The two OpenSSL calls report equality differently: X509_cmp returns 0 and EVP_PKEY_eq
    // returns 1.
    EXPECT_EQ(X509_cmp(created.certificate.get(), reopened.certificate.get()), 0);
    EXPECT_EQ(EVP_PKEY_eq(created.privateKey.get(), reopened.privateKey.get()), 1);
}

TEST_F(TlsKeyStoreTest, WrongOrMissingPasswordAndBrokenFilesFail) {
    const auto file = folder / "server.p12";
    tls_key_store::loadOrCreate(file, "right", std::chrono::system_clock::now());
    EXPECT_THROW(tls_key_store::loadOrCreate(file, "wrong", std::chrono::system_clock::now()),
                 std::runtime_error);
    EXPECT_THROW(tls_key_store::loadOrCreate(folder / "other.p12", "", std::chrono::system_clock::now()),
                 std::runtime_error);
    // The empty password must be refused without leaving a file behind, or the next start would
    // find a key store it had not finished making.
    EXPECT_FALSE(std::filesystem::exists(folder / "other.p12"));
    // Cuts the file to its first 40 bytes. The password is the right one this time, so only the
    // damage can cause the failure.
    std::filesystem::resize_file(file, 40);
    EXPECT_THROW(tls_key_store::load(file, "right"), std::runtime_error);
}

TEST_F(TlsKeyStoreTest, SelfSignedCertificateNamesTheLoopbackHost) {
    const auto identity =
        tls_key_store::loadOrCreate(folder / "server.p12", "pw", std::chrono::system_clock::now());
    // Borrowed from `identity`, which frees it, so the pointer must not be freed here or used
    // after `identity` is gone.
    X509* certificate = identity.certificate.get();
    EXPECT_EQ(X509_check_host(certificate, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(certificate, "example.com", 0, 0, nullptr), 0);
    // The signature verifies with the certificate's own key, which is what makes it self-signed.
    EXPECT_EQ(X509_verify(certificate, identity.privateKey.get()), 1);
    EXPECT_EQ(X509_check_purpose(certificate, X509_PURPOSE_SSL_SERVER, 0), 1);

    // Written back and read again through the same key store.
    tls_key_store::store(identity, folder / "copy.p12", "other");
    const auto copy = tls_key_store::load(folder / "copy.p12", "other");
    EXPECT_EQ(X509_cmp(copy.certificate.get(), certificate), 0);
    EXPECT_EQ(EVP_PKEY_eq(copy.privateKey.get(), identity.privateKey.get()), 1);
}

// Browsers and TLS clients refuse a server certificate valid for more than 825 days; the period
// counts both of its ends and includes the hour notBefore is set back for a lagging clock. An EC
// key signs and cannot encipher, so its certificate may not claim keyEncipherment.
TEST_F(TlsKeyStoreTest, SelfSignedCertificateIsValidAtMost825DaysAndOnlyForSignatures) {
    const auto identity =
        tls_key_store::loadOrCreate(folder / "server.p12", "pw", std::chrono::system_clock::now());
    X509* certificate = identity.certificate.get();

    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)),
              1);
    // The difference leaves out one end, so one second is added. A certificate of exactly 825 days
    // gives 824 days and 86399 seconds, which becomes 71280000 seconds and just meets the limit.
    const long period = 86400L * days + seconds + 1;
    EXPECT_LE(period, 86400L * 825);
    EXPECT_GT(period, 86400L * 824);
    // A null end time means the current time, so this measures how far back notBefore lies. It is
    // read after creation and cannot be under an hour; the upper bound allows ten minutes for a
    // slow run.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), nullptr), 1);
    const long backdated = 86400L * days + seconds;
    EXPECT_GE(backdated, 3600);
    EXPECT_LT(backdated, 3600 + 600);

    // Comparing the whole mask rules out further usages. OpenSSL returns all bits set when the
    // extension is absent, so that case fails too.
    EXPECT_EQ(X509_get_key_usage(certificate), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    const int keyUsage = X509_get_ext_by_NID(certificate, NID_key_usage, -1);
    // The index is negative when the extension is missing, and the next line needs a valid one.
    ASSERT_GE(keyUsage, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(certificate, keyUsage)), 1);
    EXPECT_EQ(X509_get_extended_key_usage(certificate), static_cast<std::uint32_t>(XKU_SSL_SERVER));
}

}  // namespace
}  // namespace mervane::system
