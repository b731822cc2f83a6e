/*
 * Judges a setting by the name of its key alone and blanks the value of an option whose key is
 * judged secret. The lowercased key passes three tests in turn: a telling word anywhere, a listed
 * ending, then its bare letters and digits.
 */
#include "common/control/secret_settings.hpp"

#include <cctype>

#include "common/control/ascii.hpp"

namespace mervane::common::control {

namespace {

// Credentials by the end of their key, in both the dotted and the environment form.
constexpr std::string_view CREDENTIAL_ENDINGS[] = {
    "datasource.username", "datasource_username", "csr.enrollmentid", "csr_enrollment_id",
    "csr.subject",         "csr_subject",         "oidc_client_id",   "jwt.private.key",
};

}  // namespace

bool isSecretSettingKey(std::string_view key) {
    const std::string text = ascii::lowerCase(key);
    for (const std::string_view word : {"password", "secret", "key", "token", "credential"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    for (const std::string_view ending : CREDENTIAL_ENDINGS) {
        if (text.ends_with(ending)) return true;
    }
    // client-id, client_id, clientId, CLIENT_ID ...
    std::string letters;
    // Without separators "client-id", "client_id" and "client.id" all become "clientid", so one
    // search covers every spelling.
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) letters.push_back(c);
    }
    return letters.find("clientid") != std::string::npos;
}

std::string maskSecretOption(std::string_view option) {
    const auto equals = option.find('=');
    if (equals == std::string_view::npos) return std::string(option);
    std::string_view key = option.substr(0, equals);
    // The prefix is dropped for the test only: "-Ddb.password=a=b" is cut at its first "=" and
    // comes back as "-Ddb.password=****".
    if (key.starts_with("-D")) key.remove_prefix(2);
    if (!isSecretSettingKey(key)) return std::string(option);
    return std::string(option.substr(0, equals + 1)) + "****";
}

}  // namespace mervane::common::control
