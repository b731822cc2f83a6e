#include "crypto/x509_certificate.hpp"
#include "import_fixture.hpp"

namespace mervane::certificates::control::importing::test {
namespace {

class CertificatesImporterTest : public ImportFixture {
protected:
    Chain3 pki;

    entity::MervaneCertificatePtr parsed(const Bytes& der) { return factory->getCertificateFromBytes(der); }

    std::string imported(const char* typeKey, const Bytes& der) {
        return "The " + typeText(typeKey) +
               " with subject key identifier: " + *parsed(der)->getSubjectKeyIdentifier() +
               " was imported successfully.";
    }
};

TEST_F(CertificatesImporterTest, ReversedPkcs12IsImportedRootFirst) {
    std::vector<entity::ImportInput> inputs{input(pki.reversedPkcs12("secret"), "chain.p12", "secret")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(chain.placed, (std::vector<std::string>{"CN=Root", "CN=Backend", "CN=ECU"}));
    EXPECT_EQ(rows[0].message, imported("certType.RootCaCertificate", pki.root.der));
    EXPECT_EQ(rows[1].message, imported("certType.BackendCaCertificate", pki.backend.der));
    EXPECT_EQ(rows[2].message, imported("certType.EcuCertificate", pki.ecu.der));
    for (const auto& r : rows) {
        EXPECT_TRUE(r.isSuccess);
        EXPECT_EQ(r.fileName, "chain.p12");
    }
    EXPECT_EQ(rows[0].subjectKeyIdentifier, hexOf(pki.root.key.keyIdentifier));
    EXPECT_EQ(rows[2].authorityKeyIdentifier, hexOf(pki.backend.key.keyIdentifier));
    EXPECT_EQ(userStored, 3);
    EXPECT_EQ(logger.withCode("000117").size(), 3u);
}

TEST_F(CertificatesImporterTest, InputOrderWithoutSortingWouldFailTheChain) {
    // Separate files in reversed order: the sort still places the root first.
    std::vector<entity::ImportInput> inputs{input(pki.ecu.der, "ecu.der"),
                                            input(pki.backend.der, "backend.der"),
                                            input(pki.root.der, "root.der")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].fileName, "root.der");
    EXPECT_EQ(rows[1].fileName, "backend.der");
    EXPECT_EQ(rows[2].fileName, "ecu.der");
    EXPECT_TRUE(rows[2].isSuccess);
}

TEST_F(CertificatesImporterTest, PrivateKeysRefusedWhenNotAllowedOthersStay) {
    std::vector<entity::ImportInput> inputs{input(pki.reversedPkcs12("secret"), "chain.p12", "secret")};
    const auto rows = importer->importCertificates(inputs, user, false);
    ASSERT_EQ(rows.size(), 3u);
    const auto ecu = parsed(pki.ecu.der);
    EXPECT_EQ(rows[0].message,
              "The certificate with public key " + *ecu->x509.subjectPublicKey +
                  " and subject key identifier " + *ecu->getSubjectKeyIdentifier() +
                  " comes together with a private key. It is not allowed to import private keys.");
    EXPECT_FALSE(rows[0].isSuccess);
    EXPECT_EQ(rows[0].subjectKeyIdentifier, "");
    EXPECT_EQ(rows[0].authorityKeyIdentifier, "");
    EXPECT_TRUE(rows[1].isSuccess);
    EXPECT_TRUE(rows[2].isSuccess);
    EXPECT_EQ(chain.placed, (std::vector<std::string>{"CN=Root", "CN=Backend"}));
}

TEST_F(CertificatesImporterTest, WrongPasswordGivesOnePrefixedRowWithEscapedName) {
    std::vector<entity::ImportInput> inputs{input(pki.reversedPkcs12("secret"), "a<b.p12", "wrong")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].isSuccess);
    EXPECT_EQ(rows[0].fileName, "a<b.p12");
    const std::string prefix =
        "Cannot read file: a&lt;b.p12, Could not read private key from PKCS file. "
        "The crypto-library returns the reason: ";
    EXPECT_EQ(rows[0].message->substr(0, prefix.size()), prefix);
    EXPECT_EQ(logger.withCode("000121X").size(), 1u);
    EXPECT_TRUE(chain.placed.empty());
}

TEST_F(CertificatesImporterTest, UnreadableFileRowAndTheNextInputStillImported) {
    std::vector<entity::ImportInput> inputs{input(Bytes{1, 2, 3}, "junk.der"),
                                            input(pki.root.der, "root.der")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].isSuccess);
    EXPECT_EQ(rows[0].message->rfind("Cannot read file: junk.der, ", 0), 0u) << *rows[0].message;
    EXPECT_TRUE(rows[1].isSuccess);
}

TEST_F(CertificatesImporterTest, RefusalRowsMatchTheirTexts) {
    // A variant-coding device certificate and a certificate whose role byte names no type.
    auto vcd = forge::forRole(forge::Role::VARIANT_CODING_DEVICE, &pki.backend);
    auto noType = forge::forRole(forge::Role::ECU, &pki.backend);
    noType.subject = "CN=NoType";
    noType.privateExtensions.pkiRole = 6;
    const auto vcdDer = forge::forgeX509(vcd).der;
    const auto noTypeDer = forge::forgeX509(noType).der;
    std::vector<entity::ImportInput> inputs{input(noTypeDer, "none.der"), input(vcdDer, "vcd.der"),
                                            input(pki.root.der, "root.der")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].fileName, "root.der");
    EXPECT_EQ(rows[1].message, "Invalid certificate type: VARIANT_CODING_DEVICE_CERTIFICATE.");
    EXPECT_EQ(rows[2].message, "Unknown certificate type.");
    EXPECT_EQ(rows[2].subjectKeyIdentifier, parsed(noTypeDer)->getSubjectKeyIdentifier());
    EXPECT_EQ(policy.notAllowedLogged, 1);
}

TEST_F(CertificatesImporterTest, ValidationFailureRowJoinsTheErrors) {
    failingSubject = "CN=Root";
    std::vector<entity::ImportInput> inputs{input(pki.root.der, "root.der")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 1u);
    const auto root = parsed(pki.root.der);
    EXPECT_EQ(rows[0].message,
              "Certificate structure validation failed for certificate type Root CA Certificate with "
              "serial number " +
                  *root->x509.serialNo + " and authority key identifier " +
                  *root->getAuthorityKeyIdentifier() + ". Reason: First rule broken.,  Second rule broken.");
    EXPECT_FALSE(rows[0].isSuccess);
    ASSERT_EQ(logger.withCode("000114X").size(), 1u);
    EXPECT_NE(logger.withCode("000114X")[0].message.find("certificate type ROOT_CA_CERTIFICATE"),
              std::string::npos);
    EXPECT_TRUE(chain.placed.empty());
}

TEST_F(CertificatesImporterTest, ChainRefusalRowEndsWithABlankAndStoresNothing) {
    chain.refuseAll = true;
    std::vector<entity::ImportInput> inputs{input(pki.root.der, "root.der")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "First refusal. Second refusal. ");
    EXPECT_FALSE(rows[0].isSuccess);
    EXPECT_EQ(userStored, 0);
    EXPECT_EQ(logger.withCode("000118X").size(), 1u);
}

TEST_F(CertificatesImporterTest, SuccessRowNamesEveryReplacedCertificate) {
    auto old1 = parsed(pki.backend.der);
    auto old2 = parsed(pki.ecu.der);
    chain.replaceWith = {old1, old2};
    std::vector<entity::ImportInput> inputs{input(pki.root.der, "root.der")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 1u);
    auto sentence = [](const entity::CertificatePtr& c) {
        return " The certificate with the authority key identifier " + *c->getAuthorityKeyIdentifier() +
               ", the subject key identifier " + *c->getSubjectKeyIdentifier() + " and the Serial No " +
               *c->x509.serialNo + " has been replaced.";
    };
    EXPECT_EQ(rows[0].message,
              imported("certType.RootCaCertificate", pki.root.der) + sentence(old1) + sentence(old2));
}

TEST_F(CertificatesImporterTest, PureEd25519CertificateIsRetypedAsEtmEcu) {
    auto options = forge::forRole(forge::Role::ECU, &pki.backend);
    options.signing = forge::Signing::PureEd25519;
    std::vector<entity::ImportInput> inputs{input(forge::forgeX509(options).der, "etm.der"),
                                            input(pki.backend.der, "b.der"), input(pki.root.der, "r.der")};
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].fileName, "etm.der");
    EXPECT_NE(rows[2].message->find(typeText(
                  std::string(entity::getLanguageProperty(CertificateType::ETM_ECU_CERTIFICATE)).c_str())),
              std::string::npos)
        << *rows[2].message;
}

TEST_F(CertificatesImporterTest, DryRunStoresNothing) {
    Holder root(std::string("r"), parsed(pki.root.der));
    const auto row = importer->checkImportIntoChain(root, user);
    EXPECT_TRUE(row.isSuccess);
    EXPECT_FALSE(row.fileName.has_value());
    EXPECT_EQ(row.message,
              "Certificate: " + root.getCertificate()->getPKIRole() + " with subject key identifier: " +
                  *root.getCertificate()->getSubjectKeyIdentifier() + " was validated successfully.");
    Holder ecu(std::string("e"), parsed(pki.ecu.der));
    const auto refused = importer->checkImportIntoChain(ecu, user);
    EXPECT_FALSE(refused.isSuccess);
    EXPECT_EQ(refused.message, "Issuer not found. ");
    EXPECT_TRUE(user->getCertificates().empty());
    EXPECT_TRUE(chain.placed.empty());
}

TEST_F(CertificatesImporterTest, RoleBytesWithoutAKindSortLastAndAreRefused) {
    std::vector<entity::ImportInput> inputs;
    for (const std::uint8_t role : {6, 0, 200}) {
        auto options = forge::forRole(forge::Role::ECU, &pki.backend);
        options.subject = "CN=Role " + std::to_string(role);
        options.privateExtensions.pkiRole = role;
        inputs.push_back(input(forge::forgeX509(options).der, "role.der"));
    }
    inputs.push_back(input(pki.backend.der, "backend.der"));
    inputs.push_back(input(pki.root.der, "root.der"));
    const auto rows = importer->importCertificates(inputs, user, true);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(chain.placed, (std::vector<std::string>{"CN=Root", "CN=Backend"}));
    for (std::size_t i = 2; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].isSuccess);
        EXPECT_EQ(rows[i].message, "Unknown certificate type.");
        EXPECT_EQ(rows[i].fileName, "role.der");
    }
}

TEST_F(CertificatesImporterTest, EmptyInputListYieldsNoRows) {
    std::vector<entity::ImportInput> inputs;
    EXPECT_TRUE(importer->importCertificates(inputs, user, true).empty());
    EXPECT_EQ(userStored, 0);
}

TEST_F(CertificatesImporterTest, MalformedInputsNeverCrashTheImport) {
    std::vector<Bytes> samples{
        {}, {0x30}, {0x30, 0x82, 0xFF, 0xFF}, pki.root.der, pki.reversedPkcs12("secret")};
    samples[3].resize(samples[3].size() / 2);
    samples[4].resize(samples[4].size() / 3);
    std::uint32_t seed = 12345;
    for (int i = 0; i < 20; ++i) {
        Bytes random(1 + (seed % 300));
        for (auto& b : random) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        samples.push_back(random);
    }
    for (const auto& sample : samples) {
        for (const char* name : {"x.der", "x.p12"}) {
            std::vector<entity::ImportInput> inputs{input(sample, name, "secret")};
            const auto rows = importer->importCertificates(inputs, user, true);
            for (const auto& r : rows) EXPECT_FALSE(r.isSuccess);
        }
    }
    EXPECT_TRUE(chain.placed.empty());
}

}  // namespace
}  // namespace mervane::certificates::control::importing::test
