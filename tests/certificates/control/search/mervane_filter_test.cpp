// The certificate table's filters: pkirole read as types, status read by its labels, every
// other column as the base language reads it.

#include "certificates/control/search/mervane_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "certificates/entity/status_name_mapper.hpp"
#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::search {
namespace {

using repository::ExtendedFilterObject;
using repository::FilterMap;
using repository::TextList;
using ::testing::ElementsAre;

class MervaneFilterTest : public ::testing::Test {
protected:
    FilterMap filters(const std::string& column, const std::string& value) {
        return MervaneFilter(statusNames).getFilters(repository::FilterParameters{{column, value}});
    }
    static std::vector<std::string> texts(const TextList* list) {
        std::vector<std::string> out;
        if (list)
            for (const auto& item : *list) out.push_back(item.value_or("absent"));
        return out;
    }

    entity::StatusNameMapper statusNames{[](std::string_view key) {
        if (key == "STATUS_1") return std::string("CERTIFICATE");
        if (key == "STATUS_2") return std::string("TIMEOUT");
        return std::string();
    }};
};

TEST_F(MervaneFilterTest, MatchValues) {
    {
        const auto f = filters("pkirole", "match/ecu/i");
        ASSERT_TRUE(f.count("type"));
        EXPECT_FALSE(f.at("type")->isMatch());
        EXPECT_THAT(texts(f.at("type")->list()), ElementsAre("ECU_CERTIFICATE", "ETM_ECU_CERTIFICATE"))
            << "every type whose text contains ECU";
        EXPECT_FALSE(f.count("pkirole"));
    }
    {
        const auto f = filters("status", "match/time");
        const auto* extended = dynamic_cast<const ExtendedFilterObject*>(f.at("status").get());
        ASSERT_NE(extended, nullptr);
        EXPECT_THAT(texts(extended->list()), ElementsAre("2"));
        EXPECT_EQ(extended->getSearchText(), "time");
    }
    {
        const auto f = filters("status", "match/nothing like it");
        EXPECT_EQ(dynamic_cast<const ExtendedFilterObject*>(f.at("status").get()), nullptr);
        EXPECT_TRUE(f.at("status")->isMatch());
        EXPECT_EQ(*f.at("status")->text(), "nothing like it");
    }
    {
        const auto f = filters("subject", "match/a;b");
        EXPECT_TRUE(f.at("subject")->isMatch());
        EXPECT_EQ(*f.at("subject")->text(), "a,b");
    }
}

TEST_F(MervaneFilterTest, InValues) {
    const struct {
        const char* column;
        const char* value;
        const char* key;
        std::vector<std::string> items;
        const char* why;
    } cases[] = {
        {"pkirole",
         "in=(ECU_CERTIFICATE,time_certificate)",
         "type",
         {"ECU_CERTIFICATE", "TIME_CERTIFICATE"},
         "type names in any case"},
        {"status",
         "in=(CERTIFICATE,TIMEOUT,5)",
         "status",
         {"1", "2", "5"},
         "labels to digits, others unchanged"},
        {"targetVIN", "in=(a;b,c)", "targetVIN", {"a,b", "c"}, "a semicolon stands for a comma"},
        {"targetECU", "in=(a, b)", "targetECU", {"a", " b"}, "pieces are not trimmed"},
        {"services", "in=(a,b,,)", "services", {"a", "b"}, "trailing empty pieces dropped"},
        {"nonce", "in=()", "nonce", {""}, "an empty list is one empty piece"},
    };
    for (const auto& c : cases) {
        const auto f = filters(c.column, c.value);
        ASSERT_TRUE(f.count(c.key)) << c.why;
        EXPECT_FALSE(f.at(c.key)->isMatch()) << c.why;
        EXPECT_EQ(texts(f.at(c.key)->list()), c.items) << c.why;
    }
}

TEST_F(MervaneFilterTest, RefusedInValues) {
    for (const char* value : {"in=a,b", "in=(a,b", "in=)a("}) {
        try {
            filters("targetVIN", value);
            ADD_FAILURE() << value;
        } catch (const common::control::KAVROCertificateException& e) {
            EXPECT_EQ(e.getMessage(), "Cannot create filters, wrong input params") << value;
        }
    }
    try {
        filters("pkirole", "in=(ECU_CERTIFICATE,NO_SUCH_TYPE)");
        ADD_FAILURE() << "an unknown type";
    } catch (const common::control::KAVROCertificateException& e) {
        EXPECT_EQ(e.getMessage(), "Invalid certificate type");
    }
}

// The pattern of the interface document takes exactly the values the operators read, for the
// kinds of "pkirole" (names and texts in any case) and for a plain column.
TEST_F(MervaneFilterTest, ThePatternOfTheDocumentTakesWhatTheOperatorsRead) {
    const std::vector<std::string> values{"in=(ECU_CERTIFICATE,time_certificate)",
                                          "in=(root ca certificate)",
                                          "in=(Root CA Certificate,)",
                                          "in=(ECU_CERTIFICATE,,TIME_CERTIFICATE)",
                                          "in=(,)",
                                          "in=()",
                                          "in=(,ECU_CERTIFICATE)",
                                          "in=(NO_TYPE)",
                                          "in=(ECU_CERTIFICATE ,)",
                                          "in=(ECU_CERTIFICATE)x(TIME)",
                                          "in=(ECU_CERTIFICATE;A)",
                                          "x in=(ECU_CERTIFICATE",
                                          "in=ECU_CERTIFICATE)",
                                          "match=/ecu/i",
                                          "match=/",
                                          "match=//",
                                          "match=//i",
                                          "matchin=(x)",
                                          "plain",
                                          "",
                                          "(in)",
                                          "in=(a)(b)"};
    for (const char* column : {"pkirole", "targetVIN"}) {
        const std::regex pattern(MervaneFilter::valuePattern(column), std::regex::ECMAScript);
        for (const auto& value : values) {
            bool read = true;
            try {
                filters(column, value);
            } catch (const common::control::KAVROCertificateException&) {
                read = false;
            }
            EXPECT_EQ(std::regex_match(value, pattern), read) << column << "=" << value;
        }
    }
}

}  // namespace
}  // namespace mervane::certificates::control::search
