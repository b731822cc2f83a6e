/*
 * Checks a registration's name, organisation and password, and turns user records into JSON.
 * validateUser runs the three checks, each of which overwrites a failing field with the marker,
 * then logs and throws if one failed. The exception takes its JSON from userToJson, so the markers
 * must be set before it is built. The form methods describe the same rules for the interface
 * document and have to change together with the checks.
 */
#include "users/user_validator.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/secret.hpp"
#include "common/control/text_forms.hpp"
#include "crypto/user_crypto_engine.hpp"

namespace mervane::users {

namespace {

// Characters (code points) of a UTF-8 text.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: the two bytes C3 A9
        // count as one.
        if ((c & 0xC0U) != 0x80U) ++n;
    }
    return n;
}

// True for empty text as well. The bytes are read as unsigned because a signed char would make
// those from 0x80 up negative, and non-ASCII text would pass for blank.
bool blankAfterTrim(const std::string& text) {
    for (unsigned char c : text) {
        if (c > ' ') return false;
    }
    return true;
}

const char* roleName(const std::optional<UserRole>& role) {
    // No role gives null, which userToJson writes as JSON null.
    if (!role) return nullptr;
    return *role == UserRole::DEFAULT ? "DEFAULT" : "REGULAR";
}

nlohmann::json passwordMember(const std::optional<std::string>& value) {
    return value && *value == UserValidator::INVALID ? nlohmann::json(UserValidator::INVALID)
                                                     : nlohmann::json("");
}

// An absent value becomes JSON null, which keeps it distinct from an empty text.
nlohmann::json optionalText(const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}

}  // namespace

nlohmann::json userToJson(const User& user) {
    nlohmann::json rows = nlohmann::json::array();
    // The cast only gives access to getConfigurations; the loop reads the rows and changes none.
    for (const auto& row : const_cast<User&>(user).getConfigurations()) {
        if (!row) continue;
        rows.push_back({{"id", optionalText(row->getEntityId())},
                        {"createTimestamp", row->getCreateTimestamp()
                                                ? nlohmann::json(db::toMillis(*row->getCreateTimestamp()))
                                                : nlohmann::json()},
                        {"configKey", row->getConfigKey()},
                        {"configValue", optionalText(row->getConfigValue())},
                        {"description", optionalText(row->getDescription())}});
    }
    const char* role = roleName(user.getRole());
    // The rows appear under both "configuration" and "configurations", and the password marker
    // under both "userCredentials" and "userPassword", so each pair must stay equal.
    return nlohmann::json{{"id", optionalText(user.getEntityId())},
                          {"createTimestamp", user.getCreateTimestamp()
                                                  ? nlohmann::json(db::toMillis(*user.getCreateTimestamp()))
                                                  : nlohmann::json()},
                          {"userName", optionalText(user.getUserName())},
                          {"organisation", optionalText(user.getOrganisation())},
                          {"userCredentials", passwordMember(user.getUserPassword())},
                          {"role", role ? nlohmann::json(role) : nlohmann::json()},
                          {"configuration", rows},
                          {"userPassword", passwordMember(user.getUserPassword())},
                          {"configurations", rows}};
}

// The user must not be null unless coupled mode returns first. All three checks run even after a
// failure, so every bad field is marked at once. The sum tells which failed: a bad name and a bad
// password give 4 + 16, hence "ErrorCode=20".
void UserValidator::validateUser(const UserPtr& user) const {
    if (dravikEnabled_) return;
    int code = 0;
    if (!validateUserName(*user)) code += 4;
    if (!validateOrganisation(*user)) code += 8;
    if (!validatePassword(*user)) code += 16;
    if (code == 0) return;
    const auto& messages = messages_;
    const std::string argument = "ErrorCode=" + std::to_string(code);
    std::string text = messages.getMessage("userInvalidForRegistration", {argument});
    // Logged before the throw, which moves the text away.
    logger_.log(common::control::Level::WARNING, "000662X", text, "UserValidationException");
    throw UserValidationException(std::move(text), "userInvalidForRegistration", user);
}

bool UserValidator::validateUserName(User& user) const {
    // Letters A-Z, a-z and digits only; checked without a regular expression, whose
    // backtracking would grow the stack with the length of outside input.
    const auto& name = user.getUserName();
    // The test for empty is needed because all_of is true for an empty range.
    bool valid = name && !name->empty() && std::all_of(name->begin(), name->end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                 });
    if (!valid) user.setUserName(std::string(INVALID));
    return valid;
}

bool UserValidator::validateOrganisation(User& user) const {
    const auto& organisation = user.getOrganisation();
    // The limit counts characters, not bytes: 100 two-byte letters are 200 bytes and still fit.
    bool valid = organisation && !blankAfterTrim(*organisation) &&
                 characters(*organisation) <= ORGANISATION_MAX_CHARACTERS;
    if (!valid) user.setOrganisation(std::string(INVALID));
    return valid;
}

bool UserValidator::isAcceptablePassword(std::string_view decoded) {
    // The lookaheads demand a lower-case letter, an upper-case letter, a digit and a listed sign.
    // The first position may be anything, a space included; at least nine non-white bytes must
    // follow.
    static const std::regex rule(
        "(?=.*[a-z])(?=.*[A-Z])(?=.*[0-9])(?=.*[!#$%&*@\\-\"'()+,/;:=?_>.])[\\s\\S][^ "
        "\\t\\n\\x0B\\f\\r]{9,}");
    // The expression counts bytes, so the limits on characters are checked separately.
    // "Abcdefgh1!" has 10 characters and passes, "Abcdefg1!" has 9 and is refused here.
    std::size_t n = characters(decoded);
    if (n < 10 || n > 100) return false;
    return std::regex_match(decoded.begin(), decoded.end(), rule);
}

common::control::JsonShape UserValidator::userNameForm() {
    return common::control::JsonShape::text("The user name: letters A to Z, a to z and digits")
        .withPattern(std::string(USER_NAME_PATTERN))
        .withExample("workshop1");
}

common::control::JsonShape UserValidator::organisationForm() {
    // Not blank: a character above U+0020 somewhere (blankAfterTrim).
    return common::control::JsonShape::text("The organisation: 1 to 100 characters, not only white space")
        .withLength(1, ORGANISATION_MAX_CHARACTERS)
        .withPattern("^[\\s\\S]*[^\\u0000-\\u0020][\\s\\S]*$")
        .withExample("Workshop");
}

// The member carries Base64 text, so the rule for the decoded password can only be given in words.
common::control::JsonShape UserValidator::passwordForm() {
    return common::control::forms::base64(
               "The password's UTF-8 bytes; the password has 10 to 100 characters with a lower-case and an "
               "upper-case letter, a digit and one of !#$%&*@-\"'()+,/;:=?_>. and no white space after its "
               "first character",
               {1})
        .withExample("UGFzc3dvcmQxMjMh");
}

bool UserValidator::validatePassword(User& user) const {
    const auto& password = user.getUserPassword();
    bool valid = false;
    // Absent or blank input never reaches the decoder. An exception from the decoder is not caught
    // here: it leaves validateUser too, without a marked password or a UserValidationException.
    if (password && !blankAfterTrim(*password)) {
        const common::control::Secret decoded(crypto::UserCryptoEngine().getBase64Decoded(
            std::span(reinterpret_cast<const std::uint8_t*>(password->data()), password->size())));
        valid = isAcceptablePassword(decoded.text());
    }
    // Replaces the submitted text, so a refused password does not stay in the record.
    if (!valid) user.setUserPassword(std::string(INVALID));
    return valid;
}

}  // namespace mervane::users
