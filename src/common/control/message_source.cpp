/*
 * Looks up message texts by code in properties files and fills in their placeholders for a locale.
 * A request goes from KAVROI18N to AbstractMessageSource::getMessage, which has the
 * resource-bundle source try its basenames in order; each basename yields a chain of bundles from
 * the most specific locale file to the plain one. Texts asked for without arguments normally come
 * back as stored, the others are parsed into a MessageFormat and formatted. Bundles and parsed
 * formats are cached under two separate reader-writer locks, with loading and parsing done outside
 * them.
 */
#include "common/control/message_source.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <variant>

#include "common/control/ascii.hpp"
#include "locale/bundles.hpp"

namespace mervane::common::control {

namespace {

// Puts a separator wherever the count of digits still to come is a multiple of three. In "1234567"
// that is after the 1 (6 left) and the 4 (3 left), giving 1,234,567. Expects digits only; the
// callers add the sign.
std::string groupDigits(std::string digits, char separator) {
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[i]);
        const std::size_t left = n - 1 - i;
        // Without left > 0 a separator would follow the last digit, since 0 % 3 is 0 too.
        if (left > 0 && left % 3 == 0) out.push_back(separator);
    }
    return out;
}

// Relies on lower case, which is how the Locale constructor stores a language. Other languages get
// the English form.
bool germanNumberForm(const Locale& locale) { return locale.language == "de"; }

std::string formatInteger(bool negative, std::uint64_t magnitude, const Locale& locale) {
    std::string text = groupDigits(std::to_string(magnitude), germanNumberForm(locale) ? '.' : ',');
    return negative ? "-" + text : text;
}

// Rounds to three decimals and drops trailing zeros: 1234.5 is printed as 1234.500 and becomes
// 1,234.5, or 1.234,5 in German form.
std::string formatDouble(double value, const Locale& locale) {
    if (std::isnan(value)) return "NaN";
    const bool german = germanNumberForm(locale);
    if (std::isinf(value)) return value < 0 ? "-\xE2\x88\x9E" : "\xE2\x88\x9E";
    // The largest double has 309 digits before the point, so it fits with its three decimals.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::fabs(value));
    std::string fixed(buffer);
    const auto dot = fixed.find('.');
    std::string integral = fixed.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : fixed.substr(dot + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string text = groupDigits(integral, german ? '.' : ',');
    if (!fraction.empty()) text += (german ? "," : ".") + fraction;
    // Judged by the rounded digits, so that -0.0001, printed as 0.000, is shown as 0 and not as
    // -0.
    const bool negative = value < 0 && (integral != "0" || !fraction.empty());
    return negative ? "-" + text : text;
}

// Uses the time zone of the process. 5 March 2024, 14:07 becomes "05.03.24, 14:07" in German and
// "3/5/24, 2:07 PM" otherwise.
std::string formatTime(const MessageArg::TimePoint& when, const Locale& locale) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    if (locale.language == "de") {
        std::strftime(buffer, sizeof buffer, "%d.%m.%y, %H:%M", &local);
        return buffer;
    }
    // Hours 0 and 12 are both written as 12, and 13 becomes 1.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    std::snprintf(buffer, sizeof buffer, "%d/%d/%02d, %d:%02d %s", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

}  // namespace

// Normalises the case, so that "DE" and "de" lead to the same file names; the variant keeps its
// case.
Locale::Locale(std::string_view language, std::string_view country, std::string_view variant)
    : language(ascii::lowerCase(language)), country(ascii::upperCase(country)), variant(variant) {}

std::string Locale::toString() const {
    std::string text = language;
    // An empty country still gets its underscore when a variant follows: de with variant X gives
    // de__X.
    if (!country.empty() || !variant.empty()) text += "_" + country;
    if (!variant.empty()) text += "_" + variant;
    return text;
}

// Parses the pattern once into literal and placeholder parts. Outside a placeholder, '' stands for
// one apostrophe, while a single one opens or closes a stretch in which braces are plain text:
// "It's {0}" becomes the literal "Its {0}", but "It''s {0}" becomes "It's " and argument 0. A
// quote left open is accepted, a placeholder left open is not.
MessageFormat::MessageFormat(std::string_view pattern, Locale locale) : locale_(std::move(locale)) {
    std::vector<Part> parts;
    std::string literal;
    std::string argument;  // text between the braces of the current placeholder
    bool inArgument = false;
    // Serves both states: a placeholder opens and closes only outside quotes, so the flag is false
    // at each change.
    bool inQuote = false;
    int braceDepth = 0;
    bool malformed = false;
    // Runs before each placeholder and once at the end, which keeps the parts in pattern order.
    auto flushLiteral = [&] {
        if (!literal.empty()) {
            parts.push_back(Part{false, literal, 0});
            literal.clear();
        }
    };
    for (std::size_t i = 0; i < pattern.size() && !malformed; ++i) {
        const char c = pattern[i];
        if (!inArgument) {
            if (c == '\'') {
                if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                    literal.push_back('\'');
                    ++i;
                } else {
                    inQuote = !inQuote;
                }
            } else if (c == '{' && !inQuote) {
                inArgument = true;
                argument.clear();
            } else {
                literal.push_back(c);
            }
            continue;
        }
        // Quoted text inside the braces is kept with its quotes, and a } in it does not end the
        // placeholder.
        if (inQuote) {
            argument.push_back(c);
            if (c == '\'') inQuote = false;
            continue;
        }
        // Nested braces are counted, so that only the } matching the opening one ends the
        // placeholder.
        if (c == '{') {
            ++braceDepth;
            argument.push_back(c);
        } else if (c == '}' && braceDepth > 0) {
            --braceDepth;
            argument.push_back(c);
        } else if (c == '}') {
            inArgument = false;
            // Only "{index}" and "{index,type...}" with a decimal index are placeholders.
            const std::string index = argument.substr(0, argument.find(','));
            // Nine digits keep std::stoul in range, as 999999999 fits even a 32-bit unsigned long.
            // Blanks, as in "{ 0 }", fail the test too.
            if (index.empty() || index.size() > 9 ||
                !std::all_of(index.begin(), index.end(), [](unsigned char d) { return std::isdigit(d); })) {
                malformed = true;
                break;
            }
            flushLiteral();
            // Whatever follows the comma is dropped, so {0,number,#} acts as {0}. The text kept
            // here is shown if the argument is missing.
            parts.push_back(Part{true, "{" + index + "}", static_cast<std::size_t>(std::stoul(index))});
        } else {
            if (c == '\'') inQuote = true;
            argument.push_back(c);
        }
    }
    if (inArgument) malformed = true;
    if (malformed) {
        // A text that is no valid format is shown as stored rather than failing the lookup.
        parts_.assign(1, Part{false, std::string(pattern), 0});
        return;
    }
    flushLiteral();
    parts_ = std::move(parts);
}

// A placeholder beyond the arguments stays visible: with two arguments, {2} is written as {2}. An
// argument that is present but absent in value gives null.
std::string MessageFormat::format(const MessageArgs& arguments) const {
    std::string out;
    const auto& values = arguments.values();
    for (const Part& part : parts_) {
        if (!part.placeholder) {
            out += part.text;
        } else if (part.index < values.size()) {
            out += formatArgument(values[part.index], locale_);
        } else {
            out += part.text;
        }
    }
    return out;
}

std::string MessageFormat::formatArgument(const MessageArg& argument, const Locale& locale) {
    return std::visit(
        [&](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "null";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return value;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                const bool negative = value < 0;
                // Negating the smallest int64 would overflow, so 1 is added before the negation
                // and again once the value is unsigned: -5 gives 4 + 1, and -9223372036854775808
                // gives 9223372036854775807 + 1.
                const std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-(value + 1)) + 1
                                                         : static_cast<std::uint64_t>(value);
                return formatInteger(negative, magnitude, locale);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return formatInteger(false, value, locale);
            } else if constexpr (std::is_same_v<T, double>) {
                return formatDouble(value, locale);
            } else {
                return formatTime(value, locale);
            }
        },
        argument.value());
}

ResourceBundle::ResourceBundle(std::string name, const properties::Entries& entries)
    : name_(std::move(name)) {
    // Assignment lets the last entry win when a key occurs twice.
    for (const auto& [key, value] : entries) table_[key] = value;
}

// The pointer leads into this bundle's table, so the caller has to keep the bundle alive while
// using it.
const std::string* ResourceBundle::findOwn(std::string_view key) const {
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : &it->second;
}

// Climbs from the specific bundle to its parents: a key missing in de_DE is taken from de, then
// from the base file. An empty text counts as found.
const std::string* ResourceBundle::find(std::string_view key) const {
    for (const ResourceBundle* bundle = this; bundle; bundle = bundle->parent_.get()) {
        if (const std::string* text = bundle->findOwn(key)) return text;
    }
    return nullptr;
}

// Serves names below "locale/" from the built-in table, which is keyed without that prefix:
// "locale/messages-common_de.properties" is looked up as "messages-common_de.properties". Other
// names give no content.
ResourceLoader builtinResourceLoader() {
    return [](std::string_view resourceName) -> std::optional<std::string_view> {
        constexpr std::string_view prefix = "locale/";
        if (resourceName.substr(0, prefix.size()) != prefix) return std::nullopt;
        const auto& files = mervane::locale::bundles();
        auto it = files.find(resourceName.substr(prefix.size()));
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

std::string AbstractMessageSource::getMessage(const std::optional<std::string_view>& code,
                                              const std::optional<MessageArgs>& arguments,
                                              const std::optional<Locale>& locale) const {
    const Locale effective = locale.value_or(Locale::englishUnitedStates());
    if (code) {
        // Without arguments the text is returned unparsed, so "It's" keeps its apostrophe, which
        // the formatted route would drop. An empty argument list counts as none.
        if (!alwaysUseMessageFormat_ && (!arguments || arguments->empty())) {
            if (auto text = resolveCodeWithoutArguments(*code, effective)) return *text;
        } else if (auto format = resolveCode(*code, effective)) {
            return format->format(arguments.value_or(MessageArgs{}));
        }
        // Reached when neither route found a text. A null code leaves nothing to return, so it
        // throws even with this flag set.
        if (useCodeAsDefaultMessage_) return std::string(*code);
    }
    throw NoSuchMessageException("No message found under code '" +
                                 (code ? std::string(*code) : std::string("null")) + "' for locale '" +
                                 effective.toString() + "'.");
}

void AbstractResourceBasedMessageSource::setBasenames(const std::vector<std::string>& names) {
    basenameSet_.clear();
    addBasenames(names);
}

// Keeps the order given, since the first basename that has a code wins; repeated names are skipped
// after trimming. A blank name throws, with the names ahead of it already added.
void AbstractResourceBasedMessageSource::addBasenames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string_view trimmed = ascii::trimWhitespace(name);
        if (trimmed.empty()) throw std::invalid_argument("Basename must not be empty");
        if (std::find(basenameSet_.begin(), basenameSet_.end(), trimmed) == basenameSet_.end()) {
            basenameSet_.emplace_back(trimmed);
        }
    }
}

std::string AbstractResourceBasedMessageSource::toString() const {
    std::string text = "AbstractResourceBasedMessageSource: basenames=[";
    for (std::size_t i = 0; i < basenameSet_.size(); ++i) text += (i ? ", " : "") + basenameSet_[i];
    return text + "]";
}

ResourceBundleMessageSource::ResourceBundleMessageSource(ResourceLoader loader)
    : loader_(std::move(loader)), control_(*this) {
    setDefaultEncoding("ISO-8859-1");
}

// messages-common comes first, so its text wins for a code that both files hold. A code found in
// neither is returned itself instead of raising an exception.
std::shared_ptr<ResourceBundleMessageSource> ResourceBundleMessageSource::createApplicationMessageSource() {
    auto source = std::make_shared<ResourceBundleMessageSource>();
    source->setBasenames({"locale/messages-common", "locale/messages-mervane"});
    source->setFallbackToSystemLocale(false);
    source->setUseCodeAsDefaultMessage(true);
    return source;
}

std::string ResourceBundleMessageSource::toString() const {
    std::string text = AbstractResourceBasedMessageSource::toString();
    // Cuts at the first colon, which swaps only the class name in front.
    return "ResourceBundleMessageSource" + text.substr(text.find(':'));
}

// Lists the most specific name first: de with DE gives base_de_DE, base_de and base. doGetBundle
// relies on this order to link parents. A variant counts only together with a country.
std::vector<std::string> ResourceBundleMessageSource::candidateNames(std::string_view basename,
                                                                     const Locale& locale) {
    std::vector<std::string> names;
    const std::string base(basename);
    if (!locale.language.empty() && !locale.country.empty() && !locale.variant.empty()) {
        names.push_back(base + "_" + locale.language + "_" + locale.country + "_" + locale.variant);
    }
    if (!locale.language.empty() && !locale.country.empty()) {
        names.push_back(base + "_" + locale.language + "_" + locale.country);
    }
    if (!locale.language.empty()) names.push_back(base + "_" + locale.language);
    names.push_back(base);
    return names;
}

std::shared_ptr<ResourceBundle> ResourceBundleMessageSource::MessageSourceControl::newBundle(
    std::string_view bundleName, const Locale& /*locale*/) const {
    const std::string resourceName = std::string(bundleName) + ".properties";
    auto content = owner_.loader_ ? owner_.loader_(resourceName) : std::nullopt;
    // Null means that there is no such file, which is no error: doGetBundle goes on to the next
    // name.
    if (!content) return nullptr;
    return std::make_shared<ResourceBundle>(std::string(bundleName), properties::parse(*content));
}

std::optional<Locale> ResourceBundleMessageSource::MessageSourceControl::getFallbackLocale(
    std::string_view /*baseName*/, const Locale& /*locale*/) const {
    // The process locale would be tried here; the application never asks for it.
    if (!owner_.isFallbackToSystemLocale()) return std::nullopt;
    return Locale::englishUnitedStates();
}

long long ResourceBundleMessageSource::MessageSourceControl::getTimeToLive(std::string_view /*baseName*/,
                                                                           const Locale& /*locale*/) const {
    return owner_.getCacheMillis() >= 0 ? owner_.getCacheMillis() : -1;
}

// Builds a fresh chain on each call and returns its most specific bundle, or null when no file
// exists. Caching is left to getResourceBundle.
std::shared_ptr<const ResourceBundle> ResourceBundleMessageSource::doGetBundle(std::string_view basename,
                                                                               const Locale& locale) const {
    std::shared_ptr<ResourceBundle> first;
    std::shared_ptr<ResourceBundle> last;
    for (const std::string& name : candidateNames(basename, locale)) {
        auto bundle = control_.newBundle(name, locale);
        if (!bundle) continue;
        if (!first) {
            first = bundle;
        } else {
            // Names without a file are left out of the chain, so de_DE gets the base bundle as its
            // parent when de is missing.
            last->setParent(bundle);
        }
        last = bundle;
    }
    if (!first) {
        // The comparison ends the recursion: the second call already runs with the fallback
        // locale, gets the same one back and returns what it has, even null.
        if (auto fallback = control_.getFallbackLocale(basename, locale);
            fallback && !(*fallback == locale)) {
            return doGetBundle(basename, *fallback);
        }
    }
    return first;
}

std::shared_ptr<const ResourceBundle> ResourceBundleMessageSource::getResourceBundle(
    std::string_view basename, const Locale& locale) const {
    // Zero or more milliseconds bypasses this cache and loads anew on each call; a negative value
    // turns the cache on.
    if (getCacheMillis() >= 0) return doGetBundle(basename, locale);
    {
        std::shared_lock lock(bundlesMutex_);
        if (auto outer = cachedResourceBundles_.find(basename); outer != cachedResourceBundles_.end()) {
            if (auto inner = outer->second.find(locale); inner != outer->second.end()) return inner->second;
        }
    }
    // Loaded without a lock, so that parsing blocks no reader; two threads may load the same
    // bundle at once.
    auto bundle = doGetBundle(basename, locale);
    // A miss is not stored, so the next lookup tries the load and warns again.
    if (!bundle) {
        const std::string text = "ResourceBundle [" + std::string(basename) +
                                 "] not found for MessageSource: Can't find bundle for base name " +
                                 std::string(basename) + ", locale " + locale.toString();
        if (warningSink_) {
            warningSink_(text);
        } else {
            std::cerr << text << '\n';
        }
        return nullptr;
    }
    std::unique_lock lock(bundlesMutex_);
    auto& slot = cachedResourceBundles_[std::string(basename)][locale];
    // Another thread may have filled the slot meanwhile; its bundle is kept, so that both callers
    // get the same object.
    if (!slot) slot = bundle;
    return slot;
}

const std::string* ResourceBundleMessageSource::getStringOrNull(const ResourceBundle& bundle,
                                                                std::string_view key) {
    return bundle.find(key);
}

std::shared_ptr<const MessageFormat> ResourceBundleMessageSource::getMessageFormat(
    const std::shared_ptr<const ResourceBundle>& bundle, std::string_view code, const Locale& locale) const {
    {
        std::shared_lock lock(formatsMutex_);
        if (auto byBundle = cachedBundleMessageFormats_.find(bundle.get());
            byBundle != cachedBundleMessageFormats_.end()) {
            if (auto byCode = byBundle->second.find(code); byCode != byBundle->second.end()) {
                if (auto byLocale = byCode->second.find(locale); byLocale != byCode->second.end()) {
                    return byLocale->second;
                }
            }
        }
    }
    const std::string* text = getStringOrNull(*bundle, code);
    if (!text) return nullptr;
    auto format = std::make_shared<const MessageFormat>(*text, locale);
    std::unique_lock lock(formatsMutex_);
    // The locale is part of the key even where the text is the same, because the format applies it
    // to its arguments: 1234 becomes 1.234 for de and 1,234 for en.
    auto& slot = cachedBundleMessageFormats_[bundle.get()][std::string(code)][locale];
    if (!slot) slot = format;
    return slot;
}

// Returns a copy of the text, since the pointer is good only while the bundle is held. A basename
// without a bundle is skipped, not treated as a failure.
std::optional<std::string> ResourceBundleMessageSource::resolveCodeWithoutArguments(
    std::string_view code, const Locale& locale) const {
    for (const std::string& basename : basenameSet_) {
        auto bundle = getResourceBundle(basename, locale);
        if (!bundle) continue;
        if (const std::string* text = getStringOrNull(*bundle, code)) return *text;
    }
    return std::nullopt;
}

// Takes the same walk through the basenames, but yields a parsed format; null means that none of
// them has the code.
std::shared_ptr<const MessageFormat> ResourceBundleMessageSource::resolveCode(std::string_view code,
                                                                              const Locale& locale) const {
    for (const std::string& basename : basenameSet_) {
        auto bundle = getResourceBundle(basename, locale);
        if (!bundle) continue;
        if (auto format = getMessageFormat(bundle, code, locale)) return format;
    }
    return nullptr;
}

// The lookups use messageSource_ without a null test, so the source passed in must not be null.
KAVROI18N::KAVROI18N(std::shared_ptr<AbstractMessageSource> messageSource, std::string locale)
    : messageSource_(std::move(messageSource)), locale_(std::move(locale)) {}

std::string KAVROI18N::getEnglishMessage(std::string_view code) const {
    return messageSource_->getMessage(code, std::nullopt, Locale("en"));
}

std::string KAVROI18N::getEnglishMessage(std::string_view code, const MessageArgs& arguments) const {
    return messageSource_->getMessage(code, arguments, Locale("en"));
}

// Returns a copy made under the lock, because setLocale may replace the string from another
// thread.
std::string KAVROI18N::getLocale() const {
    std::lock_guard lock(localeMutex_);
    return locale_;
}

// The locale is read once, before the lookup, so a setLocale during it does not change this
// message.
std::string KAVROI18N::getMessage(std::string_view code) const {
    return messageSource_->getMessage(code, std::nullopt, Locale(getLocale()));
}

std::string KAVROI18N::getMessage(std::string_view code, const MessageArgs& arguments) const {
    return messageSource_->getMessage(code, arguments, Locale(getLocale()));
}

// Takes the language from the caller and neither reads nor changes the stored locale.
std::string KAVROI18N::getMessage(std::string_view code, const MessageArgs& arguments,
                                  std::string_view language) const {
    return messageSource_->getMessage(code, arguments, Locale(language));
}

void KAVROI18N::setLocale(std::string language) {
    std::lock_guard lock(localeMutex_);
    locale_ = std::move(language);
}

}  // namespace mervane::common::control
