// The interface document of the whole composition: every route the server holds is in it, the
// npm OpenAPI validator (tests/clients/openapi_validate.js) accepts it, and the viewer page loads
// it in headless Chromium (the Debian package scripts/setup installs) and lists the routes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/source_tree.hpp"
#include "wired_composition.hpp"

namespace mervane::system {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a command line of fixed words and paths (no outside input) and reads what it prints.
CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class InterfaceDocument : public wired::WiredComposition {
protected:
    json document() {
        const auto answer = call("GET", "/swagger");
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.contentType, HasSubstr("application/json"));
        return answer.parsed();
    }
};

TEST_F(InterfaceDocument, ListsEveryRegisteredRoute) {
    const json doc = document();
    std::map<std::string, std::string> hierarchyToKey;
    for (const auto& [key, item] : doc["paths"].items()) {
        std::string hierarchy;
        bool inParameter = false;
        for (char c : key) {
            if (c == '{') inParameter = true;
            if (!inParameter) hierarchy.push_back(c);
            if (c == '}') {
                inParameter = false;
                hierarchy += "{}";
            }
        }
        hierarchyToKey[hierarchy] = key;
    }
    const auto routes = application->dispatcher().router().routes();
    ASSERT_FALSE(routes.empty());
    for (const auto& route : routes) {
        std::string hierarchy;
        std::stringstream segments(route.pathTemplate);
        for (std::string segment; std::getline(segments, segment, '/');) {
            if (segment.empty()) continue;
            hierarchy += '/';
            hierarchy += segment == "*" || segment.front() == '{' ? "{}" : segment;
        }
        if (hierarchy.empty()) hierarchy = "/";
        std::string method = route.method;
        for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_TRUE(hierarchyToKey.count(hierarchy)) << route.method << " " << route.pathTemplate;
        EXPECT_TRUE(doc["paths"][hierarchyToKey[hierarchy]].contains(method))
            << route.method << " " << route.pathTemplate;
    }
}

TEST_F(InterfaceDocument, PassesTheOpenApiValidator) {
    const auto file = directory.path() / "openapi.json";
    std::ofstream(file) << document().dump();
    const auto result =
        run("node " + quoted(mervane::testing::sourceTree() / "tests/clients/openapi_validate.js") + " " +
            quoted(file));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("valid: "));
}

TEST_F(InterfaceDocument, ViewerLoadsTheDocumentInHeadlessChromium) {
    ASSERT_EQ(run("command -v chromium").status, 0)
        << "chromium is not installed (scripts/setup installs it)";
    const std::string url = "https://127.0.0.1:" + std::to_string(application->port()) + "/swagger-ui";
    const auto profile = directory.path() / "chromium-profile";
    const auto screenshot = directory.path() / "swagger-ui.png";
    // The browser keeps its profile, certificate database and settings cache under its home:
    // a home in the test's directory keeps them out of the real one.
    const auto home = directory.path() / "chromium-home";
    std::filesystem::create_directories(home);
    const std::string browser =
        "HOME=" + quoted(home) + " XDG_CONFIG_HOME=" + quoted(home / ".config") +
        " XDG_CACHE_HOME=" + quoted(home / ".cache") + " XDG_DATA_HOME=" + quoted(home / ".local/share") +
        " chromium --headless=new --no-sandbox --disable-gpu --ignore-certificate-errors "
        "--no-first-run --disable-extensions --user-data-dir=" +
        quoted(profile) + " --virtual-time-budget=20000 --window-size=1280,4000 ";
    // The page shows every tag of the document, collapsed.
    const auto dom = run(browser + "--dump-dom " + quoted(std::filesystem::path(url)) + " 2>/dev/null");
    ASSERT_EQ(dom.status, 0) << dom.output.substr(0, 2000);
    // The document is kept: the loop would otherwise walk a member of a destroyed temporary.
    const auto described = document();
    for (const auto& tag : described["tags"])
        EXPECT_THAT(dom.output, HasSubstr("data-tag=\"" + tag["name"].get<std::string>() + "\"")) << tag;
    // A tag opened by its deep link lists its routes.
    struct Opened {
        std::string fragment;
        std::vector<std::string> paths;
    };
    const Opened opened[] = {
        {"#/Certificates%20(browser%20interface)",
         {"/certificates/filter", "/certificates/import/files", "/certificates/details/{id}",
          "/signpayload"}},
        {"#/v3", {"/v3/certificates", "/v3/certificates/search", "/v3/signpayload"}},
    };
    for (const auto& tag : opened) {
        const auto page =
            run(browser + "--dump-dom " + quoted(std::filesystem::path(url + tag.fragment)) + " 2>/dev/null");
        ASSERT_EQ(page.status, 0);
        EXPECT_THAT(page.output, HasSubstr("opblock-summary-path")) << tag.fragment;
        for (const auto& path : tag.paths)
            EXPECT_THAT(page.output, HasSubstr("data-path=\"" + path + "\"")) << tag.fragment << " " << path;
    }

    // The screenshot of the opened certificate tag.
    const auto shot = run(browser + "--screenshot=" + quoted(screenshot) + " " +
                          quoted(std::filesystem::path(url + "#/Certificates%20(browser%20interface)")));
    ASSERT_EQ(shot.status, 0) << shot.output;
    std::ifstream png(screenshot, std::ios::binary);
    std::string head(8, '\0');
    png.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    EXPECT_GT(std::filesystem::file_size(screenshot), 10000u);
}

}  // namespace
}  // namespace mervane::system
