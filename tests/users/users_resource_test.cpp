// The users resource's own rules: the status of a login answer and the identifier list of a
// deletion.

#include "users/users_resource.hpp"

#include <gtest/gtest.h>

namespace mervane::users {
namespace {

struct StatusCase {
    const char* why;
    LoginResponse response;
    int status;
};

TEST(UsersResourceRules, LoginStatusFollowsTheMapAndDropsAccountDeleted) {
    const StatusCase cases[] = {
        {"authenticated, any letter case", {{"authenticated", "TRUE"}, {"accountDeleted", "false"}}, 200},
        {"authenticated wins over a deleted account",
         {{"authenticated", "true"}, {"accountDeleted", "true"}},
         200},
        {"deleted account, any letter case", {{"authenticated", "false"}, {"accountDeleted", "True"}}, 403},
        {"plain refusal", {{"authenticated", "false"}, {"accountDeleted", "false"}}, 406},
        {"neither key", {{"message", "x"}}, 406},
        {"a value that only starts like true", {{"authenticated", "true "}}, 406},
    };
    for (const StatusCase& c : cases) {
        LoginResponse response = c.response;
        EXPECT_EQ(UsersResource::getLoginResponseHttpStatus(response), c.status) << c.why;
        EXPECT_FALSE(response.count("accountDeleted")) << c.why;
        EXPECT_EQ(response.size(), c.response.size() - c.response.count("accountDeleted")) << c.why;
    }
}

TEST(UsersResourceRules, IdentifierListDropsEveryBlankBeforeSplitting) {
    using Ids = std::vector<std::string>;
    EXPECT_EQ(UsersResource::splitIds(" a1 , b 2\t,\nc3 "), (Ids{"a1", "b2", "c3"}));
    EXPECT_EQ(UsersResource::splitIds("a1"), Ids{"a1"});
    // Empty pieces name no account.
    EXPECT_EQ(UsersResource::splitIds(",a1,,b2,"), (Ids{"a1", "b2"}));
    EXPECT_TRUE(UsersResource::splitIds(" , ").empty());
}

TEST(UsersResourceRules, SingleSignOnLanguageIsGermanOnlyForAFirstEntryOfExactlyDe) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "en"},         {std::string("de"), "de"},    {std::string("de,en;q=0.8"), "de"},
        {std::string("de-DE"), "en"}, {std::string("en,de"), "en"}, {std::string("DE"), "en"},
        {std::string(""), "en"},
    };
    for (const auto& [header, language] : cases)
        EXPECT_EQ(UsersResource::ssoLanguage(header), language) << header.value_or("(none)");
}

}  // namespace
}  // namespace mervane::users
