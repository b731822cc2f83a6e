/*
 * Checks user registration at three levels: the service with its database, the password rule
 * alone, and the validator on users built by hand. The service tests submit a user object, then
 * read the table, the log records and, in some tests, the backup counter and the lock to see what
 * the call left behind. A refusal by the rules arrives as a UserValidationException, and the
 * submitted object itself is changed: the fields at fault are overwritten with marker texts.
 * Passwords travel Base64-encoded, so helpers encode them before they are set. The last tests hold
 * the validator against very large and random input and against the forms published for the same
 * fields.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <regex>

#include "users_fixture.hpp"

namespace mervane::users::testing {
namespace {

// The base set-up has to run before start(). Tests that need other properties change them and then
// call reopen() and start() again.
class RegistrationTest : public UsersFixture {
protected:
    void SetUp() override {
        UsersFixture::SetUp();
        start();
    }
};

// One registration that has to be refused. The error code in the message is a sum: 4 for the name,
// 8 for the organisation, 16 for the password. All three together give 28, name and password give
// 20.
struct Refusal {
    const char* name;
    std::optional<std::string> userName;
    std::optional<std::string> organisation;
    std::optional<std::string> password;  // plain; Base64-encoded before submitting
    const char* message;
    bool nameMarked, organisationMarked, passwordMarked;
};

class RegistrationRefusalTest : public RegistrationTest, public ::testing::WithParamInterface<Refusal> {};

// Besides the exception, each case checks that nothing else happened: no new row, no backup, and
// no lock left held when the exception leaves the service.
TEST_P(RegistrationRefusalTest, RefusesWithTheCodeAndMarksTheFields) {
    const Refusal& c = GetParam();
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(c.userName);
    user->setOrganisation(c.organisation);
    if (c.password) user->setUserPassword(b64(*c.password));
    // Drops what the start of the service logged, so that the single record expected below can
    // only come from this call.
    logger.clear();
    try {
        service->registerUser(user);
        FAIL() << "registered";
    } catch (const UserValidationException& e) {
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.getMessageKey(), "userInvalidForRegistration");
        // The exception holds the very object that was submitted, not a copy, which is why the
        // markers can be read from user afterwards.
        EXPECT_EQ(e.getUser(), user);
    }
    // Both sides are truth values, so a field that was valid must not carry the marker either.
    EXPECT_EQ(user->getUserName() == std::optional<std::string>("Invalid"), c.nameMarked);
    EXPECT_EQ(user->getOrganisation() == std::optional<std::string>("Invalid"), c.organisationMarked);
    EXPECT_EQ(user->getUserPassword() == std::optional<std::string>("Invalid"), c.passwordMarked);
    ASSERT_EQ(logger.withCode("000662X").size(), 1U);
    EXPECT_EQ(logger.withCode("000662X")[0].message, c.message);
    // The one row is the user that exists once the service has started.
    EXPECT_EQ(count("SELECT count(*) FROM R_USER"), 1);
    EXPECT_EQ(backups, 0);
    EXPECT_FALSE(lock->isHeldByCurrentThread());
}

const std::string kOk = "Secret#Pass1";

// Lengths are chosen one step past the limit: an organisation of 101 characters, passwords of 9
// and of 4 + 97 = 101. Organisations made of blanks only are refused. The function at the end
// turns the name of each case into part of the test name, so the names have to be unique and free
// of blanks.
INSTANTIATE_TEST_SUITE_P(
    Rules, RegistrationRefusalTest,
    ::testing::Values(
        Refusal{"AllThree", std::string("bad name"), std::string("   "), std::string("short"),
                "User invalid for registration: ErrorCode=28", true, true, true},
        Refusal{"NameWithBlank", std::string("john doe"), std::string("Org"), kOk,
                "User invalid for registration: ErrorCode=4", true, false, false},
        Refusal{"NameAbsent", std::nullopt, std::string("Org"), kOk,
                "User invalid for registration: ErrorCode=4", true, false, false},
        Refusal{"NameWithUnderscore", std::string("john_doe"), std::string("Org"), kOk,
                "User invalid for registration: ErrorCode=4", true, false, false},
        Refusal{"NameNonAscii", std::string("j\xC3\xB6rg"), std::string("Org"), kOk,
                "User invalid for registration: ErrorCode=4", true, false, false},
        Refusal{"Organisation101", std::string("john"), std::string(101, 'o'), kOk,
                "User invalid for registration: ErrorCode=8", false, true, false},
        Refusal{"OrganisationAbsent", std::string("john"), std::nullopt, kOk,
                "User invalid for registration: ErrorCode=8", false, true, false},
        Refusal{"PasswordAbsent", std::string("john"), std::string("Org"), std::nullopt,
                "User invalid for registration: ErrorCode=16", false, false, true},
        Refusal{"PasswordNineChars", std::string("john"), std::string("Org"), std::string("Secret#P1"),
                "User invalid for registration: ErrorCode=16", false, false, true},
        Refusal{"Password101", std::string("john"), std::string("Org"), "Aa1#" + std::string(97, 'x'),
                "User invalid for registration: ErrorCode=16", false, false, true},
        Refusal{"NameAndPassword", std::string("a.b"), std::string("Org"), std::string("nouppercase#1"),
                "User invalid for registration: ErrorCode=20", true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PasswordCase {
    const char* name;
    std::string password;
    bool valid;
};

// Calls the rule directly with plain text, without Base64, service or database.
class PasswordRuleTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordRuleTest, FollowsTheRule) {
    EXPECT_EQ(UserValidator::isAcceptablePassword(GetParam().password), GetParam().valid)
        << GetParam().password;
}

// Valid lengths run from 10 to 100, as 4 + 96 = 100 passes and 4 + 97 does not. Four cases each
// lack one kind of character. "<" and "~" do not count as special characters, while a double quote
// does. A blank or tab inside is refused, yet a leading blank is taken. The brackets in the last
// case stand beside a "#", so it shows only that they are permitted, not that they would be enough
// alone.
INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordRuleTest,
    ::testing::Values(
        PasswordCase{"TenChars", "Abcdefg1#x", true}, PasswordCase{"NineChars", "Abcdefg1#", false},
        PasswordCase{"Hundred", "Aa1#" + std::string(96, 'x'), true},
        PasswordCase{"HundredOne", "Aa1#" + std::string(97, 'x'), false},
        PasswordCase{"NoLower", "ABCDEFG1#X", false}, PasswordCase{"NoUpper", "abcdefg1#x", false},
        PasswordCase{"NoDigit", "Abcdefgh#x", false}, PasswordCase{"NoSpecial", "Abcdefgh1x", false},
        PasswordCase{"OnlyLessThan", "Abcdefg1<x", false}, PasswordCase{"OnlyTilde", "Abcdefg1~x", false},
        PasswordCase{"DoubleQuote", "Abcdefg1\"x", true}, PasswordCase{"BlankInside", "Abcd efg1#x", false},
        PasswordCase{"TabInside", "Abcd\tefg1#x", false}, PasswordCase{"LeadingBlank", " Abcdefg1#x", true},
        PasswordCase{"OtherSpecialAllowed", "Abc[]{}g1#x", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that cannot be decoded is no verdict of the rules: the decoder's std::invalid_argument
// passes through the service unchanged, and callers have to expect it beside
// UserValidationException. No user is stored.
TEST_F(RegistrationTest, PasswordThatIsNoBase64LeavesTheDecodersError) {
    auto user = newUser("kate");
    user->setUserPassword(std::string("***not base64***"));
    EXPECT_THROW(service->registerUser(user), std::invalid_argument);
    EXPECT_FALSE(stored("kate"));
}

TEST_F(RegistrationTest, ExistingNameInAnyLetterCaseIsRefused) {
    registered("liam");
    // "Mervane" is never registered here; that user is present from the start. With "liam" it
    // makes up the two rows counted at the end.
    for (const std::string name : {"LIAM", "liam", "Mervane"}) {
        auto user = newUser(name);
        logger.clear();
        try {
            service->registerUser(user);
            FAIL() << name;
        } catch (const UserValidationException& e) {
            EXPECT_STREQ(e.what(), "User already exists.");
            EXPECT_EQ(e.getMessageKey(), "userAlreadyExists");
        }
        // This marker differs from "Invalid", so the caller can tell a name already taken from one
        // that breaks the rules.
        EXPECT_EQ(user->getUserName(), "UserNameNotUnique");
        ASSERT_EQ(logger.withCode("000005X").size(), 1U);
        EXPECT_EQ(logger.withCode("000005X")[0].level, common::control::Level::WARNING);
    }
    EXPECT_EQ(count("SELECT count(*) FROM R_USER"), 2);
}

// Reads the user back from the store instead of trusting the returned object. The organisation
// keeps its outer blanks, and the failed login counter and the role stay empty, not zero or a
// default.
TEST_F(RegistrationTest, RegisteredUserIsBoundAndGetsItsNineSettings) {
    auto user = service->registerUser(newUser("mia", kGoodPassword, std::string("  Garage  ")));
    auto reloaded = *stored("mia");
    EXPECT_EQ(reloaded->getOrganisation(), "  Garage  ");
    EXPECT_FALSE(reloaded->getNumberOfFailedLoginAttempts());
    EXPECT_FALSE(reloaded->getRole());
    std::vector<std::string> keys;
    for (const auto& row : reloaded->getConfigurations()) keys.push_back(row->getConfigKey());
    // The vectors are compared as they stand, so the order of the settings counts as well as their
    // number.
    EXPECT_EQ(keys, UserSettings::registeredUserKeys());
    // The salt is stored encrypted. Decrypting it with the server's secret gives 48 characters,
    // and the next check makes sure the column does not hold that clear form.
    const std::string salt = crypto.getAESDecryptedSalt(secret, reloaded->getSalt().value());
    EXPECT_EQ(salt.size(), 48U);
    EXPECT_NE(reloaded->getSalt(), salt);
    // The stored password is a proof computed from the secret, host name, user name, a fixed text,
    // the encoded password and the salt in its encrypted form. Changing any of these inputs or
    // their form makes existing proofs fail to match.
    EXPECT_EQ(reloaded->getUserPassword(),
              crypto.encryptMachineNameUsingPasswordHash(secret, hostName, std::string("mia"), "mervane",
                                                         b64(kGoodPassword), reloaded->getSalt().value()));
    EXPECT_EQ(backups, 1);
    ASSERT_EQ(logger.withCode("000036").size(), 1U);
    EXPECT_EQ(logger.withCode("000036")[0].message, "userWasRegistered[mia]");
}

TEST_F(RegistrationTest, SettingsThatCameWithTheBodyAreReplaced) {
    auto user = newUser("noah");
    // The settings list of a submitted user can already have entries. Registration has to discard
    // them, not add to them, so both the foreign key and the total are checked.
    user->getConfigurations().push_back(std::make_shared<Configuration>("EVIL", "1"));
    service->registerUser(user);
    auto reloaded = *stored("noah");
    for (const auto& row : reloaded->getConfigurations()) EXPECT_NE(row->getConfigKey(), "EVIL");
    EXPECT_EQ(reloaded->getConfigurations().size(), UserSettings::registeredUserKeys().size());
}

// The user name enters the proof too, so different proofs alone would not show that the salts
// differ; they are compared on their own.
TEST_F(RegistrationTest, SamePasswordGivesDifferentSaltsAndProofs) {
    auto a = registered("olga");
    auto b = registered("paul");
    EXPECT_NE(a->getSalt(), b->getSalt());
    EXPECT_NE(a->getUserPassword(), b->getUserPassword());
}

// The refusal body never carries the submitted password back; the marker stays visible.
TEST_F(RegistrationTest, RefusalBodyAndLogsCarryNoPassword) {
    const std::string password = "Secret#Pass1";
    // Only the name is wrong here. The password passes the rules and gets no marker, so it would
    // still be in the object when the refusal body is built.
    auto user = newUser("bad name", password, std::string("Org"));
    try {
        service->registerUser(user);
        FAIL();
    } catch (const UserValidationException& e) {
        const std::string body = e.getValidationDetail().dump();
        EXPECT_EQ(body.find(b64(password)), std::string::npos) << body;
        EXPECT_EQ(e.getValidationDetail()["userName"], "Invalid");
        // An empty string, so the member stays in the body but without its value, whereas the salt
        // is left out entirely.
        EXPECT_EQ(e.getValidationDetail()["userPassword"], "");
        EXPECT_EQ(e.getValidationDetail()["userCredentials"], "");
        EXPECT_FALSE(e.getValidationDetail().contains("salt"));
    }
    // Now the password breaks the rules as well, so its field holds the marker, and that may be
    // shown.
    auto marked = newUser("bad name", "short", std::string("Org"));
    try {
        service->registerUser(marked);
    } catch (const UserValidationException& e) {
        EXPECT_EQ(e.getValidationDetail()["userPassword"], "Invalid");
    }
    registered("quinn", password);
    // A login follows the registration so that its log records are searched too, for the plain and
    // for the encoded password.
    login("quinn", password);
    for (const auto& r : logger.records()) {
        EXPECT_EQ(r.message.find(password), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find(b64(password)), std::string::npos) << r.message;
    }
}

// With this property on, a name with blanks, a password of one character and no organisation all
// pass. Only the check for an existing name remains, and it still ignores letter case, as the
// second call shows.
TEST_F(RegistrationTest, CoupledModeValidatesNothingButTheExistence) {
    properties["dravik.enabled"] = "true";
    reopen();
    start();
    auto user = std::make_shared<MervaneUser>();
    user->setUserName(std::string("any name with blanks"));
    user->setUserPassword(b64("x"));
    EXPECT_NO_THROW(service->registerUser(user));
    EXPECT_THROW(service->registerUser(newUser("ANY NAME WITH BLANKS")), UserValidationException);
}

}  // namespace
}  // namespace mervane::users::testing

namespace mervane::users::testing {
namespace {

// Outside input of any size or content is answered by the rules, never by a crash.
TEST(UserValidatorInputTest, LongAndRandomInputIsRefusedCleanly) {
    mervane::testing::RecordingLogger logger;
    const common::control::MetadataManager messages;
    UserValidator validator(logger, messages);
    MervaneUser user;
    // Names have no upper length limit, so a million letters are valid. Matching that recurses
    // once per character could run out of stack at this size.
    user.setUserName(std::string(1000000, 'a'));
    EXPECT_TRUE(validator.validateUserName(user));
    // The one bad character comes last, so the check has to read the whole name before it can
    // refuse.
    user.setUserName(std::string(1000000, 'a') + "-");
    EXPECT_FALSE(validator.validateUserName(user));
    user.setOrganisation(std::string(1000000, 'o'));
    EXPECT_FALSE(validator.validateOrganisation(user));
    // Upper case, lower case, digit and special character are all there, which leaves the length
    // as the only reason to refuse.
    user.setUserPassword(b64(std::string(1000000, 'A') + "a1#"));
    EXPECT_FALSE(validator.validatePassword(user));

    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 119 and so fall on both sides of the limit of 100.
        std::string bytes(random() % 120, '\0');
        for (auto& c : bytes) c = static_cast<char>(random() % 256);
        EXPECT_NO_FATAL_FAILURE(UserValidator::isAcceptablePassword(bytes));
        MervaneUser candidate;
        candidate.setUserPassword(b64(bytes));
        EXPECT_NO_THROW(validator.validatePassword(candidate));
        candidate.setUserPassword(bytes);  // not Base64 at all: the decoder's error, or a verdict
        // Either verdict or std::invalid_argument is fine here; any other exception leaves the
        // loop and fails the test.
        try {
            validator.validatePassword(candidate);
        } catch (const std::invalid_argument&) {
        }
    }
}

}  // namespace
}  // namespace mervane::users::testing

namespace mervane::users::testing {
namespace {

// The forms the interface document shows for the registration's members accept what the rules
// accept.
TEST(UserValidatorFormsTest, TheDocumentedFormsAreTheRules) {
    mervane::testing::RecordingLogger logger;
    const common::control::MetadataManager messages;
    UserValidator validator(logger, messages);
    // regex_match needs the whole text to fit, so the comparison holds whether or not the pattern
    // is anchored.
    const std::regex name(std::string(UserValidator::userNameForm().pattern), std::regex::ECMAScript);
    for (const char* text : {"user1", "U", "9", "", "user name", "user-1", "us\xC3\xA4r", "a_b", "Ab9z"}) {
        MervaneUser user;
        user.setUserName(std::string(text));
        EXPECT_EQ(std::regex_match(std::string(text), name), validator.validateUserName(user)) << text;
    }
    const auto organisation = UserValidator::organisationForm();
    for (std::size_t n : {1u, 100u, 101u}) {
        MervaneUser user;
        user.setOrganisation(std::string(n, 'o'));
        // Both limits are read without a check, so the form has to set them. Of the lengths tried,
        // 1 and 100 are the edges and 101 is just outside.
        EXPECT_EQ(n >= *organisation.minLength && n <= *organisation.maxLength,
                  validator.validateOrganisation(user))
            << n;
    }
    // The example password of the document registers.
    MervaneUser user;
    // The example goes in without encoding, since validatePassword() decodes what it finds: the
    // form has to show the password in its Base64 form.
    user.setUserPassword(UserValidator::passwordForm().example->get<std::string>());
    EXPECT_TRUE(validator.validatePassword(user));
}

}  // namespace
}  // namespace mervane::users::testing
