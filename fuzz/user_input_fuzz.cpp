// Registration input (user name, organisation, Base64 password) and identity-provider token
// answers on arbitrary bytes: a verdict or the documented error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ios>
#include <stdexcept>
#include <string>

#include "logs/logger.hpp"
#include "users/session.hpp"
#include "users/user_validator.hpp"

namespace {

class SilentLogger : public mervane::logs::Logger {
public:
    void logEnteringToFile(std::string_view, std::string_view) override {}
    void logExitingToFile(std::string_view, std::string_view) override {}
    bool isLoggable(std::string_view, mervane::logs::Level) const override { return false; }
    std::string getConfigLoggingLevel() const override { return "INFO"; }
    void setConfigLoggingLevel(std::string) override {}

protected:
    void write(const mervane::logs::LogCall&) override {}
    void writeFileOnly(const mervane::logs::LogCall&) override {}
    std::string englishMessage(std::string_view key, const std::vector<std::string>&) override {
        return std::string(key);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SilentLogger logger;
    static mervane::users::UserValidator validator(logger);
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
