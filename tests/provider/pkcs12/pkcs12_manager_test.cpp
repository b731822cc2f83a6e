/*
 * Checks how a password-protected PKCS#12 file becomes an import result, and how the pattern that
 * recognises ZK numbers can be replaced at run time. The import tests build a file in memory, hand
 * it to getPkcs12DTO with a password, a validator and usually a logger, then compare the key and
 * certificate pairs, the leftover certificates, the ZK number and the warnings. The fixture's
 * logger collects warnings in a vector, so a test that checks them after several imports has to
 * clear it in between. The validator tests use no files: they install patterns and question
 * isZkNo, at the end from several threads at once.
 */
#include "provider/pkcs12/pkcs12_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/control/logger.hpp"
#include "test_material.hpp"

namespace mervane::provider::pkcs12 {
namespace {

namespace fx = mervane::testing::pkcs12;
using build::Scheme;
using testmaterial::Material;

const std::string kPassword = "import";

class Pkcs12Import : public ::testing::Test {
protected:
    // Keeps the warnings written to the file log as "category: text".
    class WarningLog : public common::control::Logger {
    public:
        // Only a reference is kept, so the vector has to outlive the logger; the fixture declares
        // the vector first, which gives that order.
        explicit WarningLog(std::vector<std::string>& warnings) : warnings_(warnings) {}
        void logEnteringToFile(std::string_view, std::string_view) override {}
        void logExitingToFile(std::string_view, std::string_view) override {}
        // Level checks let everything through, so the one filter for warnings is in writeFileOnly.
        bool isLoggable(std::string_view, common::control::Level) const override { return true; }
        std::string getConfigLoggingLevel() const override { return "INFO"; }
        void setConfigLoggingLevel(std::string) override {}

    protected:
        // Messages sent here leave no trace; a warning must come through writeFileOnly for a test
        // to see it.
        void write(const common::control::LogCall&) override {}
        void writeFileOnly(const common::control::LogCall& call) override {
            if (call.level == common::control::Level::WARNING) {
                warnings_.push_back(std::string(call.className) + ": " + std::string(call.message));
            }
        }
        // The key itself serves as the text, so a message looked up by its key would be recorded
        // as that key.
        std::string englishMessage(std::string_view key, const std::vector<std::string>&) override {
            return std::string(key);
        }

    private:
        std::vector<std::string>& warnings_;
    };

    // Puts the name before the id. With both absent the list is empty, whereas a caller can pass
    // std::nullopt to certBag to give no list at all.
    static std::vector<Bytes> attrs(std::optional<std::string> name, std::optional<Bytes> id) {
        std::vector<Bytes> out;
        if (name) out.push_back(build::friendlyName(*name));
        if (id) out.push_back(build::localKeyId(*id));
        return out;
    }
    // The certificates share one encrypted safe, while the keys go into a plain data safe because
    // key() has already encrypted each of them. Encryption and MAC use the same password, so a
    // single one opens the file.
    Bytes file(const std::vector<Bytes>& certBags, const std::vector<Bytes>& keyBags) {
        return build::pfx(
            {build::encryptedSafe(certBags, kPassword, Scheme::Aes256Sha256), build::dataSafe(keyBags)},
            {true, kPassword});
    }
    // The id is not optional here: the reader refuses a shrouded key bag without a localKeyId, and
    // the import finds the key's certificate by it.
    Bytes key(const Bytes& pkcs8, std::optional<std::string> name, Bytes id) {
        return build::shroudedKeyBag(pkcs8, kPassword, Scheme::Aes256Sha256,
                                     attrs(std::move(name), std::move(id)));
    }

    Material m;
    std::vector<std::string> warnings;
    WarningLog log{warnings};
    ZkNoValidator zkNumbers;
};

// Id 1 ties the key to the leaf certificate. The CA certificate has no id, matches no key and ends
// up among the remaining ones. Key and leaf carry the same name, which counts as one consistent ZK
// number and gives no warning.
TEST_F(Pkcs12Import, PairsKeyWithCertificateAndKeepsTheRest) {
    const Bytes f = file(
        {build::certBag(m.leafDer, attrs("1234567890", Bytes{1})), build::certBag(m.caDer, std::nullopt)},
        {key(m.keyDer, "1234567890", {1})});
    const PKCS12DTO dto = pkcs12_contents::getPkcs12DTO(ByteView(f), kPassword, zkNumbers, &log);
    EXPECT_EQ(dto.zkNo, "1234567890");
    ASSERT_EQ(dto.privateKeysWithCertificates.size(), 1u);
    EXPECT_EQ(dto.privateKeysWithCertificates[0].first->encoded(), m.keyDer);
    EXPECT_EQ(dto.privateKeysWithCertificates[0].second->getEncoded(), m.leafDer);
    ASSERT_EQ(dto.remainingCertificates.size(), 1u);
    EXPECT_EQ(dto.remainingCertificates[0]->getEncoded(), m.caDer);
    EXPECT_TRUE(warnings.empty());
}

// Here the ids that link key and certificate are not set by the test. The leading A is allowed by
// the validator's initial pattern and stays in the result.
TEST_F(Pkcs12Import, OpenSslFileWithZkNumberName) {
    fx::P12Options options;
    options.name = "A1234567890";
    const Bytes f = fx::opensslPkcs12(kPassword.c_str(), m.key.get(), m.leaf.get(), {m.ca.get()}, options);
    const PKCS12DTO dto = pkcs12_contents::getPkcs12DTO(ByteView(f), kPassword, zkNumbers, &log);
    EXPECT_EQ(dto.zkNo, "A1234567890");
    EXPECT_EQ(dto.privateKeysWithCertificates.size(), 1u);
    EXPECT_EQ(dto.remainingCertificates.size(), 1u);
}

TEST_F(Pkcs12Import, ZkNumberFromFriendlyNames) {
    struct Case {
        std::optional<std::string> keyName;
        std::optional<std::string> caName;
        std::optional<std::string> zkNo;
        // A null pointer means that no warning may be logged.
        const char* warning;
    };
    // The leaf has no name, so the key and CA names decide. "my key" fails the pattern and is
    // ignored beside A1234567890; two equal numbers agree; 1234567890 and 1234567891 conflict and
    // give no number. In the last two rows no name passes: either none is present, or the a is
    // lower case and the other name has eleven digits.
    const Case cases[] = {
        {"A1234567890", "my key", "A1234567890", nullptr},
        {"1234567890", "1234567890", "1234567890", nullptr},
        {"1234567890", "1234567891", std::nullopt,
         "PKCS12Manager: The friendly name does not contain consistent ZK numbers."},
        {std::nullopt, std::nullopt, std::nullopt,
         "PKCS12Manager: The friendly name does not pass regular expression check."},
        {"a1234567890", "12345678901", std::nullopt,
         "PKCS12Manager: The friendly name does not pass regular expression check."},
    };
    for (const Case& c : cases) {
        warnings.clear();
        const Bytes f = file({build::certBag(m.leafDer, attrs(std::nullopt, Bytes{1})),
                              build::certBag(m.caDer, attrs(c.caName, std::nullopt))},
                             {key(m.keyDer, c.keyName, {1})});
        const PKCS12DTO dto = pkcs12_contents::getPkcs12DTO(ByteView(f), kPassword, zkNumbers, &log);
        EXPECT_EQ(dto.zkNo, c.zkNo) << c.keyName.value_or("-");
        // Comparing the whole vector also catches a second warning from the same import.
        if (c.warning != nullptr)
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(warnings.empty());
    }
}

// Pairs follow the order in the file, not the ids: the entries with id 2 are stored first, so
// their certificate is at index 0 and the one with id 1 at index 1.
TEST_F(Pkcs12Import, TwoKeysInFileOrderAndCertificatesOnly) {
    fx::Key key2 = fx::generateEcKey();
    fx::Cert leaf2 = fx::makeCertificate("Two", key2.get(), m.ca.get(), m.caKey.get(), false, 4);
    const Bytes f = file({build::certBag(fx::der(leaf2.get()), attrs(std::nullopt, Bytes{2})),
                          build::certBag(m.leafDer, attrs(std::nullopt, Bytes{1}))},
                         {key(fx::pkcs8(key2.get()), "b", {2}), key(m.keyDer, "a", {1})});
    const PKCS12DTO dto = pkcs12_contents::getPkcs12DTO(ByteView(f), kPassword, zkNumbers, &log);
    ASSERT_EQ(dto.privateKeysWithCertificates.size(), 2u);
    EXPECT_EQ(dto.privateKeysWithCertificates[0].second->getEncoded(), fx::der(leaf2.get()));
    EXPECT_EQ(dto.privateKeysWithCertificates[1].second->getEncoded(), m.leafDer);
    EXPECT_TRUE(dto.remainingCertificates.empty());

    // A file without key bags is accepted and yields remaining certificates only. Its bytes are a
    // temporary that lives until the end of this statement, which covers the call.
    const PKCS12DTO certsOnly = pkcs12_contents::getPkcs12DTO(
        ByteView(file({build::certBag(m.leafDer, std::nullopt), build::certBag(m.caDer, std::nullopt)}, {})),
        kPassword, zkNumbers);
    EXPECT_TRUE(certsOnly.privateKeysWithCertificates.empty());
    EXPECT_EQ(certsOnly.remainingCertificates.size(), 2u);
}

// The key has id 7 and the certificate id 1, so the lookup finds nothing. The import throws
// instead of dropping the key and listing the leaf as remaining.
TEST_F(Pkcs12Import, KeyWithoutItsCertificateFailsTheWholeImport) {
    const Bytes f =
        file({build::certBag(m.leafDer, attrs(std::nullopt, Bytes{1}))}, {key(m.keyDer, "k", {7})});
    try {
        pkcs12_contents::getPkcs12DTO(ByteView(f), kPassword, zkNumbers, &log);
        FAIL();
    } catch (const crypto::KeyStoreException& e) {
        EXPECT_STREQ(e.what(), "Found 0 certificate entries, expected 1");
    }
    // An attribute certificate under the matching id cannot be the partner of a key either, and
    // this is reported with a different exception type.
    const auto ac = testmaterial::makeAttributeCertificate();
    const Bytes withAc =
        file({build::certBag(ac.der, attrs(std::nullopt, Bytes{1}))}, {key(m.keyDer, "k", {1})});
    EXPECT_THROW(pkcs12_contents::getPkcs12DTO(ByteView(withAc), kPassword, zkNumbers),
                 crypto::ArgumentError);
    // The same mismatched file under a wrong password gives an IOFailure, because the file has to
    // be opened before any pairing starts.
    EXPECT_THROW(pkcs12_contents::getPkcs12DTO(ByteView(f), std::string("wrong"), zkNumbers),
                 crypto::IOFailure);
}

TEST(ZkNoValidator, WholeTextMatchesThePatternInstalled) {
    struct Case {
        const char* text;
        bool beforeInstall;  // "^A?\d{10}$"
        bool ofTheSetting;   // "^\d{10}$", the built-in value of zk.no.regexp
    };
    // The line feed row matters because $ in Perl-style patterns can also match just before a
    // final line feed. The last digit row shows that \d accepts ASCII digits only.
    const std::vector<Case> cases = {
        {"1234567890", true, true},
        {"A1234567890", true, false},
        {"a1234567890", false, false},
        {"123456789", false, false},
        {"12345678901", false, false},
        {"1234567890 ", false, false},
        {"1234567890\n", false, false},
        {"AA123456789", false, false},
        {"", false, false},
        {"A", false, false},
        {"12345 6789", false, false},
        {"١٢٣٤٥٦٧٨٩٠", false, false},
    };
    ZkNoValidator zkNumbers;
    EXPECT_EQ(zkNumbers.pattern(), "^A?\\d{10}$");
    for (const auto& c : cases) EXPECT_EQ(zkNumbers.isZkNo(c.text), c.beforeInstall) << c.text;
    zkNumbers.install("^\\d{10}$");
    for (const auto& c : cases) EXPECT_EQ(zkNumbers.isZkNo(c.text), c.ofTheSetting) << c.text;
    EXPECT_FALSE(zkNumbers.isZkNo(std::nullopt));

    // Whole text, also for a pattern without anchors.
    zkNumbers.install("\\d{3}");
    EXPECT_TRUE(zkNumbers.isZkNo("123"));
    EXPECT_FALSE(zkNumbers.isZkNo("x123"));
    EXPECT_FALSE(zkNumbers.isZkNo("1234"));
}

TEST(ZkNoValidator, AnEmptyOrBrokenPatternKeepsTheOneHeld) {
    ZkNoValidator zkNumbers;
    // The empty pattern is ignored without an exception. Had it been taken, the text below would
    // fail, since it is not empty and the whole text has to match.
    zkNumbers.install("");
    EXPECT_TRUE(zkNumbers.isZkNo("A1234567890"));
    try {
        // The parenthesis is never closed, so the pattern is invalid. The exception has to quote
        // it, and the earlier pattern must still be in force afterwards.
        zkNumbers.install("^(\\d{10}$");
        ADD_FAILURE() << "a broken pattern was installed";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("^(\\d{10}$"), std::string::npos) << e.what();
    }
    EXPECT_EQ(zkNumbers.pattern(), "^A?\\d{10}$");
    EXPECT_TRUE(zkNumbers.isZkNo("A1234567890"));
}

TEST(ZkNoValidator, ARunawayMatchIsNoZkNumber) {
    // Nested repetition over a long non-matching text: the match limit ends it.
    ZkNoValidator zkNumbers;
    // A run of n letters can be split among the nested repetitions in 2^(n-1) ways, so a
    // backtracking matcher that meets the final b would not finish for n = 5000. Reaching the
    // limit has to come back as false, not as an exception.
    zkNumbers.install("^(a+)+$");
    EXPECT_TRUE(zkNumbers.isZkNo(std::string(30, 'a')));
    EXPECT_FALSE(zkNumbers.isZkNo(std::string(5000, 'a') + "b"));
}

TEST(ZkNoValidator, ASwapWhileOthersTestIsSeenWholeOrNotAtAll) {
    ZkNoValidator zkNumbers;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                // Ten digits pass under either pattern; "A" and ten digits only under the first.
                if (!zkNumbers.isZkNo("1234567890")) ++wrong;
                const std::string pattern = zkNumbers.pattern();
                // A half-finished swap would show here as a text equal to neither pattern.
                if (pattern != "^A?\\d{10}$" && pattern != "^\\d{10}$") ++wrong;
            }
        });
    }
    // Even rounds install the stricter pattern and odd rounds the initial one, so the last round,
    // 199, leaves the initial one in place.
    for (int i = 0; i < 200; ++i) zkNumbers.install(i % 2 ? "^A?\\d{10}$" : "^\\d{10}$");
    // The readers loop until this is set, so joining them first would wait forever.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace mervane::provider::pkcs12
