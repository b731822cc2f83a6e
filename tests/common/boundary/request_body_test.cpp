// What a JsonObject reader reads, as values and as the shape the interface document shows.

#include "common/boundary/request_body.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/control/web_exception.hpp"

namespace mervane::common::boundary {
namespace {

using nlohmann::json;

struct Proxy {
    std::string hostname;
};

// A body without "hostname" gives an empty string, so a Proxy can't tell a missing hostname from
// an empty one.
void fromJson(const JsonObject& body, Proxy& proxy) { proxy.hostname = body.text("hostname").value_or(""); }

struct Everything {
    std::optional<std::string> name;
    std::optional<bool> flag;
    std::optional<std::int64_t> count;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::vector<std::optional<std::string>>> vins;
    std::optional<Proxy> proxy;
    std::size_t rows = 0;
};

// Serves two purposes: shapeOf<Everything> derives the schema from the calls made here, and the
// value test fills the struct through the same calls. A member asked for here therefore also
// appears in the schema and counts towards the 7 expected there.
void fromJson(const JsonObject& body, Everything& read) {
    read.name = body.text("name");
    read.flag = body.flag("flag");
    read.count = body.integer("count");
    read.tags = body.texts("tags");
    read.vins = body.textsOrNulls("vins");
    read.proxy = body.value<Proxy>("proxy");
    if (const auto rows = body.objects("rows")) {
        for (const auto& row : *rows) {
            // The text is dropped; the call is made so that "key" enters the shape of a row.
            row.text("key");
            ++read.rows;
        }
    }
}

JsonObject objectOf(json value) { return JsonObject::of(std::make_shared<const json>(std::move(value))); }

TEST(RequestBodyTest, TheShapeOfAReaderIsWhatItAsksFor) {
    const json schema = JsonObject::shapeOf<Everything>("All of it").schema();
    EXPECT_EQ(schema["description"], "All of it");
    const json& members = schema["properties"];
    EXPECT_EQ(members["name"]["type"], "string");
    EXPECT_EQ(members["flag"]["type"], "boolean");
    EXPECT_EQ(members["count"]["type"], "integer");
    // Comparing the whole item object, not just its type, also proves that a plain list of texts
    // carries no "nullable", unlike vins.
    EXPECT_EQ(members["tags"]["items"], (json{{"type", "string"}}));
    EXPECT_EQ(members["vins"]["items"], (json{{"type", "string"}, {"nullable", true}}));
    EXPECT_EQ(members["proxy"]["properties"]["hostname"]["type"], "string");
    EXPECT_EQ(members["rows"]["items"]["properties"]["key"]["type"], "string");
    EXPECT_EQ(members.size(), 7u);
}

TEST(RequestBodyTest, AListOfTextsMayHoldNullsAndNothingElse) {
    struct Case {
        const char* name;
        json vins;
        std::optional<std::vector<std::optional<std::string>>> read;
        bool refused;
    };
    // A null member reads like an absent one, as nullopt, while an empty array reads as a present
    // but empty vector. One wrong element refuses the whole list: ["A", 1] throws instead of
    // giving "A". For refused rows the read column is not compared.
    const Case cases[] = {
        {"texts and nulls", json::array({"A", nullptr, "B"}), {{"A", std::nullopt, "B"}}, false},
        {"empty", json::array(), std::vector<std::optional<std::string>>{}, false},
        {"null", nullptr, std::nullopt, false},
        {"a number in it", json::array({"A", 1}), std::nullopt, true},
        {"an object in it", json::array({json::object()}), std::nullopt, true},
        {"a text", "A", std::nullopt, true},
    };
    for (const auto& c : cases) {
        const JsonObject body = objectOf({{"vins", c.vins}});
        if (c.refused) {
            EXPECT_THROW(body.textsOrNulls("vins"), common::control::JsonMappingException) << c.name;
        } else {
            EXPECT_EQ(body.textsOrNulls("vins"), c.read) << c.name;
        }
    }
    EXPECT_EQ(objectOf(json::object()).textsOrNulls("vins"), std::nullopt);
}

TEST(RequestBodyTest, AReaderReadsTheValuesItsShapeNames) {
    Everything read;
    // Braces around one value build a one-element array here, so "vins" holds [null] and must read
    // as a list with one nullopt, not as a null member.
    fromJson(objectOf({{"name", "n"},
                       {"flag", true},
                       {"count", 3},
                       {"tags", {"a"}},
                       {"vins", {nullptr}},
                       {"proxy", {{"hostname", "h"}}},
                       {"rows", json::array({{{"key", "k"}}, {{"key", "l"}}})}}),
             read);
    EXPECT_EQ(read.name, "n");
    EXPECT_EQ(read.flag, true);
    EXPECT_EQ(read.count, 3);
    EXPECT_EQ(read.tags, std::vector<std::string>{"a"});
    EXPECT_EQ(read.vins, (std::vector<std::optional<std::string>>{std::nullopt}));
    // Ends the test here when proxy is empty, because the next line dereferences it.
    ASSERT_TRUE(read.proxy);
    EXPECT_EQ(read.proxy->hostname, "h");
    EXPECT_EQ(read.rows, 2u);
}

}  // namespace
}  // namespace mervane::common::boundary
