// Registration input (user name, organisation, Base64 password) and identity-provider token
// answers on arbitrary bytes: a verdict or the documented error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <stdexcept>
#include <string>

#include "../tests/testing/logs_fixtures.hpp"
#include "common/control/metadata_manager.hpp"
#include "users/session.hpp"
#include "users/user_validator.hpp"

using mervane::testing::SilentLogger;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentLogger logger;
    static const mervane::common::control::MetadataManager messages;
    static mervane::users::UserValidator validator(logger, messages);
    const std::string text(reinterpret_cast<const char*>(data), size);

    mervane::users::MervaneUser user;
    user.setUserName(text);
    user.setOrganisation(text);
    user.setUserPassword(text);
    const bool nameValid = validator.validateUserName(user);
    if (!nameValid && user.getUserName() != std::optional<std::string>("Invalid")) std::abort();
    validator.validateOrganisation(user);
    try {
        validator.validatePassword(user);
    } catch (const std::invalid_argument&) {
        // not Base64: the decoder's refusal
    }
    mervane::users::UserValidator::isAcceptablePassword(text);

    try {
        mervane::users::Session::getToken(text);
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
