#include "common/control/metadata_manager.hpp"

#include <nlohmann/json.hpp>

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/message_source.hpp"
#include "common/control/safe_string.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::common::control {

namespace {

constexpr std::string_view kInvalidLocale = "Invalid locale";
constexpr std::string_view kInvalidCorrelationId =
    "Invalid correlation id. It cannot contain spaces or html chars";

// The request served by this thread: its language and correlation id live here and nowhere else.
struct RequestState {
    RequestInfo info;
    std::string locale = "en";
    std::string correlationId;
};

thread_local RequestState* currentState = nullptr;

// Number of characters (code points) of a UTF-8 text; invalid bytes count one each.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

struct MetadataManager::RequestScope::State {
    RequestState own;
    RequestState* previous = nullptr;
};

MetadataManager::RequestScope::RequestScope(RequestInfo request) : previous_(std::make_unique<State>()) {
    previous_->own.info = std::move(request);
    previous_->previous = currentState;
    currentState = &previous_->own;
}

MetadataManager::RequestScope::RequestScope(const RequestSnapshot& snapshot)
    : RequestScope(snapshot.request) {
    previous_->own.locale = snapshot.locale;
    previous_->own.correlationId = snapshot.correlationId;
}

MetadataManager::RequestScope::~RequestScope() { currentState = previous_->previous; }

std::optional<MetadataManager::RequestSnapshot> MetadataManager::snapshot() {
    if (!currentState) return std::nullopt;
    return RequestSnapshot{currentState->info, currentState->locale, currentState->correlationId};
}

const RequestInfo* MetadataManager::currentRequest() { return currentState ? &currentState->info : nullptr; }

MetadataManager::MetadataManager()
    : i18n_(std::make_shared<KAVROI18N>(ResourceBundleMessageSource::createApplicationMessageSource())) {}

MetadataManager::MetadataManager(std::shared_ptr<KAVROI18N> i18n) : i18n_(std::move(i18n)) {}

std::string MetadataManager::getMessage(std::string_view code) const {
    if (currentState) return i18n_->getMessage(code, MessageArgs{}, currentState->locale);
    return i18n_->getMessage(code);
}

std::string MetadataManager::getMessage(std::string_view code, const MessageArgs& arguments) const {
    if (currentState) return i18n_->getMessage(code, arguments, currentState->locale);
    return i18n_->getMessage(code, arguments);
}

std::string MetadataManager::getMessage(std::string_view code, const MessageArgs& arguments,
                                        std::string_view language) const {
    return i18n_->getMessage(code, arguments, language);
}

std::string MetadataManager::getEnglishMessage(std::string_view code) const {
    return i18n_->getEnglishMessage(code);
}

std::string MetadataManager::getEnglishMessage(std::string_view code, const MessageArgs& arguments) const {
    return i18n_->getEnglishMessage(code, arguments);
}

std::string MetadataManager::getLocale() const {
    if (currentState) return currentState->locale;
    return i18n_->getLocale();
}

void MetadataManager::setLocale(std::optional<std::string_view> language) {
    validateLocale(language);
    if (currentState) currentState->locale = std::string(*language);
    i18n_->setLocale(std::string(*language));
}

std::string MetadataManager::getCorrelationId() const {
    if (currentState) return currentState->correlationId;
    return {};
}

void MetadataManager::setCorrelationId(std::optional<std::string_view> id) {
    const std::string_view value = id.value_or(std::string_view());
    validateCorrelationId(value);
    if (currentState) currentState->correlationId = std::string(value);
}

void MetadataManager::validateLocale(std::optional<std::string_view> language) {
    if (!language || characterCount(*language) != 2 || !safe_string::isHtmlSafe(*language)) {
        throw InvalidInputException(std::string(kInvalidLocale));
    }
}

void MetadataManager::validateCorrelationId(std::string_view id) {
    if (id.empty()) return;
    if (safe_string::containsWhitespace(id) || !safe_string::isHtmlSafe(id)) {
        throw InvalidInputException(std::string(kInvalidCorrelationId));
    }
}

namespace {

// Made once from the checks' own tables: a scan of every character the checks may refuse.
const std::string& localePattern() {
    static const std::string pattern = forms::excludingPattern(&safe_string::isHtmlEscaped);
    return pattern;
}

const std::string& correlationIdPattern() {
    static const std::string pattern = forms::excludingPattern(
        [](char32_t c) { return safe_string::isHtmlEscaped(c) || safe_string::isWhitespace(c); });
    return pattern;
}

}  // namespace

JsonShape MetadataManager::localeForm() {
    return JsonShape::text(
               "The language of the messages: \"de\" gives German, any other two characters English; "
               "characters that HTML escapes (\"&<>'\" and the other named entities) are refused")
        .withLength(2, 2)
        .withPattern(localePattern())
        .withDefault("en");
}

JsonShape MetadataManager::correlationIdForm() {
    return JsonShape::text(
               "The caller's identifier of the request, written with its log records: no white space and "
               "no character that HTML escapes (\"&<>'\" and the other named entities)")
        .withPattern(correlationIdPattern())
        .withExample("tool-request-1");
}

std::array<std::string, 2> MetadataManager::mapperResponse(const RequestInfo* request, Logger& logger,
                                                           const std::exception_ptr& error) const {
    const std::string path = request ? request->path : std::string("n/a");
    const std::string language =
        request && request->localeHeader ? *request->localeHeader : std::string("en");
    const std::string text = getEnglishMessage("genericExceptionOccurred", {path});
    logger.log(Level::INFO, "000626X", text, "MetadataManager");
    logger.logToFileOnly("MetadataManager", text, error);
    return {path, language};
}

}  // namespace mervane::common::control
