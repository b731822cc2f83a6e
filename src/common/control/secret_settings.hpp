#pragma once

// Which settings hold a secret, so that no listing, summary or export shows their values: the
// installation details, the start-up summary's options and the log export all ask here.

#include <string>
#include <string_view>

namespace mervane::common::control {

// True for a key (in any letter case) that holds "password", "secret", "key", "token" or
// "credential", that ends in a client id ("client-id", "client_id", "clientId", ...), or that
// names one of the credentials the override file may never set (the database user name, the
// CSR enrolment id and subject, the identity providers' client ids).
bool isSecretSettingKey(std::string_view key);

// A "-Dkey=value" (or "key=value") option with the value of a secret key replaced by "****".
std::string maskSecretOption(std::string_view option);

}  // namespace mervane::common::control
