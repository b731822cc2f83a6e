#pragma once

// The users feature wired once, for the composition root:
//
//   users::UsersComponents users(transactions, configurator, logger, messages, options);
//   users.session.setApplicationStarted(true);            // once the start before the frame is through
//   users::startDefaultUser(users.session, users.factory, users.repository, users.settings);
//
// The system feature fills the options (host name, coupled mode, peers, backup mark); the users
// feature itself depends on nothing of the system feature.

#include <functional>
#include <memory>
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
    // The users' cipher engine; empty: the standard one (tests slow its key derivation down).
    std::shared_ptr<const crypto::UserCryptoEngine> crypto;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
    LoginHooks loginHooks;
};

class UsersComponents {
public:
    UsersComponents(db::TransactionManager& transactions,
                    const configuration::AbstractConfigurator& configurator, common::control::Logger& logger,
                    const common::control::MetadataManager& messages, UsersOptions options);
    // The audit stamp of the transactions names the session's current user until destroyed.
    ~UsersComponents();
    UsersComponents(const UsersComponents&) = delete;
    UsersComponents& operator=(const UsersComponents&) = delete;

private:
    db::TransactionManager& transactions_;
    std::shared_ptr<const crypto::UserCryptoEngine> cryptoEngine_;

public:
    const crypto::UserCryptoEngine& crypto;
    UserSettings settings;
    UserRepository repository;
    UserFactory factory;
    Session session;
    // The single-sign-on login's error messages for the browser.
    UserContext loginErrors;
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
