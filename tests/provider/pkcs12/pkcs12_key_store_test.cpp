/*
 * Tests the PKCS#12 key store from its alias table up to the server functions built on it. Entries
 * are first handled in memory, then loaded from files made by OpenSSL or by the hand-built
 * layouts, then stored and loaded again. The store() and load() helpers join these stages by
 * turning a key store into bytes and back. The storing and server tests also run the openssl
 * command, which must be installed, to confirm that another program opens the files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <sstream>

#include "common/control/hex.hpp"
#include "provider/pkcs12/pkcs12_key_store_pbes2.hpp"
#include "provider/pkcs12/server_key_store.hpp"
#include "test_material.hpp"

namespace mervane::provider::pkcs12 {
namespace {

namespace fx = mervane::testing::pkcs12;
namespace asn1 = crypto::asn1;
using build::Scheme;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testmaterial::failureOf;
using testmaterial::Material;

// With der set the file has definite lengths throughout its outer layer; without it, the outer
// SEQUENCE uses the indefinite form.
Bytes store(PKCS12KeyStorePBES2& ks, const std::string& password, bool der = true) {
    std::ostringstream out;
    ks.doStore(out, password, der);
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

// A failure in engineLoad() passes through to the caller, which is how the tests below read the
// error messages.
std::unique_ptr<PKCS12KeyStorePBES2> load(const Bytes& file, const std::optional<std::string>& password) {
    auto ks = createKeyStore("P12");
    ks->engineLoad(ByteView(file), password);
    return ks;
}

TEST(IgnoresCaseHashtable, KeepsTheLastSpelling) {
    IgnoresCaseHashtable<int> table;
    EXPECT_FALSE(table.put("Server", 1));
    EXPECT_EQ(table.get("SERVER"), 1);
    EXPECT_EQ(table.keys(), std::vector<std::string>{"Server"});
    // Lookup ignores case, but put() reports a previous value just for the identical spelling.
    // "SERVER" still displaces "Server", so one key remains.
    EXPECT_FALSE(table.put("SERVER", 2));  // previous value under that exact spelling: none
    EXPECT_EQ(table.keys(), std::vector<std::string>{"SERVER"});
    // Now the spelling is identical, so the replaced value 2 comes back.
    EXPECT_EQ(table.put("SERVER", 3), 2);
    EXPECT_EQ(table.get("server"), 3);
    EXPECT_EQ(table.remove("sErVeR"), 3);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.remove("server"));
    // Folding touches ASCII letters alone: C becomes c, while Ä keeps its bytes. Aliases that
    // differ in the case of such a letter are therefore separate entries.
    EXPECT_EQ(IgnoresCaseHashtable<int>::fold("ÄbC"), "Äbc");
}

TEST(KeyStoreFactory, TypeNames) {
    EXPECT_NE(createKeyStore("P12"), nullptr);
    EXPECT_NE(createKeyStore("QuenfarP12"), nullptr);
    // An unknown type gives null instead of an exception, so callers have to check the result.
    EXPECT_EQ(createKeyStore("PKCS12"), nullptr);
}

// The members below are initialised in order, and the certificates and the key are parsed from m,
// so m must stay first.
class KeyStoreEntries : public ::testing::Test {
protected:
    Material m;
    CertificateRef leaf = CertificateObject::parseX509(m.leafDer);
    CertificateRef ca = CertificateObject::parseX509(m.caDer);
    PrivateKeyRef key = PrivateKeyObject::fromPkcs8(m.keyDer);
    PKCS12KeyStorePBES2 ks;
};

TEST_F(KeyStoreEntries, KeyEntriesAreCaseInsensitive) {
    ks.engineSetKeyEntry("Server", key, std::nullopt, std::vector<CertificateRef>{leaf, ca});
    EXPECT_TRUE(ks.engineIsKeyEntry("SERVER"));
    EXPECT_TRUE(ks.engineContainsAlias("server"));
    // An alias with a key does not count as a certificate entry, even though it has a certificate.
    EXPECT_FALSE(ks.engineIsCertificateEntry("Server"));
    EXPECT_EQ(ks.engineAliases(), std::vector<std::string>{"Server"});
    EXPECT_EQ(ks.engineGetKey(std::string("SERVER"), std::nullopt), key);
    EXPECT_EQ(ks.engineGetCertificate(std::string("server")), leaf);
    const auto chain = ks.engineGetCertificateChain(std::string("Server"));
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ((*chain)[1], ca);
    // The reverse lookup gives the alias as it was spelled when set, not a folded form.
    EXPECT_EQ(ks.engineGetCertificateAlias(*leaf), "Server");

    // Setting the alias again in another spelling replaces the entry: the size stays 1, the listed
    // name changes, and the shorter chain takes over.
    ks.engineSetKeyEntry("SERVER", key, std::nullopt, std::vector<CertificateRef>{leaf});
    EXPECT_EQ(ks.engineAliases(), std::vector<std::string>{"SERVER"});
    EXPECT_EQ(ks.engineSize(), 1u);
    ks.engineDeleteEntry("server");
    EXPECT_EQ(ks.engineSize(), 0u);
    // The second argument is the time to report for an alias that exists; for a missing one there
    // is no date at all.
    EXPECT_FALSE(ks.engineGetCreationDate(std::string("server"), std::chrono::system_clock::now()));
}

TEST_F(KeyStoreEntries, EntryErrors) {
    ks.engineSetKeyEntry("k", key, std::nullopt, std::vector<CertificateRef>{leaf});
    // "K" collides with the key entry "k", because entry kinds share one set of names regardless
    // of case. The message repeats the spelling that was asked for.
    EXPECT_EQ(failureOf<crypto::KeyStoreException>([&] { ks.engineSetCertificateEntry("K", ca); }),
              "There is a key entry with the name K.");
    EXPECT_EQ(failureOf<crypto::KeyStoreException>([&] {
                  ks.engineSetKeyEntry("x", nullptr, std::nullopt, std::vector<CertificateRef>{leaf});
              }),
              "PKCS12 does not support non-PrivateKeys");
    // A missing chain and an empty one are refused alike, as a private key needs at least its own
    // certificate.
    EXPECT_EQ(failureOf<crypto::KeyStoreException>(
                  [&] { ks.engineSetKeyEntry("x", key, std::nullopt, std::nullopt); }),
              "no certificate chain for private key");
    EXPECT_EQ(failureOf<crypto::KeyStoreException>(
                  [&] { ks.engineSetKeyEntry("x", key, std::nullopt, std::vector<CertificateRef>{}); }),
              "no certificate chain for private key");
    // None of the refused calls may leave a partial entry behind.
    EXPECT_FALSE(ks.engineContainsAlias("x"));
    EXPECT_EQ(failureOf<crypto::ArgumentError>([&] { ks.engineGetKey(std::nullopt, std::nullopt); }),
              "null alias passed to getKey.");
    EXPECT_EQ(failureOf<crypto::ArgumentError>([&] { ks.engineGetCertificate(std::nullopt); }),
              "null alias passed to getCertificate.");
    EXPECT_EQ(failureOf<crypto::ArgumentError>([&] { ks.engineGetCertificateChain(std::nullopt); }),
              "null alias passed to getCertificateChain.");
    // Any fixed instant will do. The store returns the time it is given for an alias that exists,
    // as the check on "K" shows, and keeps no date of its own.
    const auto asked = std::chrono::system_clock::time_point(std::chrono::seconds(1797847200));
    EXPECT_EQ(failureOf<crypto::AbsentValueError>([&] { ks.engineGetCreationDate(std::nullopt, asked); }),
              "alias == null");
    EXPECT_EQ(ks.engineGetCreationDate(std::string("K"), asked), asked);
    EXPECT_EQ(failureOf<crypto::ArgumentError>([&] { ks.engineStore(nullptr); }),
              "'param' arg cannot be null");
    // A parameter object without a password is a different error from a null parameter: the first
    // lacks a value, the second is a bad argument.
    LoadStoreParameter parameter;
    EXPECT_EQ(failureOf<crypto::AbsentValueError>([&] { ks.engineStore(&parameter); }),
              "No password supplied for PKCS#12 KeyStore.");
    std::ostringstream out;
    EXPECT_EQ(failureOf<crypto::AbsentValueError>([&] { ks.engineStore(out, std::nullopt); }),
              "No password supplied for PKCS#12 KeyStore.");
}

TEST_F(KeyStoreEntries, ChainsFollowKeyIdentifiersAndStopAtLoops) {
    // The test CA issues the intermediate, which issues the end certificate, so the expected chain
    // has three links.
    fx::Key midKey = fx::generateEcKey();
    fx::Cert mid = fx::makeCertificate("Intermediate", midKey.get(), m.ca.get(), m.caKey.get(), true, 5);
    fx::Key endKey = fx::generateEcKey();
    fx::Cert end = fx::makeCertificate("End", endKey.get(), mid.get(), midKey.get(), false, 6);
    const CertificateRef midRef = CertificateObject::parseX509(fx::der(mid.get()));
    const CertificateRef endRef = CertificateObject::parseX509(fx::der(end.get()));
    // Chain members given in scrambled order; the walk orders them.
    ks.engineSetKeyEntry("end", PrivateKeyObject::fromPkcs8(fx::pkcs8(endKey.get())), std::nullopt,
                         std::vector<CertificateRef>{endRef, ca, midRef});
    const auto chain = ks.engineGetCertificateChain(std::string("end"));
    ASSERT_TRUE(chain);
    // The certificates went in as end, CA, intermediate and must come out as end, intermediate,
    // CA. The order given by the caller has no effect on the walk.
    ASSERT_EQ(chain->size(), 3u);
    EXPECT_EQ((*chain)[0], endRef);
    EXPECT_EQ((*chain)[1], midRef);
    EXPECT_EQ((*chain)[2], ca);
    // An unknown alias gives no chain at all, which is not the same as an empty chain.
    EXPECT_FALSE(ks.engineGetCertificateChain(std::string("unknown")));

    // Two certificates that name each other's key as issuer.
    fx::Key aKey = fx::generateEcKey();
    fx::Key bKey = fx::generateEcKey();
    // a0 exists just to issue b. The later certificate a has the same name and key as a0 but is
    // issued by b, so following issuers leads from a to b and back to a. a0 itself is never put in
    // the store.
    fx::Cert a0 = fx::makeCertificate("A", aKey.get(), nullptr, nullptr, true, 10);
    fx::Cert b = fx::makeCertificate("B", bKey.get(), a0.get(), aKey.get(), true, 11);
    fx::Cert a = fx::makeCertificate("A", aKey.get(), b.get(), bKey.get(), true, 12);
    PKCS12KeyStorePBES2 loop;
    const CertificateRef aRef = CertificateObject::parseX509(fx::der(a.get()));
    const CertificateRef bRef = CertificateObject::parseX509(fx::der(b.get()));
    loop.engineSetKeyEntry("a", PrivateKeyObject::fromPkcs8(fx::pkcs8(aKey.get())), std::nullopt,
                           std::vector<CertificateRef>{aRef, bRef});
    const auto loopChain = loop.engineGetCertificateChain(std::string("a"));
    ASSERT_TRUE(loopChain);
    // The walk has to stop at a certificate it has already taken; otherwise this lookup would
    // never end.
    EXPECT_EQ(loopChain->size(), 2u);
}

// ---- loading ---------------------------------------------------------------------------------------

TEST(KeyStoreLoading, OpenSslFilesUnderEveryScheme) {
    Material m;
    // As in OpenSSL's PKCS12_create, 0 leaves the choice of algorithm to OpenSSL, so that round
    // follows the installed library's default.
    for (int pbe : {0, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC}) {
        fx::P12Options options;
        options.name = "Server";
        // RC2 with 40 bits is used for certificates alone; the key keeps triple DES in that round,
        // the pairing that older producers commonly write.
        options.keyPbe =
            pbe == NID_pbe_WithSHA1And40BitRC2_CBC ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : pbe;
        options.certPbe = pbe;
        auto ks = load(fx::opensslPkcs12("pw", m.key.get(), m.leaf.get(), {m.ca.get()}, options), "pw");
        EXPECT_THAT(ks->engineAliases(), UnorderedElementsAre("Server")) << pbe;
        EXPECT_TRUE(ks->engineIsKeyEntry("server"));
        // The password passed here has no effect, since keys are decrypted while loading. The key
        // must come back byte for byte as it was exported.
        EXPECT_EQ(ks->engineGetKey(std::string("Server"), std::string("ignored"))->encoded(), m.keyDer);
        EXPECT_EQ(ks->engineGetCertificate(std::string("Server"))->getEncoded(), m.leafDer);
        const auto chain = ks->engineGetCertificateChain(std::string("Server"));
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->size(), 2u);
        EXPECT_EQ((*chain)[1]->getEncoded(), m.caDer);
    }
}

TEST(KeyStoreLoading, PasswordsAndMac) {
    Material m;
    fx::P12Options options;
    options.name = "k";
    // This scheme derives its keys from the PKCS#12 form of the password, where an empty one can
    // be no bytes or two zero bytes. The load has to succeed with whichever form OpenSSL used.
    options.keyPbe = options.certPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    const Bytes emptyPassword = fx::opensslPkcs12("", m.key.get(), m.leaf.get(), {}, options);
    EXPECT_TRUE(load(emptyPassword, "")->engineIsKeyEntry("k"));
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] { load(emptyPassword, "x"); }),
              "PKCS12 key store mac invalid - wrong password or corrupted file.");
    // No password is not the same as an empty one: "" opens this file, while nullopt is refused.
    EXPECT_EQ(failureOf<crypto::AbsentValueError>([&] { load(emptyPassword, std::nullopt); }),
              "No password supplied for PKCS#12 KeyStore.");
    // These bytes are a well-formed INTEGER, so the input decodes but is not the SEQUENCE a
    // PKCS#12 file starts with.
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] {
                  load(Bytes{0x02, 0x01, 0x00}, "x");
              }),
              "stream does not represent a PKCS12 key store");

    // In OpenSSL a count of -1 leaves the MAC out. A wrong password is then noticed during
    // decryption, so the message differs from the MAC error above.
    options.macIterations = -1;
    const Bytes noMac = fx::opensslPkcs12("right", m.key.get(), m.leaf.get(), {}, options);
    EXPECT_TRUE(load(noMac, "right")->engineIsKeyEntry("k"));
    // Just the start is compared, because the rest comes from the underlying decryption failure.
    EXPECT_THAT(failureOf<crypto::IOFailure>([&] { load(noMac, "wrong"); }),
                StartsWith("exception decrypting data - "));

    auto untouched = createKeyStore("P12");
    // Loading without a stream sets up an empty store, and in that case no password is needed
    // either.
    untouched->engineLoad(std::nullopt, std::nullopt);
    EXPECT_EQ(untouched->engineSize(), 0u);
}

// Loads files assembled by the builders. Every key bag from shrouded() holds the same key under
// the same password and scheme, so the tests differ in the attributes and in how the bags are
// arranged.
class KeyStoreLayouts : public ::testing::Test {
protected:
    Material m;
    const std::string pw = "pw";
    Bytes shrouded(const std::optional<std::vector<Bytes>>& attributes) {
        return build::shroudedKeyBag(m.keyDer, pw, Scheme::Aes256Sha256, attributes);
    }
};

TEST_F(KeyStoreLayouts, KeyWithNameAndIdIsFoundThroughLocalIds) {
    // A local key id is turned into lower-case hex to serve as a name: C0 FF EE becomes "c0ffee".
    const Bytes id{0xC0, 0xFF, 0xEE};
    // The certificate comes before its key and has no name of its own. The shared local key id is
    // the link between them, whichever safe is read first.
    const Bytes file = build::pfx(
        {build::encryptedSafe({build::certBag(m.leafDer, std::vector<Bytes>{build::localKeyId(id)})}, pw,
                              Scheme::Aes256Sha256),
         build::dataSafe(
             {shrouded(std::vector<Bytes>{build::friendlyName("Named"), build::localKeyId(id)})})},
        {true, pw});
    auto ks = load(file, pw);
    EXPECT_EQ(ks->engineGetCertificate(std::string("Named"))->getEncoded(), m.leafDer);
    EXPECT_EQ(ks->engineGetCertificate(std::string("NAMED")), nullptr);  // localIds match exact case only
    EXPECT_EQ(ks->engineGetCertificate(std::string("c0ffee"))->getEncoded(), m.leafDer);
    // The certificate bag has no friendly name, so its alias is the hex id and not the key's name
    // "Named".
    EXPECT_EQ(ks->engineGetCertificateAlias(*CertificateObject::parseX509(m.leafDer)), "c0ffee");
}

TEST_F(KeyStoreLayouts, UnmarkedKeyTakesTheFirstCertificatesKeyIdentifier) {
    // The key bag has neither name nor id. Its alias has to come from a certificate in the file,
    // and two are present so that taking the wrong one would show.
    const Bytes file =
        build::pfx({build::dataSafe({shrouded(std::nullopt),
                                     build::certBag(m.leafDer, std::vector<Bytes>{build::friendlyName("x")}),
                                     build::certBag(m.caDer, std::nullopt)})},
                   {true, pw});
    auto ks = load(file, pw);
    // The expected alias is computed from the leaf's public key, the same leaf whose certificate
    // is looked up below.
    const std::string t = common::control::hex::lowerHex(
        createSubjectKeyId(CertificateObject::parseX509(m.leafDer)->publicKeyInfo()));
    EXPECT_THAT(ks->engineAliases(), UnorderedElementsAre(t));
    EXPECT_EQ(ks->engineGetKey(t, std::nullopt)->encoded(), m.keyDer);
    EXPECT_EQ(ks->engineGetCertificate(t)->getEncoded(), m.leafDer);
    // The leaf now belongs to the key entry under its identifier, so its friendly name "x" does
    // not become a second alias.
    EXPECT_FALSE(ks->engineContainsAlias("x"));
}

TEST_F(KeyStoreLayouts, NullAttrUnknownLocalIdAndSkippedBags) {
    const auto ac = testmaterial::makeAttributeCertificate();
    // The first key has a friendlyName attribute with no value and loads under the fixed alias
    // "nullAttr". The third has a localKeyId with no value, which must not stop the load because
    // it still has a name. The last bag is of an unhandled type and is skipped.
    const Bytes file = build::pfx(
        {build::dataSafe({shrouded(
             std::vector<Bytes>{build::attribute(oids::friendlyName, {}), build::localKeyId({1})})}),
         build::encryptedSafe(
             {shrouded(std::vector<Bytes>{build::friendlyName("enc")}), build::certBag(ac.der, std::nullopt),
              build::plainKeyBag(m.keyDer, std::vector<Bytes>{build::friendlyName("plain"),
                                                              build::attribute(oids::localKeyId, {})}),
              build::bag("1.2.840.113549.1.12.10.1.5", asn1::encodeNull(), std::nullopt)},
             pw, Scheme::TripleDesPbes2)},
        {true, pw});
    ::testing::internal::CaptureStdout();
    auto ks = load(file, pw);
    // The notice about a skipped bag goes to standard output, so the capture has to surround the
    // load.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(ks->engineAliases(), UnorderedElementsAre("nullAttr", "enc", "plain"));
    EXPECT_THAT(out, HasSubstr("extra in encryptedData 1.2.840.113549.1.12.10.1.5\n"));
    // A certificate safe made only of an attribute certificate gives no certificate.
    EXPECT_EQ(ks->engineGetCertificate(std::string("enc")), nullptr);

    // The key has no attributes, and no certificate in the file could lend it an identifier. The
    // load fails instead of accepting a key without an alias.
    const Bytes bare =
        build::pfx({build::encryptedSafe({shrouded(std::nullopt)}, pw, Scheme::TripleDesPbes2)}, {true, pw});
    EXPECT_THROW(load(bare, pw), crypto::IOFailure);
    // An empty SEQUENCE is valid DER but no certificate, so the failure comes from parsing the
    // content and not from the type.
    const Bytes badCert =
        build::pfx({build::dataSafe({build::certBag(Bytes{0x30, 0x00}, std::nullopt)})}, {true, pw});
    EXPECT_THROW(load(badCert, pw), std::exception);
    // The certificate itself is good here; the type OID alone causes the refusal, and the message
    // repeats it.
    const Bytes otherType = build::pfx(
        {build::dataSafe({build::certBag(m.leafDer, std::nullopt, "1.2.840.113549.1.9.22.2")})}, {true, pw});
    EXPECT_EQ(failureOf<crypto::RuntimeFailure>([&] { load(otherType, pw); }),
              "Unsupported certificate type: 1.2.840.113549.1.9.22.2");
    // The safe holds no bags, so the unknown identifier is the one thing that can fail.
    const Bytes unknown = build::pfx({build::encryptedSafe({}, pw, Scheme::Unknown)}, {true, pw});
    EXPECT_EQ(failureOf<crypto::IOFailure>([&] { load(unknown, pw); }), "unknown PBE algorithm: 1.2.3.4");
}

TEST_F(KeyStoreLayouts, KeyStoreHonoursThePrfOfAes256Files) {
    // Key bag and certificate safe both state HMAC-SHA1 as the PRF beside AES-256. A reader that
    // assumed SHA-256 would derive other keys. The MAC would still verify, as it does not depend
    // on the PRF, and decryption would fail.
    const Bytes file = build::pfx(
        {build::dataSafe(
             {build::shroudedKeyBag(m.keyDer, pw, Scheme::Aes256Sha1,
                                    std::vector<Bytes>{build::friendlyName("k"), build::localKeyId({1})})}),
         build::encryptedSafe({build::certBag(m.leafDer, std::vector<Bytes>{build::localKeyId({1})})}, pw,
                              Scheme::Aes256Sha1)},
        {true, pw});
    auto ks = load(file, pw);
    EXPECT_EQ(ks->engineGetCertificate(std::string("k"))->getEncoded(), m.leafDer);
}

// ---- storing ---------------------------------------------------------------------------------------

TEST(KeyStoreStoring, RoundTripAndOpenSslInterop) {
    Material m;
    fx::Key otherKey = fx::generateEcKey();
    fx::Cert trusted = fx::makeCertificate("Trusted", otherKey.get(), nullptr, nullptr, true, 20);
    fx::Key unusedKey = fx::generateEcKey();
    fx::Cert unused = fx::makeCertificate("Unused", unusedKey.get(), nullptr, nullptr, true, 21);
    PKCS12KeyStorePBES2 ks;
    const CertificateRef ca = CertificateObject::parseX509(m.caDer);
    ks.engineSetKeyEntry("Server", PrivateKeyObject::fromPkcs8(m.keyDer), std::nullopt,
                         std::vector<CertificateRef>{CertificateObject::parseX509(m.leafDer), ca});
    ks.engineSetCertificateEntry("trusted", CertificateObject::parseX509(fx::der(trusted.get())));
    ks.engineSetCertificateEntry("unused", CertificateObject::parseX509(fx::der(unused.get())));
    // Set and then deleted, so that the checks on the written file can show that nothing of a
    // removed entry is stored.
    ks.engineDeleteEntry("unused");

    for (bool der : {true, false}) {
        const Bytes first = store(ks, "st0re", der);
        const Bytes second = store(ks, "st0re", der);
        // Two stores of the same content must differ, because salts and IVs are drawn anew each
        // time.
        EXPECT_NE(first, second);
        // The second byte is the length of the outer SEQUENCE. 0x80 marks BER's indefinite length,
        // which DER forbids, so it must appear exactly when der is false.
        EXPECT_EQ(first[1] == 0x80, !der);
        auto back = load(first, "st0re");
        EXPECT_THAT(back->engineAliases(), UnorderedElementsAre("Server", "trusted"));
        EXPECT_EQ(back->engineGetKey(std::string("server"), std::nullopt)->encoded(), m.keyDer);
        const auto chain = back->engineGetCertificateChain(std::string("Server"));
        ASSERT_TRUE(chain);
        ASSERT_EQ(chain->size(), 2u);
        EXPECT_EQ((*chain)[1]->getEncoded(), m.caDer);
        EXPECT_TRUE(back->engineIsCertificateEntry("TRUSTED"));
        EXPECT_EQ(failureOf<crypto::IOFailure>([&] { load(first, "other"); }),
                  "PKCS12 key store mac invalid - wrong password or corrupted file.");

        fx::TempDir dir;
        fx::writeFile(dir.path() / "ks.p12", first);
        std::string out;
        // The tool's output is captured for the checks below and printed if the command fails.
        ASSERT_EQ(fx::run("openssl pkcs12 -info -noenc -in " + (dir.path() / "ks.p12").string() +
                              " -passin pass:st0re",
                          &out),
                  0)
            << out;
        // This fixes the algorithms of written files: triple DES under PBES2 with a SHA-256 PRF,
        // and a SHA-256 MAC. A change of defaults in the writer has to be made here as well.
        EXPECT_THAT(out, HasSubstr("PBES2, PBKDF2, DES-EDE3-CBC, Iteration 2048, PRF hmacWithSHA256"));
        EXPECT_THAT(out, HasSubstr("MAC: sha256, Iteration 2048"));
        EXPECT_THAT(out, HasSubstr("friendlyName: Server"));
        EXPECT_THAT(out, HasSubstr("friendlyName: trusted"));
        EXPECT_EQ(out.find("CN = Unused"), std::string::npos);
        EXPECT_EQ(out.find("friendlyName: unused"), std::string::npos);
    }
    // Storing names each key after its alias.
    const Bytes* name =
        ks.engineGetKey(std::string("Server"), std::nullopt)->attributes().get(oids::friendlyName);
    // The attribute is read from ks itself, not from a reloaded copy, so storing has changed the
    // key object that the store holds. It is absent as a null pointer, hence the fatal check
    // before it is read.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(readBmpString(asn1::decode(*name)), "Server");
}

TEST(KeyStoreStoring, EmptyStoreAndCertificateOnlyEntriesWithoutLocalKeyId) {
    PKCS12KeyStorePBES2 empty;
    // A store without entries and with an empty password must still give a complete file whose MAC
    // verifies.
    const Bytes written = store(empty, "");
    EXPECT_EQ(load(written, "")->engineSize(), 0u);

    Material m;
    // The certificate has both a name and a local key id but no key to go with it, so it loads as
    // a trusted entry.
    const Bytes file = build::pfx(
        {build::encryptedSafe(
            {build::certBag(m.caDer, std::vector<Bytes>{build::friendlyName("ca"), build::localKeyId({9})})},
            "pw", Scheme::TripleDesPbes2)},
        {true, "pw"});
    auto ks = load(file, "pw");
    auto back = load(store(*ks, "pw"), "pw");
    EXPECT_TRUE(back->engineIsCertificateEntry("ca"));
    // The id byte 9 would be listed as "09", two hex digits per byte.
    EXPECT_EQ(back->engineGetCertificate(std::string("09")),
              nullptr);  // localKeyId not written for trusted entries
}

// ---- server entry points ----------------------------------------------------------------------------

TEST(ServerKeyStore, SelfSignedStoreLoadsAsServerMaterialAndOpensWithOpenSsl) {
    // 2027-06-01 12:00:00 UTC.
    const auto now = std::chrono::sys_days{std::chrono::year{2027} / 6 / 1} + std::chrono::hours(12);
    // The time is passed in instead of read from the clock, so the validity dates can be checked
    // to the second.
    const Bytes file = createSelfSignedServerKeyStore("changeit", now);
    const ServerKeyMaterial material = loadServerKeyMaterial(ByteView(file), "changeit");
    EXPECT_EQ(material.alias, "mervane");
    ASSERT_TRUE(material.privateKey);
    ASSERT_EQ(material.chain.size(), 1u);
    // From an hour before `now`, for 825 days with both ends counted.
    const auto utc = [](const ASN1_TIME* time) {
        std::tm parts{};
        EXPECT_EQ(ASN1_TIME_to_tm(time, &parts), 1);
        // Certificate times are in UTC, so timegm() is used; mktime() would shift them by the
        // machine's time zone.
        return std::chrono::system_clock::from_time_t(timegm(&parts));
    };
    EXPECT_EQ(utc(X509_get0_notBefore(material.chain[0].get())), now - std::chrono::hours(1));
    // A certificate is still valid in its last second, hence the one taken off. It starts on
    // 2027-06-01 at 11:00:00 and ends on 2029-09-03 at 10:59:59.
    EXPECT_EQ(utc(X509_get0_notAfter(material.chain[0].get())),
              now - std::chrono::hours(1) + std::chrono::days(825) - std::chrono::seconds(1));
    EXPECT_EQ(X509_check_private_key(material.chain[0].get(), material.privateKey.get()), 1);
    // OpenSSL returns 1 for a match, 0 for none and a negative value on error, so the comparison
    // with 1 excludes errors too.
    EXPECT_EQ(X509_check_host(material.chain[0].get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_THROW(loadServerKeyMaterial(ByteView(file), "wrong"), crypto::IOFailure);

    fx::TempDir dir;
    fx::writeFile(dir.path() / "server.p12", file);
    EXPECT_EQ(fx::run("openssl pkcs12 -info -noenc -in " + (dir.path() / "server.p12").string() +
                      " -passin pass:changeit"),
              0);
    // The overload that takes a path must give the same result as the one that takes bytes, and a
    // missing file is reported with the same exception type as a wrong password.
    EXPECT_EQ(loadServerKeyMaterial(dir.path() / "server.p12", "changeit").alias, "mervane");
    EXPECT_THROW(loadServerKeyMaterial(dir.path() / "missing.p12", "changeit"), crypto::IOFailure);
}

TEST(ServerKeyStore, OpenSslExportWithChainAndStoreWithoutKeys) {
    Material m;
    fx::P12Options options;
    options.name = "tls";
    // The export names no algorithms, so this reads whatever P12Options sets by default.
    const ServerKeyMaterial material = loadServerKeyMaterial(
        ByteView(fx::opensslPkcs12("pw", m.key.get(), m.leaf.get(), {m.ca.get()}, options)), "pw");
    EXPECT_EQ(material.alias, "tls");
    ASSERT_EQ(material.chain.size(), 2u);
    // The server's own certificate comes first and its issuer second, the order in which a TLS
    // server sends them.
    EXPECT_EQ(fx::der(material.chain[1].get()), m.caDer);

    // Writes the same key and certificates again under a new password and alias, then reads them
    // back. The alias must keep its capital letter.
    const ServerKeyMaterial rewritten = loadServerKeyMaterial(
        ByteView(writeServerKeyStore(m.key.get(), {m.leaf.get(), m.ca.get()}, "new", "Web")), "new");
    EXPECT_EQ(rewritten.alias, "Web");
    ASSERT_EQ(rewritten.chain.size(), 2u);
    // The key is compared by value, because loading creates a new key object. The result is 1 for
    // equal keys.
    EXPECT_EQ(EVP_PKEY_eq(rewritten.privateKey.get(), m.key.get()), 1);

    PKCS12KeyStorePBES2 certsOnly;
    certsOnly.engineSetCertificateEntry("ca", CertificateObject::parseX509(m.caDer));
    // The file is valid and the password right, but without a private key there is nothing to
    // serve with. That is a key store error, not an input error.
    EXPECT_THROW(loadServerKeyMaterial(ByteView(store(certsOnly, "pw")), "pw"), crypto::KeyStoreException);
}

}  // namespace
}  // namespace mervane::provider::pkcs12
