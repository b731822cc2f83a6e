#include "db/abstract_entity.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace mervane::db {
namespace {

class Sample : public AbstractEntity {};

using AbstractEntityTest = ::testing::Test;

TEST_F(AbstractEntityTest, PrePersistAssignsUuidOnlyWhenAbsentAndFillsCreationAudit) {
    const AuditStamp alice{[] { return std::optional<std::string>("alice"); }};
    Sample fresh;
    fresh.onPrePersist(alice, fromMillis(1234));
    ASSERT_TRUE(fresh.getEntityId());
    EXPECT_TRUE(
        std::regex_match(*fresh.getEntityId(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(fresh.getCreateUser(), "alice");
    EXPECT_EQ(fresh.getCreateTimestamp(), fromMillis(1234));
    EXPECT_FALSE(fresh.getUpdateUser());
    EXPECT_FALSE(fresh.getUpdateTimestamp());

    Sample preset;
    preset.setEntityId("given-id");
    preset.onPrePersist(alice, fromMillis(1234));
    EXPECT_EQ(preset.getEntityId(), "given-id");

    const AuditStamp bob{[] { return std::optional<std::string>("bob"); }};
    fresh.onPreUpdate(bob, fromMillis(5678));
    EXPECT_EQ(fresh.getCreateUser(), "alice");
    EXPECT_EQ(fresh.getUpdateUser(), "bob");
    EXPECT_EQ(fresh.getUpdateTimestamp(), fromMillis(5678));
}

TEST_F(AbstractEntityTest, AuditUserIsTheStampsNameForEveryThread) {
    const AuditStamp stamp{[] { return std::optional<std::string>("default"); }};
    Sample s;
    std::thread([&] { s.onPrePersist(stamp, fromMillis(1)); }).join();
    EXPECT_EQ(s.getCreateUser(), "default");
    Sample none;
    none.onPrePersist(AuditStamp{}, fromMillis(2));
    EXPECT_FALSE(none.getCreateUser());
    EXPECT_EQ(none.getCreateTimestamp(), fromMillis(2));
}

TEST_F(AbstractEntityTest, EqualityIsObjectIdentityAndHashFollowsTheIdentifier) {
    Sample a, b;
    a.setEntityId("same");
    b.setEntityId("same");
    EXPECT_TRUE(a.equals(&a));
    EXPECT_FALSE(a.equals(&b));
    EXPECT_FALSE(a.equals(nullptr));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_EQ(Sample().hashCode(), 629);
    // 17*37 + "abc".hashCode() (96354)
    Sample c;
    c.setEntityId("abc");
    EXPECT_EQ(c.hashCode(), 629 + 96354);
    // The text hash wraps around at 32 bits like Java's.
    Sample d;
    d.setEntityId("123e4567-e89b-42d3-a456-426614174000");
    std::int32_t expected = 0;
    for (char ch : std::string("123e4567-e89b-42d3-a456-426614174000")) {
        expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(expected) * 31U +
                                             static_cast<unsigned char>(ch));
    }
    EXPECT_EQ(d.hashCode(), static_cast<std::int32_t>(629U + static_cast<std::uint32_t>(expected)));
}

TEST_F(AbstractEntityTest, ToStringPrintsAbsentValuesAsNull) {
    Sample s;
    EXPECT_EQ(s.toString(),
              "AbstractEntity(entityId=null, createUser=null, createTimestamp=null, updateUser=null, "
              "updateTimestamp=null)");
    s.setEntityId("x");
    s.setCreateUser("u");
    EXPECT_NE(s.toString().find("entityId=x, createUser=u, createTimestamp=null"), std::string::npos);
}

}  // namespace
}  // namespace mervane::db
