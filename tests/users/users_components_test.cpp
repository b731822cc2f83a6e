#include "users/users_components.hpp"

#include <gtest/gtest.h>

#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

using ComponentsTest = UsersFixture;

TEST_F(ComponentsTest, WiredFeatureStartsRegistersAndLogsIn) {
    int backupMarks = 0;
    int announced = 0;
    UsersOptions options;
    options.hostName = [this] { return hostName; };
    options.scheduleBackup = [&] { ++backupMarks; };
    options.loginHooks.announce = [&](const LoginResult& r) {
        announced += r.state.isAuthenticated() ? 1 : 0;
    };
    UsersComponents users(*transactions, *configurator, logger, messages, clock, std::move(options));
    users.session.setApplicationStarted(true);
    startDefaultUser(users.session, users.factory, users.repository, users.settings);
    EXPECT_TRUE(users.session.isDefaultUser());
    users.service.registerUser(newUser("yara"));
    EXPECT_EQ(backupMarks, 1);
    EXPECT_TRUE(users.service.login(UserLoginRequest{"yara", b64(kGoodPassword)}).state.isAuthenticated());
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(users.session.getCurrentUser()->getUserName(), "yara");
}

}  // namespace
}  // namespace mervane::users::testing
