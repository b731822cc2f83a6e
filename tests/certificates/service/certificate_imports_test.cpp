// The store service's imports over a temporary encrypted database, the real session, import
// engine and guard: the guard refused at once and released on every path, the backup mark after
// a success only, the default-user check before the coupling key is read, the coupling key wiped
// on every path (also when the guard is refused), and the X25519 key agreement.

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificates/control/importing/import_fixture.hpp"
#include "certificates/entity/certificate_exceptions.hpp"
#include "common/control/base64.hpp"
#include "crypto/ec_key.hpp"
#include "service_fixture.hpp"
#include "testing/crypto_fixtures.hpp"

namespace mervane::certificates::service::testing {
namespace {

namespace base64 = common::control::base64;
using common::control::Bytes;
using common::control::InvalidInputException;
using common::control::KAVROException;
using common::control::StoreModificationNotAllowed;

const char* kPackageIv = "000102030405060708090a0b0c0d0e0f";

// Coupling keys that count their reads and can be told to fail.
class CountingCouplingKeys : public CouplingKeys {
public:
    common::control::Secret getPrivateKey() const override {
        ++privateKeyReads;
        if (missing) throw std::runtime_error("Private key not found. Please generate");
        return common::control::Secret(std::span<const std::uint8_t>(privateKey));
    }
    std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const override {
        throw std::logic_error("the imports sign nothing");
    }
    common::control::Secret getX25519PrivateKey() const override {
        ++x25519Reads;
        if (missing) throw std::runtime_error("Private key not found. Please generate");
        return common::control::Secret(x25519PrivateKey);
    }
    std::string getX25519PublicKey() const override { return x25519PublicKey; }

    Bytes privateKey;
    std::string x25519PrivateKey, x25519PublicKey;
    bool missing = false;
    mutable int privateKeyReads = 0;
    mutable int x25519Reads = 0;
};

// The service with its coupling key watched: the last key it read, to see that nothing holds it
// once a call is over.
class WatchedService : public CertificateImportService {
public:
    using CertificateImportService::CertificateImportService;
    std::weak_ptr<crypto::PrivateKey> lastKey;

protected:
    std::shared_ptr<crypto::PrivateKey> getCommunicationPrivateKey() override {
        auto key = CertificateImportService::getCommunicationPrivateKey();
        lastKey = key;
        return key;
    }
};

class CertificateImportsTest : public ServiceFixture {
protected:
    void SetUp() override {
        properties["ECIES_PACKAGE_IV"] = kPackageIv;
        properties["PKCS12_PACKAGE_PASSWORD"] = "package-pw";
        ServiceFixture::SetUp();
        recipient = crypto::ec::generate();
        keys.privateKey = recipient.privateKey->getEncoded();
        watched = std::make_unique<WatchedService>(
            CertificateImportService::Collaborators{service->frame, service->store, logger, tools->importer,
                                                    certificates->importSession, keys, [this] {
                                                        if (failBackup)
                                                            throw std::runtime_error("backup mark failed");
                                                        ++backupMarks;
                                                    }});
    }
    void TearDown() override {
        watched.reset();
        ServiceFixture::TearDown();
    }

    entity::EncryptedPKCSPackageInput package(bool tamper = false) {
        Bytes sealed =
            mervane::testing::crypto::encryptPackage(*recipient.publicKey, pki3.reversedPkcs12("package-pw"),
                                                     mervane::testing::crypto::hex(kPackageIv));
        if (tamper) sealed.back() ^= 0x01;
        return {base64::encode(Bytes(20, 0x2A)), base64::encode(sealed)};
    }

    // The guard is free when another import can take it.
    bool guardFree() {
        if (certificates->importSession.isRunning()) return false;
        certificates->importSession.run();
        certificates->importSession.setNotRunning();
        return true;
    }
    // Runs the call while an import holds the guard.
    template <class F>
    void whileAnotherImportRuns(F&& call) {
        certificates->importSession.run();
        try {
            call();
        } catch (...) {
            certificates->importSession.setNotRunning();
            throw;
        }
        certificates->importSession.setNotRunning();
    }

    template <class F>
    static std::string failureOf(F&& call) {
        try {
            call();
        } catch (const KAVROException& e) {
            return std::string(typeid(e).name()) + ": " + e.getMessage();
        } catch (const std::exception& e) {
            return std::string(typeid(e).name()) + ": " + e.what();
        }
        return "";
    }
    template <class E>
    static std::string named(const std::string& message) {
        return std::string(typeid(E).name()) + ": " + message;
    }

    control::importing::test::Chain3 pki3;
    crypto::KeyPair recipient;
    CountingCouplingKeys keys;
    bool failBackup = false;
    std::unique_ptr<WatchedService> watched;
    const std::string importRunning =
        named<StoreModificationNotAllowed>("Operation not allowed. Import is running");
};

TEST_F(CertificateImportsTest, UploadsAndLocalFilesRunOnThePoolAndMarkTheBackupOnSuccess) {
    const auto rows = watched->importCertificates({{pki3.root.der, "root.der"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].isSuccess) << rows[0].message.value_or("");
    EXPECT_EQ(backupMarks, 1);
    EXPECT_TRUE(guardFree());

    mervane::testing::pkcs12::TempDir files;
    const auto path = files.path() / "backend.der";
    mervane::testing::pkcs12::writeFile(path, pki3.backend.der);
    const auto local = watched->importCertificatesFromLocal({{path.generic_string(), std::nullopt}});
    ASSERT_EQ(local.size(), 1u);
    EXPECT_TRUE(local[0].isSuccess) << local[0].message.value_or("");
    EXPECT_EQ(backupMarks, 2);
    EXPECT_TRUE(guardFree());

    const auto remote =
        watched->importRemoteCertificates({{std::string("ecu.der"), base64::encode(pki3.ecu.der)}});
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(backupMarks, 3);
    EXPECT_TRUE(guardFree());
}

// Every guarded plain import, refused while another runs and failing in each way: the guard is
// free afterwards (and still held by the other import while it runs), nothing is marked.
TEST_F(CertificateImportsTest, PlainImportsReleaseTheGuardOnEveryPathAndMarkNothingOnFailure) {
    mervane::testing::pkcs12::TempDir files;
    const std::string missing = (files.path() / "missing.der").generic_string();
    struct Case {
        const char* why;
        std::function<void()> call;
        bool anotherRuns;
        bool backupFails;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"an upload while another import runs",
         [&] {
             watched->importCertificates({{pki3.root.der, "root.der"}});
         },
         true, false, importRunning},
        {"a local import while another runs",
         [&] {
             watched->importCertificatesFromLocal({{missing, std::nullopt}});
         },
         true, false, importRunning},
        {"a remote import while another runs",
         [&] {
             watched->importRemoteCertificates({{std::string("r.der"), base64::encode(pki3.root.der)}});
         },
         true, false, importRunning},
        {"a local path that cannot be read: the worker's own error reaches the caller unchanged",
         [&] {
             watched->importCertificatesFromLocal({{missing, std::nullopt}});
         },
         false, false,
         named<common::control::KAVROCertificateException>("Cannot read the file from path: " + missing +
                                                           ".")},
        {"remote content that is not Base64: the engine's error unchanged",
         [&] {
             watched->importRemoteCertificates({{std::string("r.der"), std::string("not base64!")}});
         },
         false, false, "std::invalid_argument"},
        {"the backup mark fails after an upload",
         [&] {
             watched->importCertificates({{pki3.root.der, "root.der"}});
         },
         false, true, named<std::runtime_error>("backup mark failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        backupMarks = 0;
        failBackup = c.backupFails;
        std::string failure;
        if (c.anotherRuns) {
            whileAnotherImportRuns([&] {
                failure = failureOf(c.call);
                EXPECT_TRUE(certificates->importSession.isRunning()) << "the running import keeps its guard";
            });
        } else {
            failure = failureOf(c.call);
        }
        if (c.failure == "std::invalid_argument") {
            EXPECT_EQ(failure.rfind(typeid(std::invalid_argument).name(), 0), 0u) << failure;
        } else {
            EXPECT_EQ(failure, c.failure);
        }
        EXPECT_EQ(backupMarks, 0);
        EXPECT_TRUE(guardFree());
    }
    EXPECT_EQ(logger.withCode("000367").size(), 3u);
}

// Both encrypted forms: the default-user check, then the coupling key, then the guard; the key
// wiped once read, whatever follows; a mark after a success only.
TEST_F(CertificateImportsTest, EncryptedImportsCheckTheUserReadTheKeyTakeTheGuardAndWipeTheKey) {
    using Form = std::function<std::size_t(const entity::EncryptedPKCSPackageInput&)>;
    const std::vector<std::pair<const char*, Form>> forms{
        {"plain",
         [&](const entity::EncryptedPKCSPackageInput& p) {
             return watched->importEncryptedPKCSPackages({p}).importResult.size();
         }},
        {"ETM", [&](const entity::EncryptedPKCSPackageInput& p) {
             entity::EncryptedPKCSETMPackageInput etm;
             etm.backendSubjectKeyIdentifier = p.backendSubjectKeyIdentifier;
             etm.encryptedPKCSPackage = p.encryptedPKCSPackage;
             return watched->importEncryptedPKCSETMPackages({etm}).importResult.size();
         }}};
    struct Case {
        const char* why;
        bool anotherRuns = false, tamper = false, backupFails = false, keyMissing = false;
        std::string failure;  // "" for success
        int keyReads;
    };
    const std::vector<Case> cases{
        {"a package of the default user", false, false, false, false, "", 1},
        {"another import runs: refused, the key read before is wiped", true, false, false, false,
         importRunning, 1},
        {"a package that does not decrypt", false, true, false, false,
         named<common::control::KAVROCertificateException>(
             "Decryption of Certificate Package failed for backend with subject key identifier: "
             "2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A-2A."),
         1},
        {"the backup mark fails", false, false, true, false, named<std::runtime_error>("backup mark failed"),
         1},
        {"the coupling key is missing: the store's error, no guard taken", false, false, false, true,
         named<std::runtime_error>("Private key not found. Please generate"), 1},
    };
    for (const auto& [formName, form] : forms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(formName) + ": " + c.why);
            backupMarks = 0;
            keys.privateKeyReads = 0;
            keys.missing = c.keyMissing;
            failBackup = c.backupFails;
            watched->lastKey.reset();
            const auto input = package(c.tamper);
            std::size_t rows = 0;
            std::string failure;
            auto call = [&] { failure = failureOf([&] { rows = form(input); }); };
            if (c.anotherRuns)
                whileAnotherImportRuns(call);
            else
                call();
            EXPECT_EQ(failure, c.failure);
            EXPECT_EQ(keys.privateKeyReads, c.keyReads);
            EXPECT_TRUE(watched->lastKey.expired()) << "the coupling key outlived the call";
            EXPECT_EQ(backupMarks, c.failure.empty() ? 1 : 0);
            if (c.failure.empty()) {
                EXPECT_EQ(rows, 3u);
            }
            EXPECT_TRUE(guardFree());
        }
    }
}

TEST_F(CertificateImportsTest, EncryptedImportOfARegisteredUserIsRefusedBeforeTheKeyIsRead) {
    loginAs("mechanic");
    EXPECT_EQ(failureOf([&] { watched->importEncryptedPKCSPackages({package()}); }),
              named<common::control::KAVROCertificateException>("Default user not logged in."));
    EXPECT_EQ(failureOf([&] { watched->importEncryptedPKCSETMPackages({}); }),
              named<common::control::KAVROCertificateException>("Default user not logged in."));
    EXPECT_EQ(keys.privateKeyReads, 0);
    EXPECT_EQ(logger.withCode("000174X").size(), 2u);
    EXPECT_EQ(backupMarks, 0);
    EXPECT_TRUE(guardFree());
}

class X25519ImportTest : public CertificateImportsTest {
protected:
    void SetUp() override {
        CertificateImportsTest::SetUp();
        ASSERT_GE(sodium_init(), 0);
        // RFC 7748 section 6.1: the workstation is Alice, the sender Bob.
        keys.x25519PrivateKey =
            base64::encode(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
        keys.x25519PublicKey =
            base64::encode(hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    }
    static Bytes hex(const char* text) { return mervane::testing::crypto::hex(text); }
    const std::string bobPublic =
        base64::encode(hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    // HKDF-SHA-256 (no salt, no info) of the RFC's shared secret, 32 bytes.
    const std::string expectedKey =
        base64::encode(hex("ea1d8a20f476d1e1ec952ca42708b8f7161ce7c81eadf97e520e2b40333decd5"));
};

TEST_F(X25519ImportTest, DerivedKeyAndTheRefusedPeerKeys) {
    EXPECT_EQ(watched->getDerivedEncryptionKey(bobPublic), expectedKey);
    struct Case {
        const char* why;
        std::optional<std::string> peer;
    };
    const std::vector<Case> refused{
        {"not Base64", std::string("not base64!")},
        {"absent", std::nullopt},
        {"31 bytes", base64::encode(Bytes(31, 0x09))},
        {"the all-zero point: an all-zero agreement", base64::encode(Bytes(32, 0))},
        {"a point of order 8: an all-zero agreement",
         base64::encode(hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(watched->getDerivedEncryptionKey(c.peer), InvalidInputException);
    }
    keys.missing = true;
    EXPECT_THROW(watched->getDerivedEncryptionKey(bobPublic), std::runtime_error);
    EXPECT_THROW(
        {
            try {
                watched->getDerivedEncryptionKey(bobPublic);
            } catch (const InvalidInputException&) {
                ADD_FAILURE() << "a coupling store failure is no input error";
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(X25519ImportTest, PackagesAreImportedUnderTheGuardAndMarkedForBackup) {
    entity::X25519EncryptedPackageInput input;
    input.publicKey = bobPublic;
    input.exportedPackages =
        std::vector<std::string>{base64::encode(pki3.reversedPkcs12(expectedKey.c_str()))};
    const auto results = watched->importX25519EncryptedPackage(input);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].importResult.size(), 3u);
    EXPECT_EQ(results[0].importResult[0]->fileName, "EncryptedPackage.p12");
    EXPECT_EQ(backupMarks, 1);
    EXPECT_TRUE(guardFree());

    // Refused while another import runs; nothing marked.
    backupMarks = 0;
    whileAnotherImportRuns(
        [&] { EXPECT_EQ(failureOf([&] { watched->importX25519EncryptedPackage(input); }), importRunning); });
    EXPECT_EQ(backupMarks, 0);
    EXPECT_TRUE(guardFree());

    // No packages: nothing imported; a bad peer key is refused before the guard is taken.
    input.exportedPackages = std::vector<std::string>{};
    EXPECT_TRUE(watched->importX25519EncryptedPackage(input).empty());
    input.publicKey = std::string("%%%");
    whileAnotherImportRuns(
        [&] { EXPECT_THROW(watched->importX25519EncryptedPackage(input), InvalidInputException); });
    EXPECT_TRUE(guardFree());
}

}  // namespace
}  // namespace mervane::certificates::service::testing
