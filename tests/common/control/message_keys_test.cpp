// Every message key the code names has a text in the English and in the German bundle files,
// except the few keys that by design have none or only an English one.
//
// The code is read as C++ tokens (comments and raw strings skipped). A key is named where a
// string literal (a word such as "invalidSubject" or "certType.NoType") is
//   - the key argument of a call that takes one (kKeyArguments; a new helper that takes a key
//     belongs there), or the second argument of an error's constructor, or
//   - equal to a key of any bundle file, wherever it stands (tables of keys, constants).
// The first catches a key that is in no file at all, the second one with a text in one language
// only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/control/properties_parser.hpp"
#include "locale/bundles.hpp"
#include "testing/source_tree.hpp"

namespace mervane::common::control {
namespace {

namespace fs = std::filesystem;

// Calls whose argument at these places (from 0) is a message key.
const std::map<std::string_view, std::vector<std::size_t>, std::less<>> kKeyArguments = {
    {"getMessage", {0}},
    {"getEnglishMessage", {0}},
    {"logWithTranslation", {2}},
    {"englishMessage", {0}},
    {"english", {0, 1}},
    {"localised", {1}},
    {"raise", {0}},
    {"deliver", {0}},
    {"recorded", {0}},
    {"raiseTranslated", {0}},
    {"raiseInvalid", {0}},
    {"deliverInvalid", {0}},
    {"lengthFailure", {0}},
    {"broken", {0}},
    {"isIntValue", {1}},
    {"elements", {2}},
    {"handleGetDataSignedByEcuPrivateKeyInvalidInput", {0}},
    {"handleInvalidCodingDataException", {0}},
    {"ValidationRule", {1}},
    {"MERVANE_RULE", {2}},
    {"addError", {2}},
    {"audit", {2}},
    {"addKeysNotMatchError", {2}},
    {"unreadable", {2}},
    {"fail", {2}},
    {"viaRequest", {4}},
    {"logAndSetErrorFlag", {1}},
    {"checkBooleanConfiguration", {2}},
    {"checkNumericConfiguration", {2}},
    {"getIntConfiguration", {2}},
    {"requireDefaultUser", {0}},
};

// Keys the code names that by design have no text in any file: the message is the key itself.
const std::set<std::string> kWithoutText = {"certSubjDoesNotMatchConfigSubj", "errorCallingCdn",
                                            "invalidInputForSubject"};
// Keys the code names that have an English text only: German requests get it in English.
// "generateTesterNonce" is also the name of the tester-nonce route and of its service call;
// "updateNotDownloadedPreactiveCa" and the two link time-stamp records of the backend comparison
// are only ever written to the log, which is English; the failed import of a downloaded time or
// SecOC-IS certificate is raised in English whatever the request's language.
const std::set<std::string> kEnglishOnly = {
    "generateTesterNonce", "updateNotDownloadedPreactiveCa", "updateLinkBackendIdentifiersChanged",
    "updateLinkBackendIdentifiersEquals", "couldNotImportCertificateDownloadedFromPKI"};

struct Token {
    enum class Kind { Name, Text, Mark };
    Kind kind;
    std::string text;
};

// Names, the contents of string literals and single punctuation marks ("::" counts as one);
// comments, raw strings, character literals and numbers leave nothing.
std::vector<Token> tokenize(std::string_view code) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < code.size()) {
        const char c = code[i];
        if (code.substr(i, 2) == "//") {
            i = code.find('\n', i);
            if (i == std::string_view::npos) break;
        } else if (code.substr(i, 2) == "/*") {
            const auto end = code.find("*/", i + 2);
            i = end == std::string_view::npos ? code.size() : end + 2;
        } else if (c == '"') {
            std::string text;
            ++i;
            while (i < code.size() && code[i] != '"') {
                if (code[i] == '\\' && i + 1 < code.size()) text += code[i++];
                text += code[i++];
            }
            ++i;
            tokens.push_back({Token::Kind::Text, std::move(text)});
        } else if (c == '\'') {
            ++i;
            while (i < code.size() && code[i] != '\'') i += code[i] == '\\' ? 2 : 1;
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < code.size() && (isNameChar(code[i]) || code[i] == '.' || code[i] == '\'')) ++i;
        } else if (isNameChar(c)) {
            const std::size_t start = i;
            while (i < code.size() && isNameChar(code[i])) ++i;
            const std::string_view name = code.substr(start, i - start);
            // R"delimiter( ... )delimiter", also with an encoding prefix.
            if (i < code.size() && code[i] == '"' && !name.empty() && name.back() == 'R') {
                const auto open = code.find('(', i);
                if (open == std::string_view::npos) break;
                const std::string close = ")" + std::string(code.substr(i + 1, open - i - 1)) + "\"";
                const auto end = code.find(close, open);
                i = end == std::string_view::npos ? code.size() : end + close.size();
                tokens.push_back({Token::Kind::Mark, "R\"\""});
            } else {
                tokens.push_back({Token::Kind::Name, std::string(name)});
            }
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (code.substr(i, 2) == "::") {
            tokens.push_back({Token::Kind::Mark, "::"});
            i += 2;
        } else {
            tokens.push_back({Token::Kind::Mark, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

bool isMark(const Token& token, std::string_view mark) {
    return token.kind == Token::Kind::Mark && token.text == mark;
}

// A word that can be a key: "invalidSubject", "certType.NoType"; not "a text", "SETTING_NAME".
bool looksLikeKey(std::string_view text) {
    if (text.empty() || !std::islower(static_cast<unsigned char>(text.front()))) return false;
    bool dot = true;
    for (char c : text) {
        if (c == '.') {
            if (dot) return false;
            dot = true;
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            dot = false;
        } else {
            return false;
        }
    }
    return !dot;
}

// The arguments of the call whose "(" is at `open`, split at the commas of its own level.
std::vector<std::vector<Token>> argumentsAt(const std::vector<Token>& tokens, std::size_t open) {
    std::vector<std::vector<Token>> arguments(1);
    int depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (isMark(token, "(") || isMark(token, "[") || isMark(token, "{")) {
            if (depth++ == 0) continue;
        } else if (isMark(token, ")") || isMark(token, "]") || isMark(token, "}")) {
            if (--depth == 0) return arguments;
        } else if (depth == 1 && isMark(token, ",")) {
            arguments.emplace_back();
            continue;
        }
        arguments.back().push_back(token);
    }
    return arguments;
}

// The text of an argument that is one string literal, also as std::string("...").
std::optional<std::string> literalOf(const std::vector<Token>& argument) {
    std::vector<const Token*> rest;
    for (const Token& token : argument) {
        if (token.kind == Token::Kind::Name &&
            (token.text == "std" || token.text == "string" || token.text == "string_view"))
            continue;
        if (isMark(token, "::") || isMark(token, "(") || isMark(token, ")")) continue;
        rest.push_back(&token);
    }
    if (rest.size() != 1 || rest.front()->kind != Token::Kind::Text) return std::nullopt;
    return rest.front()->text;
}

// Where a call's "(" stands after its name: right after it, or after a template argument list.
std::optional<std::size_t> callOpening(const std::vector<Token>& tokens, std::size_t name) {
    std::size_t i = name + 1;
    if (i < tokens.size() && isMark(tokens[i], "<")) {
        int depth = 0;
        for (; i < tokens.size(); ++i) {
            if (isMark(tokens[i], "<")) ++depth;
            if (isMark(tokens[i], ">") && --depth == 0) break;
            if (isMark(tokens[i], ";") || isMark(tokens[i], "{") || isMark(tokens[i], ")"))
                return std::nullopt;
        }
        ++i;
    }
    if (i < tokens.size() && isMark(tokens[i], "(")) return i;
    return std::nullopt;
}

// The keys `code` names, by the rules at the top of this file.
std::set<std::string> keysNamedIn(std::string_view code, const std::set<std::string>& bundleKeys) {
    const auto tokens = tokenize(code);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (token.kind == Token::Kind::Text && bundleKeys.count(token.text)) keys.insert(token.text);
        if (token.kind != Token::Kind::Name) continue;
        std::vector<std::size_t> places;
        if (auto it = kKeyArguments.find(token.text); it != kKeyArguments.end()) places = it->second;
        if (token.text.ends_with("Exception")) places.push_back(1);
        if (places.empty()) continue;
        const auto open = callOpening(tokens, i);
        if (!open) continue;
        const auto arguments = argumentsAt(tokens, *open);
        for (std::size_t place : places) {
            if (place >= arguments.size()) continue;
            if (auto text = literalOf(arguments[place]); text && looksLikeKey(*text)) keys.insert(*text);
        }
    }
    return keys;
}

struct Bundles {
    std::set<std::string> english;
    std::set<std::string> german;
    std::set<std::string> all() const {
        std::set<std::string> keys = english;
        keys.insert(german.begin(), german.end());
        return keys;
    }
};

Bundles builtInBundles() {
    Bundles bundles;
    for (const auto& [name, text] : mervane::locale::bundles()) {
        auto& keys =
            std::string_view(name).find("_de.") != std::string_view::npos ? bundles.german : bundles.english;
        for (const auto& [key, value] : properties::parse(text)) keys.insert(key);
    }
    return bundles;
}

// Key -> the source files (relative to src/) that name it.
std::map<std::string, std::set<std::string>> keysNamedInTheSources(const std::set<std::string>& bundleKeys) {
    const fs::path root = mervane::testing::sourceTree() / "src";
    std::map<std::string, std::set<std::string>> named;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream code;
        code << in.rdbuf();
        for (const auto& key : keysNamedIn(code.str(), bundleKeys))
            named[key].insert(fs::relative(entry.path(), root).string());
    }
    return named;
}

// The bundles and what the sources name, read once for the tests below.
struct Scan {
    Bundles bundles = builtInBundles();
    std::map<std::string, std::set<std::string>> named = keysNamedInTheSources(bundles.all());
};
const Scan& scan() {
    static const Scan once;
    return once;
}

TEST(MessageKeysInUse, EveryKeyTheCodeNamesHasAnEnglishAndAGermanText) {
    const auto& [bundles, named] = scan();
    ASSERT_GT(named.size(), 150u) << "the scan finds the keys of the code";
    for (const auto& [key, files] : named) {
        if (kWithoutText.count(key)) continue;
        const std::string where = ::testing::PrintToString(files);
        EXPECT_TRUE(bundles.english.count(key)) << key << " has no English text; named in " << where;
        if (!kEnglishOnly.count(key)) {
            EXPECT_TRUE(bundles.german.count(key)) << key << " has no German text; named in " << where;
        }
    }
}

// The exceptions above stay true: each is still named and still lacks what it is listed for.
TEST(MessageKeysInUse, KeysListedWithoutTextOrGermanStillAre) {
    const auto& [bundles, named] = scan();
    for (const auto& key : kWithoutText) {
        EXPECT_TRUE(named.count(key)) << key;
        EXPECT_FALSE(bundles.all().count(key)) << key;
    }
    for (const auto& key : kEnglishOnly) {
        EXPECT_TRUE(named.count(key)) << key;
        EXPECT_TRUE(bundles.english.count(key)) << key;
        EXPECT_FALSE(bundles.german.count(key)) << key;
    }
}

TEST(MessageKeysInUse, TheScanFindsKeysWhereTheCodeNamesThem) {
    struct Case {
        const char* why;
        const char* code;
        std::set<std::string> keys;
    };
    const std::set<std::string> bundleKeys = {"inTheBundle"};
    const std::vector<Case> cases = {
        {"the key argument of a message call", R"(m.getMessage("someKey", {a}, "de");)", {"someKey"}},
        {"other arguments are no keys",
         R"(logger.logWithTranslation(l, "000213", "proxySet", {"aWord"});)",
         {"proxySet"}},
        {"a key spelt as std::string", R"(throw X(m.getMessage(std::string("wrapped")));)", {"wrapped"}},
        {"a call with template arguments",
         R"(failures::raise<InvalidInputException>("templated", {});)",
         {"templated"}},
        {"an error's second argument", R"(throw KAVROCertificateException(text, "errorKey");)", {"errorKey"}},
        {"nested calls keep their own arguments",
         R"(f(g(1, 2), m.getEnglishMessage("nested", {h(3, 4)}));)",
         {"nested"}},
        {"a bundle key anywhere", R"(const Row rows[] = {{"A", "inTheBundle", 3}};)", {"inTheBundle"}},
        {"comments are skipped", "// getMessage(\"commented\")\n/* getMessage(\"blocked\") */", {}},
        {"raw strings are skipped", R"raw(auto text = R"(getMessage("raw"))";)raw", {}},
        {"texts and setting names are no keys",
         R"(m.getMessage("two words"); m.getMessage("SETTING_NAME"); m.getMessage("a.b."); m.getMessage(name);)",
         {}},
        {"a concatenation is no key", R"(m.getMessage("half" "key");)", {}},
        {"a dotted key", R"(m.getMessage("certType.NoType");)", {"certType.NoType"}},
        {"numbers with separators and characters", R"(f(1'000, '"', m.getMessage("after"));)", {"after"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keysNamedIn(c.code, bundleKeys), c.keys) << c.why;
}

}  // namespace
}  // namespace mervane::common::control
