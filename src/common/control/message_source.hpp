#pragma once

// The message source behind MetadataManager: bundle files in ".properties" syntax, looked up
// by base name and language along the bundle chain (language bundle, then base bundle), texts
// formatted by the numbered-placeholder rules ("{0}", apostrophe quoting, language number forms).
// Most code wants MetadataManager (metadata_manager.hpp) instead.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/control/message_args.hpp"
#include "common/control/properties_parser.hpp"

namespace mervane::common::control {

// Language, optional country and variant; the language is kept in lower case.
struct Locale {
    std::string language;
    std::string country;
    std::string variant;

    Locale() = default;
    explicit Locale(std::string_view language, std::string_view country = {}, std::string_view variant = {});

    static Locale english() { return Locale("en"); }
    static Locale englishUnitedStates() { return Locale("en", "US"); }

    std::string toString() const;  // "de", "en_US"
    bool operator==(const Locale& other) const = default;
    bool operator<(const Locale& other) const {
        return std::tie(language, country, variant) < std::tie(other.language, other.country, other.variant);
    }
};

// Raised by a lookup without a key.
class NoSuchMessageException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A compiled message text. Placeholders are "{index}" (decimal, from 0); a placeholder without
// an argument is written back as it stands; a single apostrophe quotes up to the next one and
// is dropped, two in a row give one apostrophe.
class MessageFormat {
public:
    MessageFormat(std::string_view pattern, Locale locale);

    std::string format(const MessageArgs& arguments) const;

    // One argument in the locale's form: numbers grouped ("1,234.5" / "1.234,5"), time points
    // in the short date and time form, absent values as "null".
    static std::string formatArgument(const MessageArg& argument, const Locale& locale);

private:
    struct Part {
        bool placeholder = false;
        std::string text;  // literal text, or the placeholder as written
        std::size_t index = 0;
    };
    std::vector<Part> parts_;
    Locale locale_;
};

// One loaded bundle file and its parent in the chain.
class ResourceBundle {
public:
    ResourceBundle(std::string name, const properties::Entries& entries);

    const std::string& name() const noexcept { return name_; }
    const std::string* findOwn(std::string_view key) const;
    // Own table, then each parent in turn.
    const std::string* find(std::string_view key) const;
    std::size_t size() const noexcept { return table_.size(); }

    void setParent(std::shared_ptr<const ResourceBundle> parent) { parent_ = std::move(parent); }
    const std::shared_ptr<const ResourceBundle>& parent() const noexcept { return parent_; }

private:
    std::string name_;
    std::map<std::string, std::string, std::less<>> table_;
    std::shared_ptr<const ResourceBundle> parent_;
};

// Resource names such as "locale/messages-common_de.properties" to file contents; absent when
// there is no such resource.
using ResourceLoader = std::function<std::optional<std::string_view>(std::string_view resourceName)>;

// The resources built into the program (src/locale/*.properties under "locale/").
ResourceLoader builtinResourceLoader();

class AbstractMessageSource {
public:
    virtual ~AbstractMessageSource() = default;

    // The text of the code for the locale (absent: English, United States). A code found in no
    // bundle gives the code itself when useCodeAsDefaultMessage is set; otherwise, and for an
    // absent code, NoSuchMessageException.
    std::string getMessage(const std::optional<std::string_view>& code,
                           const std::optional<MessageArgs>& arguments,
                           const std::optional<Locale>& locale) const;

    bool isAlwaysUseMessageFormat() const noexcept { return alwaysUseMessageFormat_; }
    void setAlwaysUseMessageFormat(bool value) noexcept { alwaysUseMessageFormat_ = value; }
    bool isUseCodeAsDefaultMessage() const noexcept { return useCodeAsDefaultMessage_; }
    void setUseCodeAsDefaultMessage(bool value) noexcept { useCodeAsDefaultMessage_ = value; }

protected:
    virtual std::optional<std::string> resolveCodeWithoutArguments(std::string_view code,
                                                                   const Locale& locale) const = 0;
    virtual std::shared_ptr<const MessageFormat> resolveCode(std::string_view code,
                                                             const Locale& locale) const = 0;

private:
    bool alwaysUseMessageFormat_ = false;
    bool useCodeAsDefaultMessage_ = false;
};

class AbstractResourceBasedMessageSource : public AbstractMessageSource {
public:
    // Empties the set, then adds each name (trimmed); an empty or blank name throws
    // std::invalid_argument "Basename must not be empty".
    void setBasenames(const std::vector<std::string>& names);
    void addBasenames(const std::vector<std::string>& names);
    const std::vector<std::string>& getBasenameSet() const noexcept { return basenameSet_; }

    const std::optional<std::string>& getDefaultEncoding() const noexcept { return defaultEncoding_; }
    void setDefaultEncoding(std::optional<std::string> encoding) { defaultEncoding_ = std::move(encoding); }
    bool isFallbackToSystemLocale() const noexcept { return fallbackToSystemLocale_; }
    void setFallbackToSystemLocale(bool value) noexcept { fallbackToSystemLocale_ = value; }
    long long getCacheMillis() const noexcept { return cacheMillis_; }
    void setCacheMillis(long long millis) noexcept { cacheMillis_ = millis; }

    // "ResourceBundleMessageSource: basenames=[locale/messages-common, locale/messages-mervane]"
    virtual std::string toString() const;

protected:
    std::vector<std::string> basenameSet_;

private:
    std::optional<std::string> defaultEncoding_;
    bool fallbackToSystemLocale_ = true;
    long long cacheMillis_ = -1;
};

class ResourceBundleMessageSource : public AbstractResourceBasedMessageSource {
public:
    // Where warnings of the message source go (a missing bundle file); stderr when unset.
    using WarningSink = std::function<void(const std::string&)>;

    explicit ResourceBundleMessageSource(ResourceLoader loader = builtinResourceLoader());

    // The application's configuration: common family first, product family second, no
    // fallback to the process locale, the key as the default text.
    static std::shared_ptr<ResourceBundleMessageSource> createApplicationMessageSource();

    void setWarningSink(WarningSink sink) { warningSink_ = std::move(sink); }

    std::shared_ptr<const ResourceBundle> getResourceBundle(std::string_view basename,
                                                            const Locale& locale) const;
    std::shared_ptr<const MessageFormat> getMessageFormat(const std::shared_ptr<const ResourceBundle>& bundle,
                                                          std::string_view code, const Locale& locale) const;
    static const std::string* getStringOrNull(const ResourceBundle& bundle, std::string_view key);

    std::string toString() const override;

    // The loading policy handed to the bundle loader.
    class MessageSourceControl {
    public:
        explicit MessageSourceControl(const ResourceBundleMessageSource& owner) : owner_(owner) {}
        std::shared_ptr<ResourceBundle> newBundle(std::string_view baseName, const Locale& locale) const;
        std::optional<Locale> getFallbackLocale(std::string_view baseName, const Locale& locale) const;
        long long getTimeToLive(std::string_view baseName, const Locale& locale) const;
        bool needsReload() const { return false; }

    private:
        const ResourceBundleMessageSource& owner_;
    };

protected:
    std::optional<std::string> resolveCodeWithoutArguments(std::string_view code,
                                                           const Locale& locale) const override;
    std::shared_ptr<const MessageFormat> resolveCode(std::string_view code,
                                                     const Locale& locale) const override;

    std::shared_ptr<const ResourceBundle> doGetBundle(std::string_view basename, const Locale& locale) const;

private:
    static std::vector<std::string> candidateNames(std::string_view basename, const Locale& locale);

    ResourceLoader loader_;
    MessageSourceControl control_;
    WarningSink warningSink_;

    mutable std::shared_mutex bundlesMutex_;
    mutable std::map<std::string, std::map<Locale, std::shared_ptr<const ResourceBundle>>, std::less<>>
        cachedResourceBundles_;
    mutable std::shared_mutex formatsMutex_;
    mutable std::map<
        const ResourceBundle*,
        std::map<std::string, std::map<Locale, std::shared_ptr<const MessageFormat>>, std::less<>>>
        cachedBundleMessageFormats_;
};

// The application-wide message object: the message source and the current language ("en" at
// start). Shared by all threads; the language is replaced as a whole.
class KAVROI18N {
public:
    explicit KAVROI18N(std::shared_ptr<AbstractMessageSource> messageSource, std::string locale = "en");
    virtual ~KAVROI18N() = default;

    virtual std::string getEnglishMessage(std::string_view code) const;
    virtual std::string getEnglishMessage(std::string_view code, const MessageArgs& arguments) const;
    virtual std::string getLocale() const;
    virtual std::string getMessage(std::string_view code) const;
    virtual std::string getMessage(std::string_view code, const MessageArgs& arguments) const;
    virtual std::string getMessage(std::string_view code, const MessageArgs& arguments,
                                   std::string_view language) const;
    virtual void setLocale(std::string language);

    const std::shared_ptr<AbstractMessageSource>& messageSource() const noexcept { return messageSource_; }

private:
    std::shared_ptr<AbstractMessageSource> messageSource_;
    mutable std::mutex localeMutex_;
    std::string locale_;
};

}  // namespace mervane::common::control
