/*
 * Pins down how a log record is checksummed, stored as JSON and shown, and how a store key is
 * encrypted. The checksum is the Base64 SHA-512 of a text built from id, creation time, type and
 * message. setId computes it, later setters and the JSON readers leave it as it is, and
 * validateLogChecksum compares it with the current members, so a change to a covered member shows
 * up as a mismatch.
 */
#include "logs/kavro_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/control/base64.hpp"
#include "common/control/kavro_exception.hpp"
#include "logs/log_crypto_engine.hpp"

using mervane::logs::KAVROLog;
namespace log_crypto = mervane::logs::log_crypto;
using mervane::logs::LogsViews;

TEST(LogCryptoEngineTest, HashIsBase64OfSha512) {
    // SHA-512("abc"), FIPS 180-2 example, in Base64.
    EXPECT_EQ(log_crypto::hashWithSHA512("abc"),
              "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
    // A SHA-512 digest has 64 bytes whatever the input; Base64 turns them into 22 groups of 4
    // characters, padding included, which makes 88.
    EXPECT_EQ(log_crypto::hashWithSHA512("").size(), 88u);
}

TEST(KAVROLogTest, ChecksumInputIsTheDecimalSumThenTypeThenMessage) {
    struct Case {
        std::int64_t id, timestamp;
        std::optional<std::string> type, message;
        std::string input;
    };
    // Id and timestamp enter only as their sum, so 1 + 1000 and 2 + 999 give the same input. A
    // negative sum keeps its sign (5 - 10 = -5), and an absent type or message becomes the word
    // null.
    const Case cases[] = {
        {1, 1000, "INFO", "x", "1001INFOx"},
        {3, 1000, "INFO", "x", "1003INFOx"},  // a sum, not 31000
        {2, 999, "INFO", "x", "1001INFOx"},
        {5, -10, "WARNING", "m", "-5WARNINGm"},
        {1, 1, std::nullopt, std::nullopt, "2nullnull"},
        {INT64_MAX, 1, "INFO", "", "-9223372036854775808INFO"},  // wraps like 64-bit addition
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KAVROLog::checksumInput(c.id, c.timestamp, c.type, c.message), c.input);
        EXPECT_EQ(KAVROLog::checksumOf(c.id, c.timestamp, c.type, c.message),
                  log_crypto::hashWithSHA512(c.input));
    }
}

TEST(KAVROLogTest, SetIdChecksumsAndValidationSeesEveryCoveredChange) {
    // A new record has id 0 and no checksum until setId is called, and a record without a checksum
    // does not validate.
    KAVROLog record("user1", "INFO", "x", 1000);
    EXPECT_EQ(record.getId(), 0);
    EXPECT_FALSE(record.getChecksum().has_value());
    EXPECT_FALSE(record.validateLogChecksum());

    record.setId(1);
    EXPECT_EQ(record.getChecksum(), log_crypto::hashWithSHA512("1001INFOx"));
    EXPECT_TRUE(record.validateLogChecksum());

    // 2 + 999 is again 1001, and the user is not part of the input, so two different records share
    // one checksum.
    KAVROLog same("someone else", "INFO", "x", 999);
    same.setId(2);
    EXPECT_EQ(same.getChecksum(), record.getChecksum());

    auto changed = record;
    // The setter does not refresh the checksum; that is what lets validation notice the change.
    changed.setMessage("y");
    EXPECT_FALSE(changed.validateLogChecksum());
    changed = record;
    // The type is compared as it stands: one trailing space is enough to break the match.
    changed.setType("INFO ");
    EXPECT_FALSE(changed.validateLogChecksum());
    changed = record;
    changed.setValid(true);
    EXPECT_TRUE(changed.validateLogChecksum());  // valid is not covered

    auto json = record.toJson();
    json["createUser"] = "intruder";
    EXPECT_TRUE(KAVROLog::fromJson(json).validateLogChecksum());  // nor is the user
    json = record.toJson();
    // The sum becomes 2 + 1000 = 1002 while the checksum still covers 1001. Had fromJson gone
    // through setId, the checksum would be renewed and the change would pass.
    json["id"] = 2;
    EXPECT_FALSE(KAVROLog::fromJson(json).validateLogChecksum());
    json = record.toJson();
    json["createTimestamp"] = 1001;
    EXPECT_FALSE(KAVROLog::fromJson(json).validateLogChecksum());
}

TEST(KAVROLogTest, AbsentMessageIsChecksummedAsNull) {
    KAVROLog record(std::nullopt, "INFO", std::nullopt, 10);
    // The input starts with 1 + 10 = 11, followed by the type.
    record.setId(1);
    EXPECT_EQ(record.getChecksum(), log_crypto::hashWithSHA512("11INFOnull"));
}

TEST(KAVROLogTest, StoredJsonHasTheSevenMembersAndReadsBackUnchanged) {
    // The quotes in the message have to survive escaping in dump() and parsing again; the missing
    // user must come back as absent, not as text.
    KAVROLog record(std::nullopt, "WARNING", "text \"quoted\"", 1700000000000);
    record.setId(42);
    const auto json = record.toJson();
    // An absent user is still written, as a JSON null, so the number of members does not depend on
    // the content.
    EXPECT_EQ(json.size(), 7u);
    EXPECT_TRUE(json["createUser"].is_null());
    EXPECT_EQ(json["valid"], false);
    EXPECT_EQ(json["id"], 42);
    EXPECT_EQ(json["createTimestamp"], 1700000000000);

    auto stored = json;
    stored["valid"] = true;  // the reader restores, never recomputes
    const auto read = KAVROLog::fromJsonText(stored.dump());
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(read.getChecksum(), record.getChecksum());
    EXPECT_EQ(read.getMessage(), record.getMessage());
    EXPECT_EQ(read.getCreateUser(), std::nullopt);
}

TEST(KAVROLogTest, ViewsLimitTheMembers) {
    KAVROLog record("u", "INFO", "m", 5);
    record.setId(1);
    // Sorted so that the comparison is of exact sets of names, whatever order the members are
    // written in. A member added to a view makes its check fail.
    auto keys = [](const nlohmann::json& json) {
        std::vector<std::string> names;
        for (const auto& item : json.items()) names.push_back(item.key());
        std::sort(names.begin(), names.end());
        return names;
    };
    using V = std::vector<std::string>;
    // Of the seven stored members this view omits only the id; Persisted omits createUser and
    // valid, and Management omits createUser and checksum.
    EXPECT_EQ(keys(record.toJson(LogsViews::Donwload)),
              (V{"checksum", "createTimestamp", "createUser", "message", "type", "valid"}));
    EXPECT_EQ(keys(record.toJson(LogsViews::Persisted)),
              (V{"checksum", "createTimestamp", "id", "message", "type"}));
    EXPECT_EQ(keys(record.toJson(LogsViews::Management)),
              (V{"createTimestamp", "id", "message", "type", "valid"}));
}

TEST(KAVROLogTest, TextForm) {
    // setId is not called, so the text shows id 0 and prints null for the checksum as well as for
    // the user.
    KAVROLog record(std::nullopt, "INFO", "m", 5);
    EXPECT_EQ(record.toString(),
              "KAVROLog [id=0, createUser=null, type=INFO, message=m, checksum=null, createTimestamp=5, "
              "valid=false]");
}

TEST(KAVROLogTest, MalformedStoredRecordsAreRefused) {
    // Syntax errors, a document that is not an object, a missing id and wrong member types all end
    // in std::invalid_argument, not in the JSON library's own exceptions. Values are not
    // converted: "1" is no id and 1.5 is not cut to 1. The last id is 2^64 - 1, which does not fit
    // a signed 64-bit integer and must not wrap to -1.
    const std::string refused[] = {
        "",
        "[]",
        "{",
        "{\"id\":\"1\",\"createTimestamp\":1}",
        "{\"createTimestamp\":1}",
        "{\"id\":1,\"createTimestamp\":1.5}",
        "{\"id\":1,\"createTimestamp\":1,\"type\":3}",
        "{\"id\":1,\"createTimestamp\":1,\"valid\":\"no\"}",
        "{\"id\":18446744073709551615,\"createTimestamp\":1}",
    };
    for (const auto& text : refused)
        EXPECT_THROW(KAVROLog::fromJsonText(text), std::invalid_argument) << text;
}

TEST(LogCryptoEngineTest, StoreKeyWrapsAndUnwrapsAndClearsTheData) {
    namespace base64 = mervane::common::control::base64;
    using mervane::common::control::Bytes;
    // 32 bytes is the key length of AES-256.
    const std::string secret(32, 's');
    const Bytes key(secret.begin(), secret.end());
    const std::string storeKey = "store-key-text";
    // encryptAES overwrites its input, so it gets a copy; storeKey keeps the text for the
    // comparisons.
    Bytes data(storeKey.begin(), storeKey.end());
    const std::string wrapped = log_crypto::encryptAES(key, data);
    // The buffer keeps its length and every byte becomes zero, so callers must not expect to use
    // the plain text after the call.
    EXPECT_EQ(data, Bytes(storeKey.size(), 0));
    EXPECT_EQ(log_crypto::decryptAES(key, base64::decode(wrapped)), storeKey);

    const Bytes otherKey(32, 'o');
    // A wrong key is reported as an exception, never returned as garbled text; input as short as 5
    // bytes is refused the same way.
    EXPECT_THROW(log_crypto::decryptAES(otherKey, base64::decode(wrapped)),
                 mervane::common::control::KAVROException);
    EXPECT_THROW(log_crypto::decryptAES(key, Bytes(5, 1)), mervane::common::control::KAVROException);

    Bytes refused(storeKey.begin(), storeKey.end());
    EXPECT_ANY_THROW(log_crypto::encryptAES(Bytes(7, 1), refused));  // bad key length
    // The plain text is cleared on the failing path too, so a caller cannot retry with the same
    // buffer.
    EXPECT_EQ(refused, Bytes(storeKey.size(), 0));
}
