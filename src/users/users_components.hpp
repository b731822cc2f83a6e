#pragma once

// The users feature wired once, for the composition root:
//
//   users::UsersComponents users(transactions, configurator, logger, messages, options);
//   users::Session::setApplicationStarted(true);          // entry point, before the frame
//   users::startDefaultUser(users.session, users.factory, users.repository, users.settings);
//
// The system feature fills the options (host name, coupled mode, peers, backup mark); the users
// feature itself depends on nothing of the system feature.

#include <functional>
#include <string>

#include "users/user_service.hpp"

namespace mervane::users {

struct UsersOptions {
    // The workstation's host name (HostUtil::getHostName).
    std::function<std::string()> hostName;
    // "dravik.enabled"; absent counts as false.
    bool dravikEnabled = false;
    std::string activeProfile = "rd";
    SessionPeers peers;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
    LoginHooks loginHooks;
};

class UsersComponents {
public:
    UsersComponents(db::TransactionManager& transactions,
                    const configuration::AbstractConfigurator& configurator, common::control::Logger& logger,
                    const common::control::MetadataManager& messages, UsersOptions options);
    UsersComponents(const UsersComponents&) = delete;
    UsersComponents& operator=(const UsersComponents&) = delete;

    crypto::UserCryptoEngine crypto;
    UserSettings settings;
    UserRepository repository;
    UserFactory factory;
    Session session;
    UserValidator validator;
    UserRegistrationEngine registration;
    DeleteUserAccountsEngine accounts;
    Authentificator authentificator;
    DefaultLoginStrategy loginStrategy;
    DefaultLoginAttemptsStrategy attemptsStrategy;
    // Serialises the changes of who is logged in within this composition.
    UserLock lock;
    UserService service;
};

}  // namespace mervane::users
