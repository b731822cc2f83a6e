#include "db/file_key.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/database.hpp"
#include "testing/db_fixtures.hpp"

// A file's shared key: connections after the first skip the passphrase's slow derivation, and
// yet every file opens exactly as the passphrase would open it, also one replaced, rekeyed or
// made anew since the key was derived.

namespace mervane::db {
namespace {

class FileKeyTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory dir;
    std::filesystem::path file = dir.path() / "store.mv.db";
    std::string passphrase = testing::randomDatabaseKey();

    void makeFile(const std::string& key, const std::string& value) {
        auto c = Connection::open(file, key);
        c.execute("CREATE TABLE t (v TEXT)");
        c.prepare("INSERT INTO t VALUES (?1)").bind(1, value).execute();
        c.close();
    }
    static std::string valueIn(Connection& c) {
        auto st = c.prepare("SELECT v FROM t");
        return st.step() ? st.getText(0) : std::string("<none>");
    }
    void removeFile() {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    }
};

TEST_F(FileKeyTest, LaterConnectionsOpenWithTheDerivedKeyAndShareTheData) {
    makeFile(passphrase, "first");
    const FileKey key(passphrase);
    EXPECT_TRUE(key.derivedFor(file).empty()) << "nothing is derived before a connection opened the file";

    auto first = Connection::open(file, key);
    const auto derived = key.derivedFor(file);
    ASSERT_EQ(derived.size(), 3u + 2 * (32 + 16));
    EXPECT_EQ(derived.text().substr(0, 2), "x'");
    EXPECT_EQ(derived.text().find(passphrase), std::string_view::npos);

    // The derived key is the file's own key: the engine opens the file with it alone.
    auto raw = Connection::open(file, derived.text());
    EXPECT_EQ(valueIn(raw), "first");

    auto second = Connection::open(file, key);
    second.prepare("UPDATE t SET v = ?1").bind(1, "changed").execute();
    EXPECT_EQ(valueIn(first), "changed");
    // And the passphrase still opens what the derived key wrote.
    second.close();
    first.close();
    raw.close();
    auto plain = Connection::open(file, passphrase);
    EXPECT_EQ(valueIn(plain), "changed");
}

TEST_F(FileKeyTest, AFileReplacedByAnotherOpensWithThePassphrase) {
    makeFile(passphrase, "old");
    const FileKey key(passphrase);
    Connection::open(file, key).close();
    const auto before = key.derivedFor(file);
    ASSERT_FALSE(before.empty());

    // A restored backup: the same passphrase, another salt.
    removeFile();
    makeFile(passphrase, "restored");
    auto c = Connection::open(file, key);
    EXPECT_EQ(valueIn(c), "restored");
    const auto after = key.derivedFor(file);
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after.text(), before.text());
}

TEST_F(FileKeyTest, ARekeyedFileIsRefusedAsItIsWithTheOldPassphrase) {
    makeFile(passphrase, "v");
    const FileKey key(passphrase);
    Connection::open(file, key).close();
    ASSERT_FALSE(key.derivedFor(file).empty());

    const std::string other = testing::randomDatabaseKey();
    {
        auto c = Connection::open(file, passphrase);
        c.rekey(other);
    }
    // The salt stayed, the key did not: neither the derived key nor the passphrase opens it.
    EXPECT_THROW(Connection::open(file, key), WrongKeyException);
    EXPECT_TRUE(key.derivedFor(file).empty()) << "a refused derived key is not tried again";
    auto c = Connection::open(file, other);
    EXPECT_EQ(valueIn(c), "v");
}

TEST_F(FileKeyTest, AFileMadeAnewAfterTheDerivationIsMadeWithThePassphrase) {
    makeFile(passphrase, "v");
    const FileKey key(passphrase);
    Connection::open(file, key).close();
    removeFile();

    {
        auto created = Connection::open(file, key);
        created.execute("CREATE TABLE t (v TEXT)");
        created.execute("INSERT INTO t VALUES ('new')");
    }
    auto plain = Connection::open(file, passphrase);
    EXPECT_EQ(valueIn(plain), "new");
}

TEST_F(FileKeyTest, ThePoolOpensItsFurtherConnectionsWithTheDerivedKey) {
    makeFile(passphrase, "pooled");
    auto database = Database::open(file, passphrase);
    auto a = database->acquire();
    auto b = database->acquire();  // a second connection: the first one is out
    auto c = database->acquire();
    for (auto* lease : {&a, &b, &c}) EXPECT_EQ(valueIn(lease->get()), "pooled");
}

}  // namespace
}  // namespace mervane::db
