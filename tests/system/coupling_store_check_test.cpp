/*
 * Damages a real coupling store in a temporary directory and checks the verdict that
 * inspectCouplingStore gives for it. The fixture writes one intact store and keeps its bytes,
 * which the tests alter or put back. Raw changes through read and write hit the encrypted pages,
 * while rewrite and remove go through the engine with the right key, so the file stays readable
 * and just its records are wrong. Several tests also compare the file before and after, because
 * the check must not change what it inspects.
 */
#include "system/coupling_store_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "common/control/base64.hpp"
#include "db/key_value_store.hpp"
#include "system/coupling_store.hpp"
#include "testing/coupling_fixtures.hpp"
#include "testing/db_fixtures.hpp"

namespace mervane::system {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::HasSubstr;

constexpr const char* kSecret = "aB3$dE6&gH9(jK2)mN5*pQ8+sT1-vW4.";
constexpr const char* kHost = "WORKSTATION-17";
// The engine's page size: the first page holds the header and the table of tables.
constexpr std::size_t kPageSize = 1024;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so the bytes are flushed and the file is closed when the statement
// ends, before a check reads it. Truncation lets a shorter image really shrink the file.
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class CouplingStoreCheckTest : public ::testing::Test {
protected:
    CouplingStoreCheckTest()
        : settings({{"program.data.path", dir.path().string() + "/"}, {"datasource.name", "mervaneE"}}) {
        testing::couplingStoreKeys(settings, kSecret, kHost);
        sound = read(store());
    }

    fs::path store() const { return dir.path() / "mervaneECoupling.db"; }
    CouplingStoreVerdict inspect() const { return inspectCouplingStore(store(), kSecret); }
    // Rewrites one record of the sound store.
    void rewrite(std::string_view map, std::string_view key,
                 const std::function<void(std::string&)>& change) {
        // The handle lives only until this function returns, since a store still open here would
        // be reported as Held by the next check. value() throws for a record that is not there, so
        // a mistyped key stops the test instead of adding a record.
        auto kv = db::KeyValueStore::open(store(), kSecret);
        auto records = kv->openMap(map);
        std::string value = records.getText(std::string(key)).value();
        change(value);
        records.put(std::string(key), value);
        kv->commit();
    }
    void remove(std::string_view map, std::string_view key) {
        auto kv = db::KeyValueStore::open(store(), kSecret);
        kv->openMap(map).remove(std::string(key));
        kv->commit();
    }

    // Must stay declared before settings, whose initializer reads dir.path(); members are
    // initialised in declaration order.
    testing::TemporaryDirectory dir;
    testing::FixedSettings settings;
    std::string sound;
};

TEST_F(CouplingStoreCheckTest, StoreAsTheStartMakesItIsSoundAndTheCheckWritesNothing) {
    EXPECT_TRUE(inspect().sound()) << inspect().reason;
    EXPECT_EQ(read(store()), sound);
    EXPECT_FALSE(fs::exists(store().string() + "-wal"));
}

// Each of these opens with the engine; only reading the whole store shows that it is unusable.
TEST_F(CouplingStoreCheckTest, DamageThatOpeningDoesNotShowIsFound) {
    // With more than three pages, half of the file still contains the whole first page, so the cut
    // rows test damage beyond it and not an unreadable header.
    ASSERT_GT(sound.size(), 3 * kPageSize);
    const struct {
        const char* what;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"emptied to zero bytes", [](std::string) { return std::string(); }},
        {"cut after its first page", [](std::string bytes) { return bytes.substr(0, kPageSize); }},
        {"cut in half", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
        {"a changed byte in its last page",
         [](std::string bytes) {
             bytes[bytes.size() - kPageSize / 2] ^= 0x5A;
             return bytes;
         }},
    };
    for (const auto& c : cases) {
        write(store(), c.damage(sound));
        const std::string damaged = read(store());
        const CouplingStoreVerdict verdict = inspect();
        EXPECT_EQ(verdict.state, CouplingStoreState::Damaged) << c.what << ": " << verdict.reason;
        EXPECT_FALSE(verdict.reason.empty()) << c.what;
        EXPECT_EQ(read(store()), damaged) << c.what << ": the check wrote into the file";
    }
}

TEST_F(CouplingStoreCheckTest, EveryPageBeyondTheFirstIsRead) {
    // Starts at 1 because damage to page 0 gives Undecryptable, not Damaged. The flipped bit lies
    // mid-page: page 2 is changed at byte 2 * 1024 + 512 = 2560. Each round begins from the sound
    // bytes, so one page alone is wrong.
    for (std::size_t page = 1; page * kPageSize < sound.size(); ++page) {
        std::string bytes = sound;
        bytes[page * kPageSize + kPageSize / 2] ^= 0x01;
        write(store(), bytes);
        EXPECT_EQ(inspect().state, CouplingStoreState::Damaged) << "page " << page;
    }
}

TEST_F(CouplingStoreCheckTest, FirstPageThatDoesNotDecryptLooksLikeAnotherKey) {
    // A wrong key, one flipped bit in the first page and plain foreign bytes share one state, so
    // callers cannot tell these causes apart by it.
    EXPECT_EQ(inspectCouplingStore(store(), "another secret entirely").state,
              CouplingStoreState::Undecryptable);
    std::string bytes = sound;
    bytes[kPageSize / 2] ^= 0x01;
    write(store(), bytes);
    EXPECT_EQ(inspect().state, CouplingStoreState::Undecryptable);
    write(store(), std::string(8192, 'z'));
    EXPECT_EQ(inspect().state, CouplingStoreState::Undecryptable);
}

TEST_F(CouplingStoreCheckTest, RecordsThatAreMissingOrDoNotDecryptMakeTheStoreDamaged) {
    const struct {
        const char* what;
        std::function<void()> change;
        ::testing::Matcher<std::string> reason;
    } cases[] = {
        {"no metadata", [&] { remove("M", "MI"); }, HasSubstr("the metadata record MI is missing")},
        {"no EC pair", [&] { remove("K", "KI"); }, HasSubstr("the key record KI is missing")},
        {"metadata that is no record", [&] { rewrite("M", "MI", [](std::string& v) { v = "{broken"; }); },
         HasSubstr("the metadata record MI cannot be read")},
        {"EC private key under another container key",
         [&] {
             rewrite("K", "KI", [](std::string& v) {
                 auto record = couplingFromJson(v).value();
                 // Valid base64 keeps the record readable, so the failure has to come from
                 // decrypting the key itself.
                 record.privateKeyEncrypted = common::control::base64::encode(std::string(64, 'q'));
                 v = toJson(record);
             });
         },
         // The cipher has no integrity check: about once in 256 the wrongly keyed text passes
         // its padding check and the key then fails as no PKCS#8 key.
         AnyOf(HasSubstr("CryptoException"), HasSubstr("is no PKCS#8 key"))},
        {"X25519 pair whose keys do not belong together",
         [&] {
             rewrite("K", "KI_X25519", [](std::string& v) {
                 auto record = couplingFromJson(v).value();
                 // 32 bytes is the right length for an X25519 public key, so the mismatch shows
                 // only by deriving the public key from the private one.
                 record.publicKey = common::control::base64::encode(std::string(32, '\x09'));
                 v = toJson(record);
             });
         },
         HasSubstr("does not give its public key")},
        {"X25519 pair's metadata copy with another salt",
         [&] {
             rewrite("M", "MI_X25519", [](std::string& v) {
                 auto record = couplingMetadataFromJson(v).value();
                 record.salt = record.pw;
                 v = toJson(record);
             });
         },
         HasSubstr("")},
    };
    for (const auto& c : cases) {
        // Puts the intact image back, so the changes of earlier rows do not add up.
        write(store(), sound);
        c.change();
        const CouplingStoreVerdict verdict = inspect();
        EXPECT_EQ(verdict.state, CouplingStoreState::Damaged) << c.what;
        EXPECT_THAT(verdict.reason, c.reason) << c.what;
    }
}

TEST_F(CouplingStoreCheckTest, StoreWithoutTheX25519PairIsSoundSinceTheStartCompletesIt) {
    // Both halves of the pair go together; the KI and MI records, by contrast, are required.
    remove("K", "KI_X25519");
    remove("M", "MI_X25519");
    EXPECT_TRUE(inspect().sound()) << inspect().reason;
}

TEST_F(CouplingStoreCheckTest, StoreHeldElsewhereIsHeldAndStaysAsItIs) {
    auto holder = db::KeyValueStore::open(store(), kSecret);
    const CouplingStoreVerdict verdict = inspect();
    EXPECT_EQ(verdict.state, CouplingStoreState::Held) << verdict.reason;
    holder.reset();
    EXPECT_TRUE(inspect().sound());
}

TEST_F(CouplingStoreCheckTest, MissingFileIsDamagedAndNotCreated) {
    // Opening through the engine creates a store where none exists, so the check has to notice the
    // absence without leaving a new file behind.
    fs::remove(store());
    EXPECT_EQ(inspect().state, CouplingStoreState::Damaged);
    EXPECT_FALSE(fs::exists(store()));
}

}  // namespace
}  // namespace mervane::system
