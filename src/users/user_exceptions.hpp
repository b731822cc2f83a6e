#pragma once

// Errors of the users feature: accounts, login, the session and its tokens. A refused
// registration is UserValidationException (user_validation_exception.hpp). Their REST answers
// are registered by addErrorAnswers (user_error_answers.hpp).

#include "common/control/kavro_exception.hpp"

namespace mervane::users {

// An account operation failed (500, {"message"}).
MERVANE_KAVRO_ERROR(UserException, common::control::KAVROException)
// A registration after single sign-on while no single-sign-on login is known: the client has to
// log in there first (401, {"message"}).
MERVANE_KAVRO_ERROR(UserNotOnlineException, common::control::KAVROException)
// A login refused (412, {"message"}).
MERVANE_KAVRO_ERROR(UserLoginException, common::control::KAVROException)
// The session's token could not be refreshed.
MERVANE_KAVRO_ERROR(InvalidTokenException, common::control::KAVROException)
// Raised while start-up has not finished (Session::getCurrentUser); answered 503.
MERVANE_KAVRO_ERROR(ApplicationNotStartedException, common::control::KAVROException)

}  // namespace mervane::users
