/*
 * Drives the import entry points of ImportCertificatesEngine with forged certificates and checks
 * which bad inputs become a failed row and which throw with nothing placed. The tests call the
 * engine that ImportFixture builds, then read the effects from chain.placed, logger and the
 * counters userStored and integrityCleared. Local files go through a temporary directory, while
 * encrypted packages are sealed to a key pair that EncryptedPackageTest generates in SetUp.
 */
#include <filesystem>
#include <fstream>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "crypto/certificate_crypto_engine.hpp"
#include "import_fixture.hpp"
#include "testing/crypto_fixtures.hpp"

namespace mervane::certificates::control::importing::test {
namespace {

namespace base64 = common::control::base64;

// The stream is null and the byte is the same in each case, so the name alone decides. The match
// is on the ending, with its dot and in lower case: a.P12 and a.p12.der count as certificate files
// and lose their password, while a bare .p12 still counts as PKCS12.
TEST(CreateImportInput, P12SuffixDecidesTheTypeAndThePassword) {
    struct Case {
        std::string name;
        std::optional<std::string> password;
        entity::ImportInputType type;
        std::optional<std::string> kept;
    };
    const std::vector<Case> cases{
        {"a.p12", "pw", entity::ImportInputType::PKCS12, "pw"},
        {"a.p12", std::nullopt, entity::ImportInputType::PKCS12, std::nullopt},
        {"a.P12", "pw", entity::ImportInputType::CERTIFICATE_FILE, std::nullopt},
        {"a.p12.der", "pw", entity::ImportInputType::CERTIFICATE_FILE, std::nullopt},
        {"p12", "pw", entity::ImportInputType::CERTIFICATE_FILE, std::nullopt},
        {".p12", "pw", entity::ImportInputType::PKCS12, "pw"}};
    for (const auto& c : cases) {
        const auto input = ImportCertificatesEngine::createImportInput(nullptr, Bytes{1}, c.name, c.password);
        EXPECT_EQ(input.type, c.type) << c.name;
        EXPECT_EQ(input.password, c.kept) << c.name;
        EXPECT_EQ(input.fileName, c.name);
        EXPECT_EQ(input.bytes, Bytes{1});
    }
}

class ImportCertificatesEngineTest : public ImportFixture {
protected:
    Chain3 pki;
    mervane::testing::pkcs12::TempDir dir;

    std::string write(const std::string& name, const Bytes& bytes) {
        const auto path = dir.path() / name;
        mervane::testing::pkcs12::writeFile(path, bytes);
        return path.generic_string();
    }
};

TEST_F(ImportCertificatesEngineTest, UploadsAndRemotePairsClearTheIntegrityResultLocalFilesDoNot) {
    // The three imports run in issuer order over one user. OrderedChain refuses a certificate
    // whose issuer is not placed, so the success of the ECU at the end also shows that the backend
    // file was placed.
    auto rows = engine->importCertificates({{pki.root.der, "root.der"}}, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].isSuccess) << *rows[0].message;
    EXPECT_EQ(integrityCleared, 1);
    std::vector<entity::LocalImportInput> local{{write("backend.der", pki.backend.der), std::nullopt}};
    rows = engine->importCertificatesFromLocal(local);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, "backend.der");
    EXPECT_TRUE(local.empty());
    EXPECT_EQ(integrityCleared, 1);
    // The variable hides the namespace alias, yet base64::encode still resolves here, because the
    // lookup of a name before :: skips variables.
    std::vector<std::string> base64{base64::encode(pki.ecu.der)};
    rows = engine->importCertificatesFromBase64SameTransaction(base64, false, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].isSuccess);
    EXPECT_EQ(rows[0].fileName, "");
    EXPECT_TRUE(base64.empty());
    EXPECT_EQ(integrityCleared, 2);
}

TEST_F(ImportCertificatesEngineTest, LocalPkcs12WithItsPassword) {
    std::vector<entity::LocalImportInput> local{{write("chain.p12", pki.reversedPkcs12("pw1")), "pw1"}};
    const auto rows = engine->importCertificatesFromLocal(local);
    ASSERT_EQ(rows.size(), 3u) << *rows[0].message;
    // The file holds ECU, backend, root, and OrderedChain would refuse the first two in that
    // order, so this result needs the importer to put issuers first.
    EXPECT_EQ(chain.placed, (std::vector<std::string>{"CN=Root", "CN=Backend", "CN=ECU"}));
}

TEST_F(ImportCertificatesEngineTest, UnreadableLocalPathFailsTheWholeListWithTheEscapedPath) {
    const std::string secretContent = "-----BEGIN SECRET----- do not echo";
    const std::string good = write("root.der", pki.root.der);
    const std::string big = write("big.der", Bytes(5000, 'A'));
    const std::string text = write("text.der", Bytes(secretContent.begin(), secretContent.end()));
    (void)text;
    // Three kinds of refusal: a name that was never created and holds characters to escape, a
    // directory, and a file of 5000 bytes where the engine was built with 4096.
    const std::vector<std::string> refused{(dir.path() / "missing<&>.der").generic_string(),
                                           dir.path().generic_string(), big};
    for (const auto& path : refused) {
        // The readable root stands first, so an import that placed files one by one would leave
        // CN=Root in chain.placed before it met the bad path.
        std::vector<entity::LocalImportInput> local{{good, std::nullopt}, {path, std::nullopt}};
        try {
            engine->importCertificatesFromLocal(local);
            ADD_FAILURE() << path;
        } catch (const common::control::KAVROCertificateException& e) {
            std::string escaped = path;
            // The ampersand has to go first, or the one in &lt; would be escaped again. Stepping
            // by to.size() skips the text just inserted, otherwise the & of &amp; would be found
            // for ever. The name missing<&>.der becomes missing<&amp;>.der and ends as
            // missing&lt;&amp;&gt;.der.
            for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}})
                for (std::size_t at = 0; (at = escaped.find(from, at)) != std::string::npos; at += to.size())
                    escaped.replace(at, from.size(), to);
            EXPECT_EQ(e.getMessage(), "Cannot read the file from path: " + escaped + ".");
            EXPECT_EQ(e.getMessageKey(), "cannotReadFileFromPath");
        }
    }
    EXPECT_TRUE(chain.placed.empty());
    EXPECT_EQ(logger.withCode("000076").size(), refused.size());
    // A readable file that is no certificate is a row that does not show its content.
    std::vector<entity::LocalImportInput> local{{text, std::nullopt}};
    const auto rows = engine->importCertificatesFromLocal(local);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message->find("do not echo"), std::string::npos);
}

TEST_F(ImportCertificatesEngineTest, InvalidBase64FailsTheCall) {
    // The first entry is valid, so the empty chain.placed shows that the whole list is decoded
    // before the first certificate is placed.
    std::vector<std::string> base64{base64::encode(pki.root.der), "not base64!"};
    EXPECT_THROW(engine->importCertificatesFromBase64NewTransaction(base64, true, true),
                 std::invalid_argument);
    EXPECT_TRUE(chain.placed.empty());
    EXPECT_THROW(engine->importCertificatesFromEncryptedPackage("%%%", "pw"),
                 common::control::InvalidInputException);
}

class EncryptedPackageTest : public ImportCertificatesEngineTest {
protected:
    void SetUp() override {
        ImportCertificatesEngineTest::SetUp();
        recipient = mervane::crypto::ec::generate();
    }
    entity::EncryptedPKCSPackageInput package(const Bytes& ski, bool tamper = false) {
        // The password and the IV repeat the values that ImportFixture::rebuild supplies to the
        // engine; if one side changes alone, the packages no longer open.
        Bytes sealed = mervane::testing::crypto::encryptPackage(
            *recipient.publicKey, pki.reversedPkcs12("package-pw"),
            mervane::testing::crypto::hex("000102030405060708090a0b0c0d0e0f"));
        // The bit is flipped before the base64 step, so the package still decodes and the refusal
        // comes from the decryption.
        if (tamper) sealed.back() ^= 0x01;
        return {base64::encode(ski), base64::encode(sealed)};
    }
    mervane::crypto::KeyPair recipient;
    Bytes ski = Bytes{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93,
                      0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x00, 0x11, 0x22, 0x33};
};

TEST_F(EncryptedPackageTest, PackageIsDecryptedAndImportedWithTheBackendFileName) {
    const auto result = engine->importEncryptedPKCSPackages({package(ski)}, *recipient.privateKey);
    ASSERT_EQ(result.importResult.size(), 3u);
    EXPECT_EQ(result.summary, "3 certificates successfully imported. 0 certificates failed to import.");
    // The name is the decoded identifier as upper-case hex pairs joined by dashes, so the bytes 0A
    // 1B start it as 0A-1B.
    EXPECT_EQ(result.importResult[0]->fileName,
              "0A-1B-2C-3D-4E-5F-60-71-82-93-A4-B5-C6-D7-E8-F9-00-11-22-33.p12");
    EXPECT_EQ(chain.placed, (std::vector<std::string>{"CN=Root", "CN=Backend", "CN=ECU"}));
    EXPECT_EQ(integrityCleared, 0);
}

TEST_F(EncryptedPackageTest, TamperedMacOrBadIdentifierStoresNothing) {
    try {
        // An intact package comes first, and chain.placed is still empty at the end of the test,
        // so decryption of the whole list precedes the first placing.
        engine->importEncryptedPKCSPackages({package(ski), package(ski, true)}, *recipient.privateKey);
        ADD_FAILURE();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessageKey(), "decryptionOfPKCSPackageFailed");
        EXPECT_EQ(e.getMessage(),
                  "Decryption of Certificate Package failed for backend with subject key identifier: "
                  "0A-1B-2C-3D-4E-5F-60-71-82-93-A4-B5-C6-D7-E8-F9-00-11-22-33.");
    }
    EXPECT_EQ(logger.withCode("000175X").size(), 1u);
    auto bad = package(ski);
    bad.backendSubjectKeyIdentifier = "***";
    try {
        engine->importEncryptedPKCSPackages({package(ski), bad, package(ski)}, *recipient.privateKey);
        ADD_FAILURE();
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessageKey(), "backendSerialNumberDecryptionFailed");
        EXPECT_EQ(e.getMessage(), "Failed to decode the backend subject key identifier.");
    }
    auto undecodable = package(ski);
    undecodable.encryptedPKCSPackage = "!!";
    EXPECT_THROW(engine->importEncryptedPKCSPackages({undecodable}, *recipient.privateKey),
                 common::control::KAVROCertificateException);
    // chain.placed and userStored add up over the three attempts, so one check at the end covers
    // them together.
    EXPECT_TRUE(chain.placed.empty());
    EXPECT_EQ(userStored, 0);
}

TEST_F(EncryptedPackageTest, APackageIvThatIsMissingOrMalformedDecryptsNothing) {
    for (const std::optional<std::string>& iv :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("0001"),
          std::optional<std::string>("zz0102030405060708090a0b0c0d0e0f")}) {
        SCOPED_TRACE(iv.value_or("(none)"));
        // Only the IV source differs from the fixture's engine, so the failure can be put down to
        // it. The lambda holds its own copy of iv.
        ImportCertificatesEngine unconfigured(EngineServices{
            logger, messages, *importer, [this] { return user; }, [this] { ++integrityCleared; }, nullptr,
            [] { return std::optional<std::string>("package-pw"); }, [iv] { return iv; }, 4096});
        EXPECT_THROW(unconfigured.importEncryptedPKCSPackages({package(ski)}, *recipient.privateKey),
                     crypto::RuntimeFailure);
    }
    EXPECT_TRUE(chain.placed.empty());
}

TEST_F(EncryptedPackageTest, EmptyListAndWrongPackagePassword) {
    auto result = engine->importEncryptedPKCSPackages({}, *recipient.privateKey);
    EXPECT_EQ(result.summary, "0 certificates successfully imported. 0 certificates failed to import.");
    EXPECT_TRUE(result.importResult.empty());
    // This entry point takes the PKCS#12 file in base64 without a recipient key. The password does
    // not fit, and the file of three certificates counts as one failure under a fixed name.
    const auto single =
        engine->importCertificatesFromEncryptedPackage(base64::encode(pki.reversedPkcs12("other")), "x");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].summary, "0 certificates successfully imported. 1 certificates failed to import.");
    EXPECT_EQ(single[0].importResult[0]->fileName, "EncryptedPackage.p12");
}

}  // namespace
}  // namespace mervane::certificates::control::importing::test
