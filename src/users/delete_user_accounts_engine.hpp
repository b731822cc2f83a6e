#pragma once

// Deletion of a user account with its whole certificate store: the user's certificates and
// what hangs on them, key pairs, settings rows, pre-supply and replacement-package rows.

#include <string>

#include "db/transaction.hpp"
#include "users/user_repository.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::users {

class DeleteUserAccountsEngine {
public:
    DeleteUserAccountsEngine(db::TransactionManager& transactions, UserRepository& users,
                             common::control::Logger& logger)
        : transactions_(transactions), users_(users), logger_(logger) {}
    virtual ~DeleteUserAccountsEngine() = default;

    // In the caller's transaction, or a new one when none is active. INFO "000065".
    virtual void deleteAccount(const std::string& userId);
    // Always in a transaction of its own, committed when it returns.
    virtual void deleteAccNewTransc(const std::string& userId);

private:
    void deleteIn(db::Propagation propagation, const std::string& userId);

    db::TransactionManager& transactions_;
    UserRepository& users_;
    common::control::Logger& logger_;
};

}  // namespace mervane::users
