/*
 * Exercises the PKCS#12 reader by making a file, reading it with a password and checking the
 * entries found or the exception type and message. The files come from the OpenSSL library, from
 * its command-line tool, and from a builder that can put bags into safes where the reader does not
 * expect them. The tests go from well-formed files and password encodings through skipped content
 * and protection schemes to truncated, altered and random input. The limit on iteration counts
 * outlives a single test, so the fixture that changes it saves the old value and restores it
 * afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include "common/control/hex.hpp"
#include "provider/pkcs12/pkcs12_key_store_pbes2.hpp"
#include "provider/pkcs12/pkcs12_object.hpp"
#include "test_material.hpp"

namespace mervane::provider::pkcs12 {
namespace {

namespace fx = mervane::testing::pkcs12;
namespace asn1 = crypto::asn1;
using build::Scheme;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testmaterial::failureOf;
using testmaterial::Material;

// The view is needed only during construction; callers often pass a temporary file that is gone
// once the statement ends.
Pkcs12Object read(const Bytes& file, const std::string& password) {
    return Pkcs12Object(ByteView(file), password);
}

// ---- files written by OpenSSL ----------------------------------------------------------------

struct ProducerCase {
    // Becomes part of the test name, so it has to be unique in the suite and may hold only
    // letters, digits and underscores.
    const char* label;
    // OpenSSL NIDs select the protection: a plain cipher such as NID_aes_256_cbc leads to PBES2,
    // while the NID_pbe values name the older PKCS#12 schemes.
    int keyPbe;
    int certPbe;
    // A value of -1 leaves the MAC out of the file.
    int macIterations;
};

class OpenSslProducedFile : public ::testing::TestWithParam<ProducerCase> {};

// OpenSSL gives the name and the local key id to the key and its own certificate, but not to the
// additional CA certificate. The leaf comes first among the certificates, which the index checks
// rely on.
TEST_P(OpenSslProducedFile, ReadsKeyCertificatesNamesAndIds) {
    const ProducerCase& c = GetParam();
    Material m;
    fx::P12Options options;
    options.name = "1234567890";
    options.keyPbe = c.keyPbe;
    options.certPbe = c.certPbe;
    options.macIterations = c.macIterations;
    const Bytes file = fx::opensslPkcs12("secret", m.key.get(), m.leaf.get(), {m.ca.get()}, options);

    Pkcs12Object object = read(file, "secret");
    ASSERT_EQ(object.keyBagEntries().size(), 1u);
    ASSERT_EQ(object.certBagEntries().size(), 2u);
    const KeyBagEntry& key = object.keyBagEntries()[0];
    EXPECT_EQ(key.friendlyName(), "1234567890");
    // Has to be an ASSERT, since the lookup by id dereferences the optional.
    ASSERT_TRUE(key.localKeyId().bytes());
    EXPECT_EQ(key.privateKey()->encoded(), m.keyDer);
    EXPECT_EQ(object.getCertificate(*key.localKeyId().bytes())->getEncoded(), m.leafDer);
    EXPECT_EQ(object.certBagEntries()[0].friendlyName(), "1234567890");
    EXPECT_EQ(object.certBagEntries()[1].certificate()->getEncoded(), m.caDer);
    EXPECT_FALSE(object.certBagEntries()[1].localKeyId().bytes());
    EXPECT_FALSE(object.certBagEntries()[1].friendlyName());
}

// Key and certificate protection vary separately, and the two main families also run without a
// MAC, where no integrity check comes before decryption. Where OpenSSL is divided into providers,
// RC4 and 40-bit RC2 belong to the legacy one, so these cases depend on its being available.
INSTANTIATE_TEST_SUITE_P(
    Schemes, OpenSslProducedFile,
    ::testing::Values(ProducerCase{"Aes256Pbes2", NID_aes_256_cbc, NID_aes_256_cbc, 2048},
                      ProducerCase{"Aes256Pbes2NoMac", NID_aes_256_cbc, NID_aes_256_cbc, -1},
                      ProducerCase{"TripleDesLegacy", NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048},
                      ProducerCase{"TripleDesLegacyNoMac", NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And3_Key_TripleDES_CBC, -1},
                      ProducerCase{"Rc2CertificatesTripleDesKey", NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                   NID_pbe_WithSHA1And40BitRC2_CBC, 2048},
                      ProducerCase{"Aes128Pbes2", NID_aes_128_cbc, NID_aes_128_cbc, 2048},
                      ProducerCase{"Rc4KeyRc2Certificates128", NID_pbe_WithSHA1And128BitRC4,
                                   NID_pbe_WithSHA1And128BitRC2_CBC, 2048},
                      ProducerCase{"TripleDesPbes2", NID_des_ede3_cbc, NID_des_ede3_cbc, 2048}),
    [](const auto& info) { return std::string(info.param.label); });

struct CliCase {
    const char* label;
    // Inserted unquoted into the shell command, so one string can carry several options.
    const char* options;
};

class OpenSslCommandLineFile : public ::testing::TestWithParam<CliCase> {};

// Exports one key with its certificate and two more from a separate file, which makes three
// certificate bags.
TEST_P(OpenSslCommandLineFile, ReadsExportWithSeveralCertificates) {
    Material m;
    // This second CA is created without an issuer and is unrelated to the key, so it shows that
    // extra certificates are kept whether or not they belong to the chain.
    fx::Key otherKey = fx::generateEcKey();
    fx::Cert other = fx::makeCertificate("Other CA", otherKey.get(), nullptr, nullptr, true, 9);
    fx::TempDir dir;
    fx::writePem(dir.path() / "key.pem", m.key.get());
    fx::writePem(dir.path() / "cert.pem", {m.leaf.get()});
    fx::writePem(dir.path() / "chain.pem", {m.ca.get(), other.get()});
    const auto out = dir.path() / "out.p12";
    std::string log;
    // A failed export stops the test here and prints the tool's own output, before the missing
    // file could cause a less clear error.
    ASSERT_EQ(fx::run("openssl pkcs12 -export " + std::string(GetParam().options) + " -inkey " +
                          (dir.path() / "key.pem").string() + " -in " + (dir.path() / "cert.pem").string() +
                          " -certfile " + (dir.path() / "chain.pem").string() +
                          " -name A1234567890 -passout pass:pa55word -out " + out.string(),
                      &log),
              0)
        << log;

    Pkcs12Object object = read(fx::readFile(out), "pa55word");
    ASSERT_EQ(object.keyBagEntries().size(), 1u);
    ASSERT_EQ(object.certBagEntries().size(), 3u);
    EXPECT_EQ(object.keyBagEntries()[0].friendlyName(), "A1234567890");
    EXPECT_EQ(object.keyBagEntries()[0].privateKey()->encoded(), m.keyDer);
    const auto id = object.keyBagEntries()[0].localKeyId().bytes();
    EXPECT_EQ(object.getCertificate(id)->getEncoded(), m.leafDer);
    // This list counts equal certificates once, so three means that all of them are distinct.
    EXPECT_EQ(object.getCertificates().size(), 3u);
}

// The default and the legacy algorithms are each tried with and without a MAC; the cases without
// one name the certificate encryption explicitly.
INSTANTIATE_TEST_SUITE_P(Exports, OpenSslCommandLineFile,
                         ::testing::Values(CliCase{"DefaultAes256", ""}, CliCase{"Legacy", "-legacy"},
                                           CliCase{"DefaultNoMac", "-nomac -certpbe AES-256-CBC"},
                                           CliCase{"LegacyNoMac", "-legacy -nomac -certpbe PBE-SHA1-3DES"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- passwords ---------------------------------------------------------------------------------

TEST(Pkcs12ReaderPassword, EmptyPasswordAsOpenSslWritesItIsAcceptedThroughTheRetry) {
    Material m;
    // One pass uses the older PKCS#12 key derivation and the other PBES2, since the two turn a
    // password into bytes differently.
    for (int pbe : {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_aes_256_cbc}) {
        fx::P12Options options;
        options.keyPbe = pbe;
        options.certPbe = pbe;
        const Bytes file = fx::opensslPkcs12("", m.key.get(), m.leaf.get(), {}, options);
        Pkcs12Object object = read(file, "");
        ASSERT_EQ(object.keyBagEntries().size(), 1u) << pbe;
        EXPECT_EQ(object.keyBagEntries()[0].privateKey()->encoded(), m.keyDer);
        EXPECT_EQ(object.certBagEntries().size(), 1u);
    }
}

// The PKCS#12 derivation takes a password as two-byte characters with a two-byte terminator, so an
// empty password can mean no bytes at all or two zero bytes. Both kinds of file exist and must
// open with the same empty string. The flag goes to the certificate safe, the key bag and the MAC
// alike, so that each file is consistent in itself.
TEST(Pkcs12ReaderPassword, EmptyPasswordWithoutBytesAndWithTwoZeroBytes) {
    Material m;
    for (bool twoZero : {false, true}) {
        const Bytes file = build::pfx(
            {build::encryptedSafe({build::certBag(m.leafDer, std::vector<Bytes>{build::localKeyId({1})})}, "",
                                  Scheme::Pkcs12TripleDes, twoZero),
             build::dataSafe({build::shroudedKeyBag(m.keyDer, "", Scheme::Pkcs12TripleDes,
                                                    std::vector<Bytes>{build::localKeyId({1})}, twoZero)})},
            {true, "", twoZero});
        Pkcs12Object object = read(file, "");
        ASSERT_EQ(object.keyBagEntries().size(), 1u) << twoZero;
        EXPECT_EQ(object.keyBagEntries()[0].privateKey()->encoded(), m.keyDer);
    }
}

// With a MAC the password is tested before any content is decrypted, so the same message appears
// whatever cipher protects the bags.
TEST(Pkcs12ReaderPassword, WrongPasswordFailsAtTheMacOrInDecryption) {
    Material m;
    fx::P12Options withMac;
    EXPECT_EQ(failureOf<crypto::IOFailure>(
                  [&] { read(fx::opensslPkcs12("right", m.key.get(), m.leaf.get(), {}, withMac), "wrong"); }),
              "PKCS12 key store mac invalid - wrong password or corrupted file.");
    // The reverse case: the file has the empty password and a non-empty one is given, so accepting
    // the empty form must not open the file for other passwords.
    EXPECT_EQ(failureOf<crypto::IOFailure>(
                  [&] { read(fx::opensslPkcs12("", m.key.get(), m.leaf.get(), {}, withMac), "x"); }),
              "PKCS12 key store mac invalid - wrong password or corrupted file.");

    // Without a MAC a wrong password is found by the padding check of the decryption. With a
    // random salt the wrongly keyed plaintext passes that check about once in 256 files (and the
    // reader then fails on the content instead), so a fresh file is made until it does not.
    const auto decryptionFailure = [&](const fx::P12Options& options, const std::string& prefix) {
        std::string message;
        // At about one accidental pass in 256 files, four in a row happen about once in 256^4, or
        // 4.3 billion, runs. The last message is returned even if it does not fit, so the caller's
        // check can show it.
        for (int attempt = 0; attempt < 4; ++attempt) {
            message = failureOf<crypto::IOFailure>(
                [&] { read(fx::opensslPkcs12("right", m.key.get(), m.leaf.get(), {}, options), "wrong"); });
            if (message.starts_with(prefix)) break;
        }
        return message;
    };
    fx::P12Options aesNoMac;
    aesNoMac.macIterations = -1;
    EXPECT_THAT(decryptionFailure(aesNoMac, "exception decrypting data with algorithm [AES] ["),
                StartsWith("exception decrypting data with algorithm [AES] ["));

    fx::P12Options desNoMac;
    desNoMac.macIterations = -1;
    desNoMac.keyPbe = desNoMac.certPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    // The message names the scheme by its OID here, the PKCS#12 one with SHA-1 and three-key
    // triple DES, whereas the AES route above says AES.
    const std::string desPrefix = "exception decrypting data with algorithm [1.2.840.113549.1.12.1.3] [";
    EXPECT_THAT(decryptionFailure(desNoMac, desPrefix), StartsWith(desPrefix));
}

// The input is empty as well, which would give an IOFailure if it were parsed. The ArgumentError
// shows that the password is checked first.
TEST(Pkcs12ReaderPassword, AbsentPasswordIsRefusedBeforeReading) {
    EXPECT_EQ(failureOf<crypto::ArgumentError>([] { Pkcs12Object(ByteView(), std::nullopt); }),
              "No password supplied for PKCS#12 Data.");
    // Absent data is not the same as empty data: it creates an object without entries, while a
    // view of zero bytes is refused as no key store.
    Pkcs12Object empty(std::nullopt, std::string("x"));
    EXPECT_TRUE(empty.keyBagEntries().empty());
    EXPECT_TRUE(empty.certBagEntries().empty());
}

// ---- layout and skipped content -------------------------------------------------------------------

class Pkcs12ReaderLayout : public ::testing::Test {
protected:
    Material m;
    const std::string password = "pw";

    // Hands the attributes on as they are, so a test can leave out the local key id that the
    // reader requires.
    Bytes keyBag(const std::optional<std::vector<Bytes>>& attributes, Scheme scheme = Scheme::Aes256Sha256) {
        return build::shroudedKeyBag(m.keyDer, password, scheme, attributes);
    }
    // The two lists are named after the usual layout, but either safe takes bags of other kinds,
    // which the test for skipped bags uses.
    Bytes file(const std::vector<Bytes>& certBags, const std::vector<Bytes>& dataBags,
               Scheme certScheme = Scheme::Aes256Sha256) {
        return build::pfx({build::encryptedSafe(certBags, password, certScheme), build::dataSafe(dataBags)},
                          {true, password});
    }
};

// Repeated ids are no error while reading: both keys and two of the three certificates have id 2,
// and the entry lists keep them in file order. The error comes from the lookups, which require
// exactly one match.
TEST_F(Pkcs12ReaderLayout, TwoKeysAndThreeCertificatesStayInFileOrder) {
    fx::Key key2 = fx::generateEcKey();
    const Bytes key2Der = fx::pkcs8(key2.get());
    const Bytes f = file({build::certBag(m.caDer, std::nullopt),
                          build::certBag(m.leafDer, std::vector<Bytes>{build::localKeyId({2})}),
                          build::certBag(m.caDer, std::vector<Bytes>{build::localKeyId({2})})},
                         {keyBag(std::vector<Bytes>{build::localKeyId({2})}),
                          build::shroudedKeyBag(key2Der, password, Scheme::Pkcs12TripleDes,
                                                std::vector<Bytes>{build::localKeyId({2})})});
    Pkcs12Object object = read(f, password);
    ASSERT_EQ(object.keyBagEntries().size(), 2u);
    ASSERT_EQ(object.certBagEntries().size(), 3u);
    EXPECT_EQ(object.keyBagEntries()[1].privateKey()->encoded(), key2Der);
    EXPECT_EQ(object.certBagEntries()[0].certificate()->getEncoded(), m.caDer);
    EXPECT_EQ(object.certBagEntries()[1].certificate()->getEncoded(), m.leafDer);
    // Leaf and CA both carry id 2 and are different certificates, so the lookup counts two; equal
    // copies would have counted as one.
    EXPECT_EQ(failureOf<crypto::KeyStoreException>([&] { object.getCertificate(Bytes{2}); }),
              "Found 2 certificate entries, expected 1");
    EXPECT_EQ(failureOf<crypto::KeyStoreException>([&] { object.getPrivateKey(Bytes{2}); }),
              "Found 2 key entries, expected 1");
}

TEST_F(Pkcs12ReaderLayout, CertificateBagsInDataAndKeyBagsInEncryptedSafesAreSkippedAndReported) {
    // Each safe holds one bag that belongs there and two that do not. From the encrypted safe only
    // the certificate is kept, and from the data safe only the shrouded key, so four bags are
    // reported.
    const Bytes f =
        file({build::certBag(m.leafDer, std::nullopt), keyBag(std::vector<Bytes>{build::localKeyId({1})}),
              build::plainKeyBag(m.keyDer, std::nullopt)},
             {build::certBag(m.caDer, std::nullopt), build::plainKeyBag(m.keyDer, std::nullopt),
              keyBag(std::vector<Bytes>{build::localKeyId({1})})});
    ::testing::internal::CaptureStdout();
    // The reader reports skipped bags on standard output, so capturing has to start before this
    // call and end before the checks.
    Pkcs12Object object = read(f, password);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(object.keyBagEntries().size(), 1u);
    ASSERT_EQ(object.certBagEntries().size(), 1u);
    EXPECT_EQ(object.certBagEntries()[0].certificate()->getEncoded(), m.leafDer);
    // Under 1.2.840.113549.1.12.10.1 the last number gives the kind of bag: 1 is a plain key, 2 a
    // shrouded key and 3 a certificate.
    EXPECT_THAT(out, HasSubstr("extra in data 1.2.840.113549.1.12.10.1.3\n"));
    EXPECT_THAT(out, HasSubstr("extra in data 1.2.840.113549.1.12.10.1.1\n"));
    EXPECT_THAT(out, HasSubstr("extra in encryptedData 1.2.840.113549.1.12.10.1.2\n"));
    EXPECT_THAT(out, HasSubstr("extra in encryptedData 1.2.840.113549.1.12.10.1.1\n"));
    // Key material never reaches the output: key bags are shown by identifier and length only.
    EXPECT_THAT(out, HasSubstr("(contents not shown)"));
    const std::string keyHex =
        common::control::hex::lowerHex(ByteView(m.keyDer).subspan(m.keyDer.size() - 40));
    EXPECT_EQ(out.find(keyHex), std::string::npos);
    EXPECT_EQ(out.find("OCTET STRING"),
              out.rfind("OCTET STRING"));  // only the skipped certificate bag is dumped
}

TEST_F(Pkcs12ReaderLayout, OtherContentTypesAndAuthSafeTypesAreSkipped) {
    // 1.2.840.113549.1.7.2 is signed data, a content type that PKCS#7 defines but this reader does
    // not unpack.
    const Bytes other = asn1::encodeSequence(
        {asn1::encodeOid("1.2.840.113549.1.7.2"), asn1::encodeExplicit(0, asn1::encodeNull())});
    ::testing::internal::CaptureStdout();
    Pkcs12Object object = read(build::pfx({other}, {true, password}), password);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, StartsWith("extra 1.2.840.113549.1.7.2\nextra "));
    EXPECT_TRUE(object.keyBagEntries().empty());

    // Here the type of the whole outer content is changed. The key bag has no local key id and
    // would be refused if it were read, so the empty result without an exception shows that the
    // content was left alone.
    Pkcs12Object signedData =
        read(build::pfx({build::dataSafe({keyBag(std::nullopt)})}, {true, password}, "1.2.840.113549.1.7.2"),
             password);
    EXPECT_TRUE(signedData.keyBagEntries().empty());
    // The MAC is checked for this outer type too: it was made with "other", and reading with "pw"
    // fails although no content would be used.
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] {
                  read(build::pfx({}, {true, "other"}, "1.2.840.113549.1.7.2"), password);
              }),
              "PKCS12 key store mac invalid - wrong password or corrupted file.");
}

TEST_F(Pkcs12ReaderLayout, KeyAttributes) {
    // The attribute is present, but its set of values is empty. For a key this gives the fixed
    // name nullAttr, while for a certificate the name stays absent, as the next test shows.
    const Bytes emptyName = build::attribute(oids::friendlyName, {});
    Pkcs12Object named =
        read(file({}, {keyBag(std::vector<Bytes>{emptyName, build::localKeyId({1})})}), password);
    EXPECT_EQ(named.keyBagEntries()[0].friendlyName(), "nullAttr");

    // The message is the same whether the bag has no attributes at all or has the id attribute
    // without a value.
    const std::string missing = "localKeyID must be present for pkcs8ShroudedKeyBag";
    EXPECT_EQ(failureOf<crypto::RuntimeFailure>([&] { read(file({}, {keyBag(std::nullopt)}), password); }),
              missing);
    EXPECT_EQ(failureOf<crypto::RuntimeFailure>([&] {
                  read(file({}, {keyBag(std::vector<Bytes>{build::attribute(oids::localKeyId, {})})}),
                       password);
              }),
              missing);

    // Two values for one attribute are refused only if they differ: a and b fail, a and a are read
    // as a single name.
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] {
                  read(file({}, {keyBag(std::vector<Bytes>{build::friendlyName("a"), build::friendlyName("b"),
                                                           build::localKeyId({1})})}),
                       password);
              }),
              "attempt to add existing attribute with different value");
    Pkcs12Object twice =
        read(file({}, {keyBag(std::vector<Bytes>{build::friendlyName("a"), build::friendlyName("a"),
                                                 build::localKeyId({1})})}),
             password);
    EXPECT_EQ(twice.keyBagEntries()[0].friendlyName(), "a");
}

TEST_F(Pkcs12ReaderLayout, CertificateAttributes) {
    Pkcs12Object object = read(
        file({build::certBag(m.leafDer, std::vector<Bytes>{build::attribute(oids::friendlyName, {})})}, {}),
        password);
    EXPECT_FALSE(object.certBagEntries()[0].friendlyName());
    // Certificate bags follow the same rule for conflicting values as key bags.
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] {
                  read(file({build::certBag(m.leafDer, std::vector<Bytes>{build::friendlyName("a"),
                                                                          build::friendlyName("b")})},
                            {}),
                       password);
              }),
              "attempt to add existing attribute with different value");
}

TEST_F(Pkcs12ReaderLayout, CertificateTypes) {
    // The content is a sound X.509 certificate; the type stated in the bag alone causes the
    // refusal.
    EXPECT_EQ(failureOf<crypto::RuntimeFailure>([&] {
                  read(file({build::certBag(m.leafDer, std::nullopt, "1.2.840.113549.1.9.22.2")}, {}),
                       password);
              }),
              "Unsupported certificate type: 1.2.840.113549.1.9.22.2");
    // These five bytes are valid DER, a SEQUENCE holding the INTEGER 1, but no certificate. The
    // parser's error is passed on inside a RuntimeFailure whose text names the inner type.
    EXPECT_THAT(failureOf<crypto::RuntimeFailure>([&] {
                    read(file({build::certBag(Bytes{0x30, 0x03, 2, 1, 1}, std::nullopt)}, {}), password);
                }),
                HasSubstr("ArgumentError"));

    // The bag states the usual certificate type, yet the reader recognises an attribute
    // certificate by its content. Such a certificate has no public key of its own, so its key
    // information is empty.
    const auto ac = testmaterial::makeAttributeCertificate();
    Pkcs12Object object =
        read(file({build::certBag(ac.der, std::vector<Bytes>{build::friendlyName("ac")})}, {}), password);
    ASSERT_EQ(object.certBagEntries().size(), 1u);
    const CertificateRef& cert = object.certBagEntries()[0].certificate();
    EXPECT_EQ(cert->getType(), "AtributeCertificate");
    EXPECT_TRUE(cert->publicKeyInfo().empty());
    EXPECT_EQ(cert->getEncoded(), ac.der);
    EXPECT_EQ(object.certBagEntries()[0].friendlyName(), "ac");
    ASSERT_NE(cert->attributeCertificate(), nullptr);
    EXPECT_NO_THROW(cert->attributeCertificate()->verify(ac.publicKeyInfo));
    // A second call brings a different signing key, so the first certificate must fail
    // verification against it.
    const auto otherSigner = testmaterial::makeAttributeCertificate();
    EXPECT_EQ(failureOf<crypto::SignatureException>(
                  [&] { cert->attributeCertificate()->verify(otherSigner.publicKeyInfo); }),
              "Invalid signature");
}

// ---- protection routes ---------------------------------------------------------------------------

TEST_F(Pkcs12ReaderLayout, AesRouteIgnoresTheStatedPrfWhileOtherSchemesHonourIt) {
    // For AES-256 the reader derives the key with a fixed hash whatever the file states, so a file
    // that uses SHA-1 gets the wrong key. The schemes in the loop at the end are derived as stated
    // and can be read, AES-128 with SHA-1 among them.
    const auto id = std::vector<Bytes>{build::localKeyId({1})};
    // Only the start of the message is fixed, because a wrong key may fail at the padding or, now
    // and then, later in the content.
    EXPECT_THAT(
        failureOf<crypto::IOFailure>([&] { read(file({}, {keyBag(id, Scheme::Aes256Sha1)}), password); }),
        StartsWith("exception unwrapping private key - "));
    // Fixed content, so that the wrongly keyed decryption always ends in the same padding failure; a
    // generated certificate would pass the padding check by chance about once in 256 runs.
    const Bytes fixedContent(64, 0x30);
    EXPECT_THAT(failureOf<crypto::IOFailure>([&] {
                    read(file({build::certBag(fixedContent, std::nullopt)}, {}, Scheme::Aes256Sha1),
                         password);
                }),
                StartsWith("exception decrypting data with algorithm [AES] ["));
    for (Scheme scheme : {Scheme::Aes128Sha1, Scheme::TripleDesPbes2, Scheme::Pkcs12TripleDes}) {
        Pkcs12Object object =
            read(file({build::certBag(m.leafDer, id)}, {keyBag(id, scheme)}, scheme), password);
        ASSERT_EQ(object.keyBagEntries().size(), 1u);
        EXPECT_EQ(object.keyBagEntries()[0].privateKey()->encoded(), m.keyDer);
        EXPECT_EQ(object.certBagEntries().size(), 1u);
    }
}

TEST_F(Pkcs12ReaderLayout, AesRouteCannotReadLongFormPbkdf2Parameters) {
    // A 130-byte salt makes the PBKDF2 parameter SEQUENCE use a long-form length.
    const Bytes salt(130, 0x5A);
    // The salt takes 133 bytes with its header, the count 4 and this hash identifier 14, together
    // 151. A length above 127 needs the long form, so the SEQUENCE starts with 30 81 97 instead of
    // a single length byte.
    const Bytes prf = asn1::encodeSequence({asn1::encodeOid(oids::hmacWithSha256), asn1::encodeNull()});
    const Bytes kdf = asn1::encodeSequence(
        {asn1::encodeOid(oids::pbkdf2),
         asn1::encodeSequence({asn1::encodeOctetString(salt), asn1::encodeInteger(2048), prf})});
    const Bytes scheme =
        asn1::encodeSequence({asn1::encodeOid(oids::aes256Cbc), asn1::encodeOctetString(build::kIv16)});
    const Bytes algorithm =
        asn1::encodeSequence({asn1::encodeOid(oids::pbes2), asn1::encodeSequence({kdf, scheme})});
    // The key is encrypted with exactly the parameters written to the file, so the data itself is
    // correct and the failure comes from how the AES route reads them.
    const Bytes encrypted =
        pbes2Crypt(readPbes2Parameters(asn1::decode(algorithm)), CipherMode::Encrypt, password, m.keyDer);
    // The bag is put together by hand because shroudedKeyBag takes a scheme and offers no way to
    // pass these parameters.
    const Bytes bag = build::bag(oids::pkcs8ShroudedKeyBag,
                                 asn1::encodeSequence({algorithm, asn1::encodeOctetString(encrypted)}),
                                 std::vector<Bytes>{build::localKeyId({1})});
    EXPECT_THAT(failureOf<crypto::IOFailure>([&] { read(file({}, {bag}), password); }),
                StartsWith("exception unwrapping private key - "));
}

// Keys and certificates take different routes through the reader, so the same unknown OID gives
// two different messages.
TEST_F(Pkcs12ReaderLayout, UnknownSchemes) {
    const auto id = std::vector<Bytes>{build::localKeyId({1})};
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] { read(file({}, {keyBag(id, Scheme::Unknown)}), password); }),
              "exception unwrapping private key - cannot recognise: 1.2.3.4");
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] {
                  read(file({build::certBag(m.leafDer, std::nullopt)}, {}, Scheme::Unknown), password);
              }),
              "unknown PBE algorithm [1.2.3.4]");
}

TEST_F(Pkcs12ReaderLayout, MacDigestWithoutPkcs12Mac) {
    build::MacSpec mac{true, password};
    mac.digestOid = "1.2.840.113549.2.5";  // MD5 has no PKCS#12 MAC here
    EXPECT_THAT(failureOf<crypto::IOFailure>([&] {
                    // The builder has to compute the same MAC and may itself refuse the digest.
                    // That exception is turned into an IOFailure with its own text, so the test
                    // accepts a refusal on either side and the check below can tell them apart.
                    try {
                        read(build::pfx({}, mac), password);
                    } catch (const crypto::NoSuchAlgorithmException&) {
                        throw crypto::IOFailure("builder could not compute MD5 MAC");
                    }
                }),
                ::testing::AnyOf(StartsWith("error constructing MAC: "), StartsWith("builder")));
}

// The content type is passed only to reach the version argument behind it. The MAC is correct, so
// version 2 is the one thing wrong with the file.
TEST_F(Pkcs12ReaderLayout, PfxVersionMustBeThree) {
    EXPECT_THAT(failureOf<crypto::IOFailure>([&] {
                    read(build::pfx({}, {true, password}, oids::data, 2), password);
                }),
                HasSubstr("version"));
}

// ---- malformed input ------------------------------------------------------------------------------

TEST(Pkcs12ReaderMalformed, InputThatIsNoSequence) {
    // No input begins with 0x30, the tag of a SEQUENCE: one is empty, the next two are a SET and
    // an OCTET STRING, and the last is plain text. They share one message, and none gets as far as
    // the password.
    for (const Bytes& input : {Bytes{}, Bytes{0x31, 0x00}, Bytes{0x04, 0x01, 0x00}, Bytes{'P', 'K'}}) {
        EXPECT_EQ(failureOf<crypto::IOFailure>([&] { read(input, "x"); }),
                  "stream does not represent a PKCS12 key store");
    }
}

// Caps the iteration count for tests with damaged files, since a changed byte can turn 2048 into a
// huge number and keep the key derivation busy for a very long time.
class Pkcs12ReaderMutation : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value has to be read before the new one is set, or TearDown would restore the
        // cap itself.
        saved_ = maxIterationCount();
        setMaxIterationCount(200000);
    }
    void TearDown() override { setMaxIterationCount(saved_); }

    // Any outcome but a crash or a foreign exception type is acceptable.
    static void survives(const Bytes& input) {
        // The catch is limited to std::exception so that any other type escapes and fails the
        // test. The password is fixed, so input files have to be made with "secret" for the reader
        // to get past decryption.
        try {
            Pkcs12Object object(ByteView(input), std::string("secret"));
        } catch (const std::exception&) {
        }
    }

private:
    std::int64_t saved_ = 0;
};

// The limit is lowered below the 2048 iterations of the files. With a MAC the refusal comes while
// the MAC is computed; without one it comes in the decryption, where other text may surround it.
TEST_F(Pkcs12ReaderMutation, IterationCountsAboveTheLimitAreRefused) {
    Material m;
    setMaxIterationCount(1000);
    fx::P12Options options;
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] {
                  read(fx::opensslPkcs12("secret", m.key.get(), m.leaf.get(), {}, options), "secret");
              }),
              "error constructing MAC: iteration count 2048 exceeds the limit");
    options.macIterations = -1;
    EXPECT_THAT(failureOf<crypto::IOFailure>([&] {
                    read(fx::opensslPkcs12("secret", m.key.get(), m.leaf.get(), {}, options), "secret");
                }),
                HasSubstr("iteration count 2048 exceeds the limit"));
}

TEST_F(Pkcs12ReaderMutation, TruncatedFilesFailCleanly) {
    Material m;
    const Bytes file = fx::opensslPkcs12("secret", m.key.get(), m.leaf.get(), {m.ca.get()});
    // Tries each prefix from zero bytes up to one byte short of the file. The complete file is
    // left out because it reads without error.
    for (std::size_t n = 0; n < file.size(); ++n) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_ANY_THROW(Pkcs12Object(ByteView(cut), std::string("secret"))) << n;
    }
}

TEST_F(Pkcs12ReaderMutation, FlippedBytesAndGarbageNeverCrash) {
    Material m;
    fx::P12Options noMac;
    // With a MAC nearly all altered files would be refused at that check, and the code that parses
    // the bags would hardly run. The second file leaves it out for the same effect.
    noMac.macIterations = -1;
    const Bytes files[] = {
        fx::opensslPkcs12("secret", m.key.get(), m.leaf.get(), {m.ca.get()}, noMac),
        build::pfx({build::encryptedSafe({build::certBag(m.leafDer, std::nullopt)}, "secret",
                                         Scheme::Pkcs12TripleDes),
                    build::dataSafe({build::shroudedKeyBag(m.keyDer, "secret", Scheme::TripleDesPbes2,
                                                           std::vector<Bytes>{build::localKeyId({1})})})},
                   {false})};
    // A fixed seed makes the sequence the same in each run, so a failure can be repeated. The
    // unsigned arithmetic wraps at 2^32 by definition.
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (const Bytes& file : files) {
        for (int round = 0; round < 600; ++round) {
            Bytes mutated = file;
            // Gives one to four changes. The first number drawn is 3554416254, which leaves 2 when
            // divided by 4, so the first round makes three.
            const int flips = 1 + static_cast<int>(next() % 4);
            // The XOR value lies between 1 and 255 and is never zero, so each step really changes
            // its byte; two steps may still hit the same position.
            for (int i = 0; i < flips; ++i)
                mutated[next() % mutated.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
            survives(mutated);
        }
    }
    for (int round = 0; round < 300; ++round) {
        // The size is at least 1, so the write to the first byte below stays inside the buffer.
        Bytes garbage(1 + next() % 300);
        // The low bits of this kind of generator repeat after short periods, so the byte is taken
        // from bits 16 to 23.
        for (auto& b : garbage) b = static_cast<std::uint8_t>(next() >> 16);
        // Starting with the SEQUENCE tag gets the input past the first check, so the deeper
        // parsing is reached as well.
        garbage[0] = 0x30;
        survives(garbage);
    }
}

}  // namespace
}  // namespace mervane::provider::pkcs12

namespace mervane::provider::pkcs12 {
namespace {

TEST(Pkcs12ReaderMalformed, StructureErrorsAreIoFailures) {
    namespace asn1 = crypto::asn1;
    // version INTEGER of nine bytes: too large for any count.
    const Bytes hugeVersion = asn1::encodeSequence(
        {asn1::encodeUnsignedInteger(Bytes(9, 0x7F)), asn1::encodeSequence({asn1::encodeOid(oids::data)})});
    // The number cannot be held by the type used for the version. This has to surface as an
    // IOFailure like other damage, not as an error of the ASN.1 layer.
    EXPECT_THROW(Pkcs12Object(ByteView(hugeVersion), std::string("x")), crypto::IOFailure);
    // The outer tag is right, so the first check passes, but the fields expected inside are not
    // there.
    const Bytes notPfx = asn1::encodeSequence({asn1::encodeNull()});
    EXPECT_THROW(Pkcs12Object(ByteView(notPfx), std::string("x")), crypto::IOFailure);
    // The key store class loads files through its own entry point and has to report both defects
    // with the same exception type.
    PKCS12KeyStorePBES2 store;
    EXPECT_THROW(store.engineLoad(ByteView(hugeVersion), std::string("x")), crypto::IOFailure);
    EXPECT_THROW(store.engineLoad(ByteView(notPfx), std::string("x")), crypto::IOFailure);
}

}  // namespace
}  // namespace mervane::provider::pkcs12
