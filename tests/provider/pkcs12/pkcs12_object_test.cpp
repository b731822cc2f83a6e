/*
 * Tests the in-memory model of a PKCS#12 file: its byte-array value type, the lookups and removal
 * by local key id, and the writer. Each object is filled by reading a file that the test builds,
 * or starts empty when no data is given. The writer tests encode such an object, read the result
 * back and compare the entries, because two encodings of one object are not equal byte for byte.
 * The last test gives the written files to the openssl tool as an independent reader.
 */
#include "provider/pkcs12/pkcs12_object.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/control/hex.hpp"
#include "test_material.hpp"

namespace mervane::provider::pkcs12 {
namespace {

namespace fx = mervane::testing::pkcs12;
namespace asn1 = crypto::asn1;
using build::Scheme;
using ::testing::HasSubstr;
using testmaterial::Material;

const std::string kPassword = "model";

// Places the bags where the reader looks for them: certificate bags in an encrypted safe, key bags
// in a data safe. One password covers the encryption and the MAC.
Bytes file(const std::vector<Bytes>& certBags, const std::vector<Bytes>& keyBags) {
    return build::pfx(
        {build::encryptedSafe(certBags, kPassword, Scheme::Aes256Sha256), build::dataSafe(keyBags)},
        {true, kPassword});
}

std::vector<Bytes> attrs(std::optional<std::string> name, std::optional<Bytes> id) {
    std::vector<Bytes> out;
    if (name) out.push_back(build::friendlyName(*name));
    if (id) out.push_back(build::localKeyId(*id));
    return out;
}

TEST(ByteArray, ValueSemanticsHashAndText) {
    const ByteArray a(Bytes{1, 2});
    EXPECT_EQ(a, ByteArray(Bytes{1, 2}));
    // The hash starts at 1, takes 31 * h + b for each byte and adds 31 at the end: 1 gives 32,
    // then 32 * 31 + 2 = 994, and 994 + 31 = 1025. For an absent array the byte part is 0, which
    // leaves 31.
    EXPECT_EQ(a.hashCode(), 1025);
    EXPECT_EQ(ByteArray().hashCode(), 31);
    // Absent and empty are different values: the default array equals the one made from
    // std::nullopt, but not the one that holds zero bytes.
    EXPECT_EQ(ByteArray(), ByteArray(std::nullopt));
    EXPECT_FALSE(ByteArray() == ByteArray(Bytes{}));
    // Each byte takes two lower-case digits, so 0x0A keeps its leading zero.
    EXPECT_EQ(ByteArray(Bytes{0x0A, 0xFF}).toString(), "0aff");
    EXPECT_EQ(ByteArray().toString(), "NULL");
    EXPECT_EQ(ByteArray(Bytes{0x80}).hashCode(), 31 + (31 - 128));  // bytes count as signed values
    EXPECT_EQ(a.clone(), a);
}

TEST(Pkcs12ObjectQueries, KeyAndCertificateUnderOneIdThenRemoved) {
    Material m;
    const Bytes id{0xAB};
    // The file bytes are a temporary that is gone after this statement, so the object must hold
    // all it needs for the queries that follow.
    Pkcs12Object object(
        ByteView(file({build::certBag(m.leafDer, attrs("leaf", id)),
                       build::certBag(m.caDer, attrs("ca", std::nullopt))},
                      {build::shroudedKeyBag(m.keyDer, kPassword, Scheme::Aes256Sha256, attrs("leaf", id))})),
        kPassword);
    EXPECT_EQ(object.getPrivateKey(id)->encoded(), m.keyDer);
    EXPECT_EQ(object.getCertificate(id)->getEncoded(), m.leafDer);
    // The CA certificate has no id, yet asking without an id does not find it: such a lookup gives
    // null, neither an entry nor an exception.
    EXPECT_EQ(object.getCertificate(std::nullopt), nullptr);
    EXPECT_EQ(object.getPrivateKey(std::nullopt), nullptr);
    // Key and leaf certificate are both called leaf, and the name is listed once.
    EXPECT_EQ(object.getFriendlyNames(), (std::vector<std::optional<std::string>>{"leaf", "ca"}));
    // The id shared by key and leaf is listed once too, and std::nullopt stands for the CA
    // certificate without an id.
    EXPECT_EQ(*object.getLocalKeyIds(Pkcs12Object::BagType::All),
              (std::vector<std::optional<Bytes>>{id, std::nullopt}));
    EXPECT_EQ(*object.getLocalKeyIds(Pkcs12Object::BagType::CertBag),
              (std::vector<std::optional<Bytes>>{id, std::nullopt}));
    // Without a bag type there is no list at all, in contrast to the empty list returned further
    // down for a type with no entries left.
    EXPECT_FALSE(object.getLocalKeyIds(std::nullopt));

    // Removing by an absent id changes nothing, so the CA certificate, which has no id, is kept.
    object.remove(std::nullopt);
    EXPECT_EQ(object.certBagEntries().size(), 2u);
    // One call removes both the key and the certificate stored under the id.
    object.remove(id);
    EXPECT_TRUE(object.keyBagEntries().empty());
    ASSERT_EQ(object.getCertificates().size(), 1u);
    EXPECT_EQ(object.getCertificates()[0]->getEncoded(), m.caDer);
    EXPECT_TRUE(object.getLocalKeyIds(Pkcs12Object::BagType::KeyBag)->empty());
    // An id that is given but matches nothing throws, unlike the absent id above, which gave null.
    try {
        object.getCertificate(id);
        FAIL();
    } catch (const crypto::KeyStoreException& e) {
        EXPECT_STREQ(e.what(), "Found 0 certificate entries, expected 1");
    }
}

// The leaf is stored twice under one id but counts as one certificate, so the lookup succeeds and
// the list has two members, leaf and CA. The key and the first leaf share a name; the second leaf
// and the CA have none, which adds a single std::nullopt after it.
TEST(Pkcs12ObjectQueries, DuplicatesCountOnceAndNamesKeepFirstSeenOrder) {
    Material m;
    const Bytes id{1};
    Pkcs12Object object(ByteView(file({build::certBag(m.leafDer, attrs("shared", id)),
                                       build::certBag(m.leafDer, attrs(std::nullopt, id)),
                                       build::certBag(m.caDer, std::vector<Bytes>{})},
                                      {build::shroudedKeyBag(m.keyDer, kPassword, Scheme::Aes256Sha256,
                                                             attrs("shared", id))})),
                        kPassword);
    EXPECT_EQ(object.getCertificate(id)->getEncoded(), m.leafDer);
    EXPECT_EQ(object.getCertificates().size(), 2u);
    EXPECT_EQ(object.getFriendlyNames(), (std::vector<std::optional<std::string>>{"shared", std::nullopt}));
}

TEST(Pkcs12ObjectQueries, KeysConvertToOpenSslAndToTheToolkitsKeyKinds) {
    Material m;
    fx::Key ed = fx::generateEd25519Key();
    const Bytes edDer = fx::pkcs8(ed.get());
    Pkcs12Object object(
        ByteView(
            file({}, {build::shroudedKeyBag(m.keyDer, kPassword, Scheme::Aes256Sha256, attrs("ec", Bytes{1})),
                      build::shroudedKeyBag(edDer, kPassword, Scheme::Aes256Sha256, attrs("ed", Bytes{2}))})),
        kPassword);
    const PrivateKeyRef& ec = object.keyBagEntries()[0].privateKey();
    EXPECT_EQ(ec->algorithm(), "1.2.840.10045.2.1");
    ASSERT_TRUE(ec->evp());
    // EVP_PKEY_eq returns 1 for equal keys and 0 or a negative number otherwise, so the result is
    // compared with 1 instead of being tested as true.
    EXPECT_EQ(EVP_PKEY_eq(ec->evp().get(), m.key.get()), 1);
    const PrivateKeyRef& edKey = object.keyBagEntries()[1].privateKey();
    EXPECT_EQ(edKey->algorithm(), "1.3.101.112");
    const auto converted = edKey->toKey();
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->getAlgorithm(), "Ed25519");
}

TEST(Pkcs12ObjectQueries, EntryTextShowsNamesIdsAndNoKeyBytes) {
    Material m;
    Pkcs12Object object(ByteView(file({}, {build::shroudedKeyBag(m.keyDer, kPassword, Scheme::Aes256Sha256,
                                                                 attrs(std::nullopt, Bytes{0x0A, 0xFF}))})),
                        kPassword);
    const std::string text = object.keyBagEntries()[0].toString();
    EXPECT_THAT(text, ::testing::StartsWith("friendlyName: NULL\nlocalKeyId: 0aff\nkey: "));
    // Hex digits 60 to 99 are key bytes 30 to 49; finding them would mean that the text prints the
    // key.
    EXPECT_EQ(text.find(common::control::hex::lowerHex(m.keyDer).substr(60, 40)), std::string::npos);
}

// ---- writer --------------------------------------------------------------------------------

class Pkcs12Writer : public ::testing::Test {
protected:
    Material m;
    // The certificate below is signed for this key, and members are initialised in the order of
    // their declaration, so the key has to stay above it.
    fx::Key key2 = fx::generateEd25519Key();
    fx::Cert leaf2 = fx::makeCertificate("Second", key2.get(), m.ca.get(), m.caKey.get(), false, 3);

    // Returns an object read from a file protected with triple DES in two forms, so AES in a
    // written file shows that the writer applies its own scheme. It holds an EC and an Ed25519
    // key, their certificates, and a CA certificate without attributes.
    Pkcs12Object sample(const std::string& password) {
        const Bytes f = build::pfx(
            {build::encryptedSafe({build::certBag(m.leafDer, attrs("first", Bytes{1})),
                                   build::certBag(fx::der(leaf2.get()), attrs("second", Bytes{2})),
                                   build::certBag(m.caDer, std::vector<Bytes>{})},
                                  password, Scheme::Pkcs12TripleDes),
             build::dataSafe({build::shroudedKeyBag(m.keyDer, password, Scheme::Pkcs12TripleDes,
                                                    attrs("first", Bytes{1})),
                              build::shroudedKeyBag(fx::pkcs8(key2.get()), password, Scheme::TripleDesPbes2,
                                                    attrs("second", Bytes{2}))})},
            {true, password});
        return Pkcs12Object(ByteView(f), password);
    }

    // Compares by index, so a writer that reordered the entries would fail. The size checks leave
    // this helper before an index can run past the shorter list, but the calling test goes on.
    static void expectSameEntries(const Pkcs12Object& a, const Pkcs12Object& b) {
        ASSERT_EQ(a.keyBagEntries().size(), b.keyBagEntries().size());
        ASSERT_EQ(a.certBagEntries().size(), b.certBagEntries().size());
        for (std::size_t i = 0; i < a.keyBagEntries().size(); ++i) {
            EXPECT_EQ(a.keyBagEntries()[i].friendlyName(), b.keyBagEntries()[i].friendlyName());
            EXPECT_EQ(a.keyBagEntries()[i].localKeyId(), b.keyBagEntries()[i].localKeyId());
            EXPECT_EQ(a.keyBagEntries()[i].privateKey()->encoded(),
                      b.keyBagEntries()[i].privateKey()->encoded());
        }
        for (std::size_t i = 0; i < a.certBagEntries().size(); ++i) {
            EXPECT_EQ(a.certBagEntries()[i].friendlyName(), b.certBagEntries()[i].friendlyName());
            EXPECT_EQ(a.certBagEntries()[i].localKeyId(), b.certBagEntries()[i].localKeyId());
            EXPECT_EQ(a.certBagEntries()[i].encoded(), b.certBagEntries()[i].encoded());
        }
    }
};

// Calling without an argument and with "DER" must both give a file that reads back to the same
// entries under the same password and is refused under another.
TEST_F(Pkcs12Writer, WritesWhatReadsBackAndDiffersEveryTime) {
    Pkcs12Object original = sample("pw");
    const Bytes first = original.getEncoded();
    const Bytes second = original.getEncoded("DER");
    EXPECT_NE(first, second);
    for (const Bytes& written : {first, second}) {
        Pkcs12Object back(ByteView(written), std::string("pw"));
        expectSameEntries(original, back);
        EXPECT_THROW(Pkcs12Object(ByteView(written), std::string("other")), crypto::IOFailure);
    }
    EXPECT_TRUE(original.toASN1Primitive().isSequence());
}

TEST_F(Pkcs12Writer, BerFormUsesIndefiniteLengthsAndSegmentedOctets) {
    Pkcs12Object original = sample("pw");
    const Bytes ber = original.getEncoded("BER");
    ASSERT_GE(ber.size(), 2u);
    // 0x30 opens a SEQUENCE and the length byte 0x80 announces an indefinite length, which BER
    // allows and DER forbids.
    EXPECT_EQ(ber[0], 0x30);
    EXPECT_EQ(ber[1], 0x80);
    EXPECT_THROW(asn1::decode(ByteView(ber)), std::exception);  // not DER
    const asn1::Element pfx = asn1::decode(ByteView(ber), {asn1::Encoding::Ber});
    // Child 0 of a PFX is the version and child 1 the content holder, whose [0] element wraps the
    // octet string with the safes. The reference points into the decoded tree, so that tree has to
    // stay alive.
    const asn1::Element& octets = pfx.child(1).findContext(0)->explicitInner();
    EXPECT_TRUE(octets.constructed());
    // With at most 1000 bytes in a segment, content of 2500 bytes, for instance, needs at least
    // three.
    for (const asn1::Element& segment : octets.children()) EXPECT_LE(segment.content().size(), 1000u);
    EXPECT_GT(octets.size(), 1u);
    Pkcs12Object back(ByteView(ber), std::string("pw"));
    expectSameEntries(original, back);
}

// The names are case-sensitive, and an empty string does not fall back to a default. FAIL returns
// from the test, so the first name that is accepted ends it.
TEST_F(Pkcs12Writer, EncodingNameMustBeDerOrBer) {
    Pkcs12Object original = sample("pw");
    for (const char* name : {"der", "PEM", ""}) {
        try {
            original.getEncoded(name);
            FAIL() << name;
        } catch (const crypto::ArgumentError& e) {
            EXPECT_STREQ(e.what(), "Only DER/BER encoding");
        }
    }
}

TEST_F(Pkcs12Writer, EmptyObjectAndCertificateWithoutAttributes) {
    // Giving std::nullopt as data makes an object without entries, which can still be written as a
    // complete file under its password.
    Pkcs12Object empty(std::nullopt, std::string("pw"));
    const Bytes written = empty.getEncoded();
    Pkcs12Object back(ByteView(written), std::string("pw"));
    EXPECT_TRUE(back.keyBagEntries().empty());
    EXPECT_TRUE(back.certBagEntries().empty());

    Pkcs12Object certOnly(ByteView(file({build::certBag(m.caDer, std::nullopt)}, {})), kPassword);
    Pkcs12Object reread(ByteView(certOnly.getEncoded()), kPassword);
    ASSERT_EQ(reread.certBagEntries().size(), 1u);
    // A missing name and a missing id must come back as missing, not as empty values added by the
    // writer.
    EXPECT_FALSE(reread.certBagEntries()[0].friendlyName());
    EXPECT_FALSE(reread.certBagEntries()[0].localKeyId().bytes());
}

// Reading a key needs only its id, so the constructor succeeds, but writing needs the name too.
// For certificates the name may be absent, as the previous test shows.
TEST_F(Pkcs12Writer, KeyEntryWithoutFriendlyNameCannotBeWritten) {
    Pkcs12Object object(ByteView(file({}, {build::shroudedKeyBag(m.keyDer, kPassword, Scheme::Aes256Sha256,
                                                                 attrs(std::nullopt, Bytes{1}))})),
                        kPassword);
    EXPECT_THROW(object.getEncoded(), crypto::RuntimeFailure);
}

TEST_F(Pkcs12Writer, OpenSslReadsWhatWeWrite) {
    for (const char* password : {"pa55", ""}) {
        Pkcs12Object original = sample(password);
        for (const char* encoding : {"DER", "BER"}) {
            fx::TempDir dir;
            fx::writeFile(dir.path() / "out.p12", original.getEncoded(encoding));
            std::string out;
            // Needs the openssl tool on the search path. With -noenc the keys are printed
            // unencrypted, which is why the plain PEM header is expected in the output.
            const int rc = fx::run("openssl pkcs12 -info -noenc -in " + (dir.path() / "out.p12").string() +
                                       " -passin pass:" + password,
                                   &out);
            ASSERT_EQ(rc, 0) << encoding << ": " << out;
            // The source files used triple DES, so these lines describe the writer's own choice
            // for the MAC and the encryption.
            EXPECT_THAT(out, HasSubstr("MAC: sha256, Iteration 2048"));
            EXPECT_THAT(out, HasSubstr("PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256"));
            EXPECT_THAT(out, HasSubstr("friendlyName: first"));
            EXPECT_THAT(out, HasSubstr("friendlyName: second"));
            EXPECT_THAT(out, HasSubstr("BEGIN PRIVATE KEY"));
            // The tool must exit with 1 for a wrong password, also when the file was written with
            // the empty one.
            EXPECT_EQ(fx::run("openssl pkcs12 -info -noenc -in " + (dir.path() / "out.p12").string() +
                              " -passin pass:wrong"),
                      1);
        }
    }
}

}  // namespace
}  // namespace mervane::provider::pkcs12
