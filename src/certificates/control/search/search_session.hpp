#pragma once

// What the certificate store's lookups need of the login session: whose settings decide
// (extended validation, role priority) and the key that unseals the current user's private
// keys. The users feature's Session is adapted once by the composition root; tests hand in
// their own.

#include <optional>
#include <string>

#include "common/control/secret.hpp"
#include "users/user.hpp"

namespace mervane::certificates::control::search {

class SearchSession {
public:
    virtual ~SearchSession() = default;
    // The logged-in user, else the default user; the session's errors pass through.
    virtual users::UserPtr getCurrentUser() = 0;
    virtual std::optional<common::control::Secret> getContainerKey() = 0;
};

// Over the users feature's Session (or anything with the same two operations).
template <class SessionT>
class SessionAdapter : public SearchSession {
public:
    explicit SessionAdapter(SessionT& session) : session_(session) {}
    users::UserPtr getCurrentUser() override { return session_.getCurrentUser(); }
    std::optional<common::control::Secret> getContainerKey() override { return session_.getContainerKey(); }

private:
    SessionT& session_;
};

}  // namespace mervane::certificates::control::search
