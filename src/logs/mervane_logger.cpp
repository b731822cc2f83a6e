/*
 * Sends each log call to the text log and, if it is severe enough, to the audit store. Two
 * thresholds apply in turn: the back end's level for the class decides whether write() does
 * anything at all, then the configured level name decides whether add() hands a record to the
 * sink. Changing one does not change the other. The hooks and the level name are replaced as whole
 * immutable objects, so a call that has loaded one keeps using it while another thread stores a
 * new one.
 */
#include "logs/mervane_logger.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/control/ascii.hpp"
#include "logs/log_context.hpp"

namespace mervane::logs {

using common::control::Level;
using common::control::levelName;
using common::control::LogCall;
using common::control::parseLevel;

namespace {

constexpr std::string_view logIdKey = "logId";
constexpr std::string_view userIdKey = "userId";
constexpr std::string_view correlationIdKey = "correlationId";
constexpr std::string_view plantIdKey = "plantId";

// Whitespace alone counts as blank, so the " " that trace() passes as its id is shown as a missing
// one.
bool isBlank(std::string_view text) { return common::control::ascii::trimWhitespace(text).empty(); }

}  // namespace

MervaneLogger::MervaneLogger(std::string configLoggingLevel, std::string prefix, LoggerHooks hooks,
                             std::shared_ptr<AuditSink> sink, LogBackend& backend)
    : configLoggingLevel_(std::make_shared<const std::string>(std::move(configLoggingLevel))),
      prefix_(std::move(prefix)),
      hooks_(std::make_shared<const LoggerHooks>(std::move(hooks))),
      sink_(std::move(sink)),
      backend_(backend) {}

// Replaces the whole set: a hook left empty in the new one is gone, not kept from the old.
void MervaneLogger::setHooks(LoggerHooks hooks) {
    hooks_.store(std::make_shared<const LoggerHooks>(std::move(hooks)));
}

bool MervaneLogger::isLoggable(std::string_view className, Level level) const {
    return backend_.isLoggable(className, level);
}

// Returns a copy, because the loaded pointer is released at the end of this statement.
std::string MervaneLogger::getConfigLoggingLevel() const { return *configLoggingLevel_.load(); }

void MervaneLogger::setConfigLoggingLevel(std::string levelName) {
    configLoggingLevel_.store(std::make_shared<const std::string>(std::move(levelName)));
}

void MervaneLogger::write(const LogCall& call) {
    if (!backend_.isLoggable(call.className, call.level)) return;
    // The id has to be in the thread's context while the back end writes, so that a pattern with
    // %X{logId} can show it. The audit text does not depend on this: formatMessage() gets the id
    // as an argument.
    registerLoggingParameters(call.logId);
    backend_.write(call.level, call.className, call.className, call.method, call.message, call.error);
    unregisterLoggingParameters();
    add(call.level, formatMessage(call.logId, call.message));
}

// Neither touches the context nor calls add(), so nothing written this way reaches the audit
// store.
void MervaneLogger::writeFileOnly(const LogCall& call) {
    if (!backend_.isLoggable(call.className, call.level)) return;
    backend_.write(call.level, call.className, call.className, call.method, call.message, call.error);
}

std::string MervaneLogger::englishMessage(std::string_view messageKey,
                                          const std::vector<std::string>& arguments) {
    const auto hooks = hooks_.load();
    if (hooks->englishMessage) return hooks->englishMessage(messageKey, arguments);
    // Without a hook the key itself is the message, and the arguments are dropped.
    return std::string(messageKey);
}

// Gives two lines in the text log when FINER is on: the bare mark, then the method name with the
// suffix through write(). The second does not become an audit record, since no configured level
// lets FINER through to the store.
void MervaneLogger::trace(std::string_view className, std::string_view methodName, std::string_view mark,
                          std::string_view suffix) {
    if (backend_.isLoggable(className, Level::FINER)) {
        backend_.write(Level::FINER, className, className, methodName, mark);
    }
    const std::string message = std::string(methodName) + std::string(suffix);
    write(LogCall{Level::FINER, " ", message, className, methodName, {}});
}

void MervaneLogger::logEnteringToFile(std::string_view className, std::string_view methodName) {
    trace(className, methodName, "ENTRY", " ENTRY");
}

void MervaneLogger::logExitingToFile(std::string_view className, std::string_view methodName) {
    trace(className, methodName, "RETURN", " EXITING");
}

// Compares exact upper-case names, so a configured "info" stores nothing. With "WARNING"
// configured, WARNING and SEVERE are stored and INFO is not.
bool MervaneLogger::shouldLogToPersistentStores(Level level) const {
    const std::string configured = getConfigLoggingLevel();
    const std::string name = levelName(level);
    auto among = [&name](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // The three finest settings act alike: FINE is the lowest level stored, even when FINEST is
    // configured.
    if (configured == "FINEST" || configured == "FINER" || configured == "FINE") {
        return among({"FINE", "CONFIG", "INFO", "WARNING", "SEVERE"});
    }
    if (configured == "CONFIG") return among({"CONFIG", "INFO", "WARNING", "SEVERE"});
    if (configured == "INFO") return among({"INFO", "WARNING", "SEVERE"});
    if (configured == "WARNING") return among({"WARNING", "SEVERE"});
    if (configured == "SEVERE") return name == "SEVERE";
    return false;
}

void MervaneLogger::add(Level level, std::string text) {
    // Tested before the hook is called, so a record that is not stored costs no user lookup.
    if (!shouldLogToPersistentStores(level) || !sink_) return;
    const auto hooks = hooks_.load();
    // Stays empty without a hook, and the record then carries no user.
    std::optional<std::string> user;
    if (hooks->sessionUserName) user = hooks->sessionUserName();
    // The audit record's time, on the clock that stamps the file log's lines.
    sink_->add(KAVROLog(std::move(user), levelName(level), std::move(text), backend_.clock().epochMillis()));
}

void MervaneLogger::setLoggersLogLevel(std::string_view levelName,
                                       const std::vector<std::string>& loggerNames) {
    // Parsed before the loop, so a bad name throws before any logger has been changed. Lower case
    // is accepted here.
    const auto level = parseLevel(common::control::ascii::upperCase(levelName));
    if (!level) throw std::invalid_argument("Bad level \"" + std::string(levelName) + "\"");
    for (const auto& name : loggerNames) {
        // An empty name stands for the root logger.
        if (name.empty()) {
            backend_.setRootLevel(*level);
        } else {
            backend_.setLevel(name, *level);
        }
    }
}

std::string MervaneLogger::getLogString(std::optional<std::string_view> prefix,
                                        std::optional<std::string_view> value) {
    // The prefix is left out too when the value is missing or blank, so a prefix never stands
    // alone.
    if (!value || isBlank(*value)) return " - ";
    return prefix ? std::string(*prefix) + std::string(*value) : std::string(*value);
}

// Builds "user code correlation : message". With user "anna", prefix "MERVANE", id "1001", no
// correlation id and message "Saved" the result is "anna MERVANE1001  -  : Saved".
std::string MervaneLogger::formatMessage(std::string_view logId, std::string_view message) const {
    // Only a request thread carries a correlation id; background threads show " - ".
    const auto correlationId = contextGet(correlationIdKey);
    const auto userId = contextGet(userIdKey);
    const std::string correlation = getLogString(
        std::nullopt, correlationId ? std::optional<std::string_view>(*correlationId) : std::nullopt);
    const std::string user =
        getLogString(std::nullopt, userId ? std::optional<std::string_view>(*userId) : std::nullopt);
    const std::string code = getLogString(std::string_view(prefix_), logId);
    std::string text;
    // The 5 are the separators: two single spaces and the three characters of " : ".
    text.reserve(user.size() + code.size() + correlation.size() + message.size() + 5);
    text += user;
    text += ' ';
    text += code;
    text += ' ';
    text += correlation;
    text += " : ";
    text += message;
    return text;
}

void MervaneLogger::registerLoggingParameters(std::string_view logId) {
    // An empty id puts nothing, so no bare prefix shows up as an id.
    if (!logId.empty()) contextPut(logIdKey, prefix_ + std::string(logId));
}

void MervaneLogger::unregisterLoggingParameters() {
    contextRemove(logIdKey);
    contextRemove(plantIdKey);
}

}  // namespace mervane::logs
