// Checks the four built-in message bundles: keys, order, languages, placeholders and file form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/control/bundle_expectations.hpp"
#include "common/control/message_source.hpp"
#include "locale/bundles.hpp"

namespace mervane::common::control {
namespace {

using testing::kCommonKeys;
using testing::kProductKeys;

std::string_view file(std::string_view name) {
    const auto& files = mervane::locale::bundles();
    auto it = files.find(name);
    EXPECT_NE(it, files.end()) << name;
    return it == files.end() ? std::string_view() : it->second;
}

properties::Entries entries(std::string_view name) { return properties::parse(file(name)); }

std::vector<std::string> keysOf(const properties::Entries& list) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : list) keys.push_back(key);
    return keys;
}

std::set<std::string> keySet(std::string_view name) {
    auto keys = keysOf(entries(name));
    return {keys.begin(), keys.end()};
}

template <std::size_t N>
std::vector<std::string> listOf(const std::string_view (&keys)[N]) {
    return {std::begin(keys), std::end(keys)};
}

std::set<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> found;
    static const std::regex placeholder(R"(\{\d+\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator();
         ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST(MessageBundles, AllFourFilesAreBuiltIn) {
    const auto& files = mervane::locale::bundles();
    EXPECT_THAT(files, ::testing::SizeIs(4));
    for (auto name : {"messages-common.properties", "messages-common_de.properties",
                      "messages-mervane.properties", "messages-mervane_de.properties"}) {
        EXPECT_TRUE(files.count(name)) << name;
    }
}

TEST(MessageBundles, KeyCountsPerFile) {
    EXPECT_EQ(entries("messages-common.properties").size(), 173u);
    EXPECT_EQ(entries("messages-common_de.properties").size(), 171u);
    EXPECT_EQ(entries("messages-mervane.properties").size(), 397u);
    EXPECT_EQ(entries("messages-mervane_de.properties").size(), 389u);
}

TEST(MessageBundles, EnglishFilesHoldEveryKeyInFileOrder) {
    EXPECT_EQ(keysOf(entries("messages-common.properties")), listOf(kCommonKeys));
    EXPECT_EQ(keysOf(entries("messages-mervane.properties")), listOf(kProductKeys));
}

TEST(MessageBundles, GermanFilesKeepTheEnglishOrder) {
    for (auto [english, german] :
         {std::pair{"messages-common.properties", "messages-common_de.properties"},
          std::pair{"messages-mervane.properties", "messages-mervane_de.properties"}}) {
        const auto englishKeys = keysOf(entries(english));
        std::vector<std::string> germanKeys;
        for (const auto& key : keysOf(entries(german))) {
            if (std::find(englishKeys.begin(), englishKeys.end(), key) != englishKeys.end())
                germanKeys.push_back(key);
        }
        std::vector<std::string> expected;
        for (const auto& key : englishKeys) {
            if (std::find(germanKeys.begin(), germanKeys.end(), key) != germanKeys.end())
                expected.push_back(key);
        }
        EXPECT_EQ(germanKeys, expected) << german;
    }
}

TEST(MessageBundles, KeysBothFamiliesDefine) {
    std::set<std::string> shared;
    const auto common = keySet("messages-common.properties");
    const auto product = keySet("messages-mervane.properties");
    std::set_intersection(common.begin(), common.end(), product.begin(), product.end(),
                          std::inserter(shared, shared.end()));
    EXPECT_THAT(
        shared,
        ::testing::UnorderedElementsAre(
            "updateCertificatesStatusNotRunning", "updateCertificatesStatusPause",
            "updateCertificatesStatusRunning", "updateCertificatesStepCreateCSRs",
            "updateCertificatesStepCreateEnhancedCSRs", "updateCertificatesStepDownloadEnhancedCertificates",
            "updateCertificatesStepDownloadLinkCertificates",
            "updateCertificatesStepRetrieveBackendIdentifiers", "updateCertificatesStepRetrieveBackends",
            "updateCertificatesStepRetrievePermissions", "updateCertificatesStepUpdateBackends",
            "updateCertificatesStepUpdateNonVSMCertificates", "updateDownloadingEtmReplacementPackages",
            "updateDownloadRootBackendStop", "updateReceiveBackendIdentifiers",
            "updateRequestBackendIdentifiers", "updateRequestingBackendCertChain"));
}

TEST(MessageBundles, EnglishOnlyAndGermanOnlyKeys) {
    EXPECT_THAT(difference(keySet("messages-mervane.properties"), keySet("messages-mervane_de.properties")),
                ::testing::UnorderedElementsAre(
                    "couldNotImportCertificateDownloadedFromPKI", "deleteDiagnosticCertsEnd",
                    "deleteDiagnosticCertsStart", "deleteVariantCertsEnd", "deleteVariantCertsStart",
                    "fountBackendWithoutRoot", "generateTesterNonce", "updateNotDownloadedPreactiveCa",
                    "updateInvalidBackendIdentifiers"));
    EXPECT_THAT(difference(keySet("messages-mervane_de.properties"), keySet("messages-mervane.properties")),
                ::testing::UnorderedElementsAre("invalidPersistenceAuditEntriesValidationConfig"));
    EXPECT_THAT(difference(keySet("messages-common.properties"), keySet("messages-common_de.properties")),
                ::testing::UnorderedElementsAre("updateLinkBackendIdentifiersChanged",
                                                "updateLinkBackendIdentifiersEquals"));
    EXPECT_THAT(difference(keySet("messages-common_de.properties"), keySet("messages-common.properties")),
                ::testing::IsEmpty());
}

TEST(MessageBundles, EnglishAndGermanCarryTheSamePlaceholders) {
    for (auto [english, german] :
         {std::pair{"messages-common.properties", "messages-common_de.properties"},
          std::pair{"messages-mervane.properties", "messages-mervane_de.properties"}}) {
        std::map<std::string, std::string> englishTexts;
        for (const auto& [key, value] : entries(english)) englishTexts[key] = value;
        for (const auto& [key, value] : entries(german)) {
            auto it = englishTexts.find(key);
            if (it == englishTexts.end()) continue;
            EXPECT_EQ(placeholders(value), placeholders(it->second)) << german << ": " << key;
        }
    }
}

TEST(MessageBundles, PlaceholderTextsCountAndHighestIndex) {
    int withPlaceholders = 0;
    int highest = -1;
    std::map<std::string, std::string> texts;
    for (auto name : {"messages-common.properties", "messages-mervane.properties"}) {
        for (const auto& [key, value] : entries(name)) texts.emplace(std::string(name) + "/" + key, value);
    }
    static const std::regex placeholder(R"(\{(\d+)\})");
    for (const auto& [key, text] : texts) {
        bool any = false;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
             it != std::sregex_iterator(); ++it) {
            any = true;
            highest = std::max(highest, std::stoi((*it)[1]));
        }
        withPlaceholders += any ? 1 : 0;
    }
    EXPECT_EQ(withPlaceholders, 280);
    EXPECT_EQ(highest, 10);
}

TEST(MessageBundles, EnglishTextsAsStored) {
    auto source = ResourceBundleMessageSource::createApplicationMessageSource();
    for (const auto& [key, text] : testing::kEnglishTexts) {
        EXPECT_EQ(source->getMessage(key, std::nullopt, Locale("en")), text) << key;
    }
}

TEST(MessageBundles, ProductTextsOfSharedKeysStayInTheFile) {
    std::map<std::string, std::string> product;
    for (const auto& [key, value] : entries("messages-mervane.properties")) product[key] = value;
    for (const auto& [key, text] : testing::kSharedProductTexts)
        EXPECT_EQ(product[std::string(key)], text) << key;
}

TEST(MessageBundles, CertificateTypeNames) {
    auto source = ResourceBundleMessageSource::createApplicationMessageSource();
    EXPECT_EQ(source->getMessage("certType.NoType", std::nullopt, Locale("en")), "Unknown Type Certificate");
    EXPECT_EQ(source->getMessage("certType.SecOcIs", std::nullopt, Locale("en")), "SecOcIs Certificate");
    for (auto missing : {"certType.virtualFolder", "certType.etmEcu", "certType.EtmRootReplacementPackage",
                         "certType.SecOcManifestCertificate"}) {
        EXPECT_EQ(source->getMessage(missing, std::nullopt, Locale("de")), missing);
    }
}

TEST(MessageBundles, FileForm) {
    for (auto name : {"messages-common.properties", "messages-common_de.properties",
                      "messages-mervane.properties", "messages-mervane_de.properties"}) {
        const std::string_view text = file(name);
        SCOPED_TRACE(name);
        EXPECT_EQ(text.find('\r'), std::string_view::npos);
        EXPECT_EQ(text.substr(0, 1), "#");
        const bool common = std::string_view(name).find("common") != std::string_view::npos;
        const auto secondLine =
            text.substr(text.find('\n') + 1, text.find('\n', text.find('\n') + 1) - text.find('\n') - 1);
        if (common) {
            EXPECT_EQ(secondLine, "# import messages basic and extended validation");
        }
        // One entry a line: "key = text", separated by blank lines except the certType block.
        std::size_t pos = 0;
        std::string previous;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(pos, end - pos);
            if (!line.empty() && line.front() != '#') {
                EXPECT_NE(line.find(" = "), std::string_view::npos) << line;
                if (!previous.empty() && previous.front() != '#') {
                    EXPECT_TRUE(line.rfind("certType.", 0) == 0 && previous.rfind("certType.", 0) == 0)
                        << line;
                }
            }
            previous = std::string(line);
            pos = end + 1;
        }
        const bool german = std::string_view(name).find("_de") != std::string_view::npos;
        const auto raw = std::count_if(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) > 127; });
        if (!german) {
            EXPECT_EQ(raw, 0);
        }
        if (german) {
            EXPECT_EQ(raw, common ? 0 : 6);
        }
    }
}

TEST(MessageBundles, CertificateTypeBlockIsAligned) {
    const std::string_view text = file("messages-mervane.properties");
    std::set<std::size_t> columns;
    std::size_t pos = 0;
    while ((pos = text.find("\ncertType.", pos)) != std::string_view::npos) {
        ++pos;
        columns.insert(text.find('=', pos) - pos);
    }
    EXPECT_EQ(columns.size(), 1u);
}

}  // namespace
}  // namespace mervane::common::control
