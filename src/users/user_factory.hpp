#pragma once

// Builds the default offline user ("mervane") and checks, at every later start, that the
// stored default user was made on this machine: its MACHINE_NAME row holds the host name
// sealed under the default user's container key.

#include <memory>
#include <string>

#include "common/control/kavro_exception.hpp"
#include "crypto/user_crypto_engine.hpp"
#include "users/user.hpp"
#include "users/user_settings.hpp"

namespace mervane::common::control {
class Logger;
}
namespace mervane::common::control {
class MetadataManager;
}

namespace mervane::users {

inline constexpr const char* DEFAULT_USER_NAME = "mervane";

// The stored default user does not belong to this machine (or has no binding).
class MachineBindingException : public common::control::KAVROException {
public:
    using KAVROException::KAVROException;
};

class UserFactory {
public:
    UserFactory(const UserSettings& settings, const crypto::UserCryptoEngine& crypto,
                common::control::Logger& logger, const common::control::MetadataManager& messages);

    // A new, unsaved default user with its settings rows and, last, the MACHINE_NAME row.
    MervaneUserPtr getDefaultUser() const;

    // The binding check: MachineBindingException "000003X" (no MACHINE_NAME row) or "000086X"
    // (another host name), each logged SEVERE. Cipher failures propagate (UserCryptoException).
    void checkMachineBinding(User& defaultUser) const;

private:
    const UserSettings& settings_;
    const crypto::UserCryptoEngine& crypto_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
};

}  // namespace mervane::users
