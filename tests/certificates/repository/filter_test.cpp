/*
 * Drives the certificate list filter with raw query values and checks what it makes of them. A
 * parameter map goes through getFilters(), which yields one filter object per recognised column,
 * holding a date range, a match text or a list, or throws one parse error for the whole request.
 * Tables of good and bad values pin the exact grammar, and seeded random values compare the parser
 * with the regular expressions published for it. The last tests build certificates in memory and
 * check the static helpers that describe a certificate and search its text fields.
 */
#include "certificates/repository/filter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>

#include "certificates/entity/time_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/text_forms.hpp"

namespace mervane::certificates::repository {
namespace {

using entity::CertificateType;
using entity::MervaneCertificate;

// Turns a bound into text so that a missing one can sit in the same expected column as a date:
// "absent" can never equal a formatted timestamp.
std::string local(const std::optional<DateTime>& t) {
    return t ? entity::time_text::timestampText(*t) : std::string("absent");
}

// Builds a new Filter for each call, so no case can depend on what an earlier one left behind.
FilterMap parse(const FilterParameters& parameters) { return Filter().getFilters(parameters); }

// Needs at least one parameter, because the failure message reads the first entry. FAIL() returns
// from this helper only, so a caller's loop goes on to its next case. Any other exception type
// passes through and fails the calling test.
void expectMalformed(const FilterParameters& parameters) {
    try {
        parse(parameters);
        FAIL() << "accepted " << parameters.begin()->first << "=" << parameters.begin()->second;
    } catch (const common::control::KAVROCertificateException& e) {
        // The text is compared whole, so every malformed value must end in the same message,
        // whichever rule it broke.
        EXPECT_EQ(e.getMessage(), "Cannot create filters, wrong input params");
    }
}

// An empty list is written {} in the tables below, while items({""}) is a list of one empty text.
// The parser tells these two apart, so the expected values must too.
TextList items(std::initializer_list<const char*> texts) {
    TextList out;
    for (const char* t : texts) out.emplace_back(t);
    return out;
}

// A null argument and an empty map are both ordinary input: the result is an empty map, not an
// exception.
TEST(FilterParse, NoOrEmptyParametersGiveNoFilters) {
    EXPECT_TRUE(Filter().getFilters(nullptr).empty());
    EXPECT_TRUE(parse({}).empty());
}

TEST(FilterParse, DateRanges) {
    struct Case {
        const char* key;
        const char* value;
        const char* start;
        const char* end;
    };
    // Worked values: month 13 of 2024 becomes January 2025, and January 31 at 24:00:61 becomes
    // February 1 at 00:01:01. The expected texts also show the formatter's fraction, which loses
    // trailing zeros but keeps one digit: .120 prints as .12 and .000 as .0.
    const Case cases[] = {
        {"validFrom", "gte=2024-01-01T00:00:00.000Z/lte=2024-12-31T23:59:59.999Z", "2024-01-01 00:00:00.0",
         "2024-12-31 23:59:59.999"},
        // A bare date is an upper bound; the prefix, not the key, decides the bound.
        {"validTo", "2024-01-01T00:00:00.000Z", "absent", "2024-01-01 00:00:00.0"},
        {"validFrom", "lte=2024-01-01T00:00:00.000Z", "absent", "2024-01-01 00:00:00.0"},
        {"validTo", "gte=2024-03-05T14:03:07.120Z", "2024-03-05 14:03:07.12", "absent"},
        // Lenient: fields roll over, text after the Z is ignored, more than two pieces use the first.
        {"validTo", "gte=2024-13-01T00:00:00.000Z", "2025-01-01 00:00:00.0", "absent"},
        {"validTo", "gte=2024-01-31T24:00:61.000Z", "2024-02-01 00:01:01.0", "absent"},
        {"validTo", "gte=2024-01-01T00:00:00.000Zjunk", "2024-01-01 00:00:00.0", "absent"},
        {"validFrom", "gte=2024-01-01T00:00:00.000Z/x/y", "2024-01-01 00:00:00.0", "absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        auto filters = parse({{c.key, c.value}});
        // Fatal on purpose: at() on the next line would throw if the column were missing and hide
        // which value caused it.
        ASSERT_EQ(filters.size(), 1u);
        const auto& f = filters.at(c.key);
        EXPECT_FALSE(f->isMatch());
        ASSERT_NE(f->dates(), nullptr);
        EXPECT_EQ(local(f->dates()->start), c.start);
        EXPECT_EQ(local(f->dates()->end), c.end);
    }
}

TEST(FilterParse, TwoValidFromValuesJoinedBySlash) {
    // The store service joins the two values of a repeated parameter with "/".
    auto filters = parse({{"validFrom", "gte=2024-01-01T00:00:00.000Z/lte=2024-02-01T00:00:00.000Z"}});
    EXPECT_TRUE(filters.at("validFrom")->dates()->start && filters.at("validFrom")->dates()->end);
    // The same two bounds in the other order are refused. The lower bound has to come first, so
    // whoever joins repeated values must keep that order.
    expectMalformed({{"validFrom", "lte=2024-02-01T00:00:00.000Z/gte=2024-01-01T00:00:00.000Z"}});
}

TEST(FilterParse, MalformedValues) {
    // Most entries are one step away from a valid value: no time part, no Z, a space for the T, a
    // character before the year, a ten-digit year, or parentheses that are missing or reversed. A
    // match value is refused for a date column even though it is well formed for a text column.
    const std::pair<const char*, const char*> cases[] = {
        {"validFrom", ""},
        {"validFrom", "/"},
        {"validTo", "///"},
        {"validFrom", "match=/x/i"},
        {"validFrom", "lte=2024-12-31T23:59:59.999Z/gte=2024-01-01T00:00:00.000Z"},
        {"validTo", "2024-01-01"},
        {"validTo", "2024-01-01T00:00:00.000"},
        {"validTo", "2024-01-01 00:00:00.000Z"},
        {"validTo", "x2024-01-01T00:00:00.000Z"},
        {"validTo", "gte=1234567890-01-01T00:00:00.000Z"},
        {"validTo", "gte=2024-01-01T00:00:00.000Zin"},  // a date, then an in value without "("
        {"type", "in=INFO"},
        {"type", "in=(INFO"},
        {"type", "in=)INFO("},
        {"type", "in=(matchbox)"},  // holds "match": a match value without "/"
        {"message", "match=abc"},
        {"message", "match=/"},
        {"message", "match="},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(std::string(key) + "=" + value);
        expectMalformed({{key, value}});
    }
}

// The operand runs from the first slash to the next one, or to the end if there is none, and what
// follows is ignored. So "match=/abc/i/more" and "match=/abc" both give "abc". A semicolon stands
// for a comma: "a;b" is read as "a,b". Two slashes with nothing between them give an empty
// operand, while a single slash with nothing after it is malformed.
TEST(FilterParse, MatchOperands) {
    const std::pair<const char*, const char*> cases[] = {
        {"match=/a;b/i", "a,b"},      {"match=/abc", "abc"}, {"match=//i", ""},
        {"match=/abc/i/more", "abc"}, {"xmatch/y", "y"},  // found by containment, not prefix
    };
    for (const auto& [value, operand] : cases) {
        SCOPED_TRACE(value);
        auto filters = parse({{"message", value}});
        const auto& f = filters.at("message");
        EXPECT_TRUE(f->isMatch());
        ASSERT_NE(f->text(), nullptr);
        EXPECT_EQ(*f->text(), operand);
    }
}

TEST(FilterParse, InLists) {
    // The text up to the first closing parenthesis is split at commas, and only then do semicolons
    // become commas, so "a;b,c" gives "a,b" and "c". Empty pieces at the end are dropped but those
    // in front are kept: "(,)" gives no items and "(,a)" gives two. "()" has no comma to split at
    // and stays one empty item. Spaces are kept.
    const std::pair<const char*, TextList> cases[] = {
        {"in=(INFO,WARNING,)", items({"INFO", "WARNING"})},
        {"in=(,)", {}},
        {"in=()", items({""})},
        {"in=(a, b)", items({"a", " b"})},
        {"in=(a;b,c)", items({"a,b", "c"})},
        {"in=(x)(y)", items({"x"})},
        {"in=(,a)", items({"", "a"})},
    };
    for (const auto& [value, list] : cases) {
        SCOPED_TRACE(value);
        auto filters = parse({{"type", value}});
        const auto& f = filters.at("type");
        // The flag is false here just as it is for date ranges, so isMatch() alone does not tell a
        // list from a range.
        EXPECT_FALSE(f->isMatch());
        ASSERT_NE(f->list(), nullptr);
        EXPECT_EQ(*f->list(), list);
    }
}

TEST(FilterParse, KeysAreCaseSensitiveAndOtherParametersPass) {
    // The value under "ValidFrom" is well formed, so its absence from the result comes from the
    // spelling of the key alone. Parameters such as "page" and "range" are skipped instead of
    // being treated as malformed filters.
    auto filters = parse({{"ValidFrom", "gte=2024-01-01T00:00:00.000Z"},
                          {"page", "3"},
                          {"subject", "match=/ECU/i"},
                          {"range", "items=0-24"}});
    EXPECT_EQ(filters.size(), 1u);
    EXPECT_TRUE(filters.count("subject"));
    EXPECT_FALSE(filters.count("ValidFrom"));
}

TEST(FilterParse, OneMalformedParameterFailsTheWholeParse) {
    // The subject value would parse by itself. The unclosed list beside it throws, so the caller
    // gets no partial map.
    expectMalformed({{"subject", "match=/ok/i"}, {"type", "in=(INFO"}});
}

// A subclass replaces the operator handlers.
TEST(FilterParse, SubclassReplacesOperators) {
    // Relies on getFilters() calling match() and in() virtually. A handler receives the map and
    // stores its own entry, so a replacement that stores nothing would leave the column
    // unfiltered.
    struct Upper : Filter {
        void match(FilterMap& filters, const std::string& name, const std::string& value) const override {
            std::string v = getValue(value);
            // The cast to unsigned char is needed because std::toupper has undefined behaviour for
            // negative values, which a plain char may hold.
            for (auto& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            filters[name] = std::make_shared<FilterObject>(true, v);
        }
        void in(FilterMap& filters, const std::string& name, const std::string& value) const override {
            filters[name] = std::make_shared<ExtendedFilterObject>(false, getList(value), "searched");
        }
    };
    // Called directly, since parse() above would create the base Filter and never reach these
    // overrides.
    auto filters = Upper().getFilters(FilterParameters{{"subject", "match=/ecu/i"}, {"status", "in=(1,2)"}});
    EXPECT_EQ(*filters.at("subject")->text(), "ECU");
    // The map holds base pointers. The cast succeeds only if the subclass's own object was kept,
    // with its search text, and not reduced to a FilterObject.
    auto extended = std::dynamic_pointer_cast<const ExtendedFilterObject>(filters.at("status"));
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->getSearchText(), "searched");
}

// Random and truncated values never crash: each parses or fails with the parse error.
TEST(FilterParse, RandomValuesParseOrFailCleanly) {
    // A fixed seed gives the same values on every run, so a failure can be repeated. The engine's
    // output is reduced with % because the standard distributions may differ between library
    // implementations.
    std::mt19937 random(7);
    // Holds the letters and signs of the operators and dates, so that random texts come near the
    // grammar more often than arbitrary characters would.
    const std::string alphabet = "/()=;,gtelminachZT:.-0123456789 %_'\"\\";
    const std::string seeds[] = {"gte=2024-01-01T00:00:00.000Z/lte=2024-12-31T23:59:59.999Z", "match=/a;b/i",
                                 "in=(INFO,WARNING,)"};
    for (int i = 0; i < 3000; ++i) {
        std::string value;
        if (i % 3 == 0) {
            // Every third round takes a seed in turn: rounds 0, 3 and 6 take seeds 0, 1 and 2, and
            // round 9 starts again at 0.
            const auto& seed = seeds[i % 3 == 0 ? (i / 3) % 3 : 0];
            // The + 1 lets the cut fall anywhere from the empty text to the whole seed, so the
            // intact value is tried as well.
            value = seed.substr(0, random() % (seed.size() + 1));
        } else {
            const std::size_t n = random() % 40;
            for (std::size_t k = 0; k < n; ++k) value.push_back(alphabet[random() % alphabet.size()]);
        }
        for (const char* key : {"validFrom", "validTo", "subject"}) {
            // Acceptance and the parse error are both fine here. An exception of any other type
            // leaves the loop and fails the test.
            try {
                parse({{key, value}});
            } catch (const common::control::KAVROCertificateException&) {
            }
        }
    }
}

// The patterns of the interface document take exactly the values the parser reads: the dates of
// "validFrom", the language of every other column, over random and truncated values.
TEST(FilterParse, ThePatternsOfTheDocumentTakeWhatTheParserReads) {
    std::mt19937 random(11);
    const std::string alphabet = "/()=;,gtelminachZT:.-0123456789 %_";
    // The last two seeds aim at the lenient side of date parsing, with one-digit fields, text
    // after the Z and fields beyond their range, where a pattern and a parser most easily
    // disagree.
    const std::string seeds[] = {"gte=2024-01-01T00:00:00.000Z/lte=2024-12-31T23:59:59.999Z", "match=/a;b/i",
                                 "in=(INFO,WARNING,)", "lte=2024-1-1T0:0:0.0Zx", "2024-13-45T25:61:61.999Z"};
    const std::regex datePattern(Filter::dateValuePattern(), std::regex::ECMAScript);
    const std::regex languagePattern(common::control::forms::tableFilterPattern(), std::regex::ECMAScript);
    for (int i = 0; i < 1500; ++i) {
        std::string value;
        if (i % 2 == 0) {
            // Even rounds walk through the five seeds: round 0 takes seed 0, round 2 takes seed 1,
            // and round 10 is back at seed 0.
            const auto& seed = seeds[(i / 2) % 5];
            value = seed.substr(0, random() % (seed.size() + 1));
        } else {
            const std::size_t n = random() % 30;
            for (std::size_t k = 0; k < n; ++k) value.push_back(alphabet[random() % alphabet.size()]);
        }
        for (const char* key : {"validFrom", "subject"}) {
            bool read = true;
            try {
                parse({{key, value}});
            } catch (const common::control::KAVROCertificateException&) {
                read = false;
            }
            // The key becomes a std::string because comparing two const char* values would compare
            // addresses.
            const std::regex& pattern = std::string(key) == "validFrom" ? datePattern : languagePattern;
            // regex_match must cover the whole value, and equality with read checks both
            // directions: a pattern that is too wide fails as surely as one that is too narrow.
            // Changing the parser's grammar therefore means changing the pattern with it.
            EXPECT_EQ(std::regex_match(value, pattern), read) << key << "=" << value;
        }
    }
}

// ---------------------------------------------------------------- descriptions and text search

std::shared_ptr<MervaneCertificate> make(CertificateType type) {
    auto c = std::make_shared<MervaneCertificate>();
    // Only the type is set. Every other field stays absent, which the descriptions below print as
    // "null".
    c->store.storedType = type;
    return c;
}

DateTime midYear2025() {
    // 2025-06-15 12:00 UTC: the same day in every time zone.
    return DateTime{std::chrono::sys_days{std::chrono::year{2025} / 6 / 15}} + std::chrono::hours{12};
}

TEST(FilterDescription, ByType) {
    auto root = make(CertificateType::ROOT_CA_CERTIFICATE);
    root->x509.subject = "CN=R";
    root->x509.serialNo = "01";
    // Fields are joined by two spaces, and an absent one keeps its place as "null", so the
    // position of a field does not shift with what is filled in.
    EXPECT_EQ(Filter::getFilterDescription(*root), "CN=R  01  null");

    auto backend = make(CertificateType::BACKEND_CA_CERTIFICATE);
    backend->x509.subject = "CN=B";
    backend->x509.issuer = "CN=R";
    backend->x509.serialNo = "02";
    backend->x509.storedSubjectKeyIdentifier = "AA-BB";
    EXPECT_EQ(Filter::getFilterDescription(*backend), "CN=B  CN=R  02  AA-BB");

    auto time = make(CertificateType::TIME_CERTIFICATE);
    time->x509.subject = "CN=T";
    time->extensions.userRole = "Supplier";
    time->extensions.nonce = "0A";
    time->x509.validTo = midYear2025();
    // Taken from the same formatter as the description, so the comparison checks where the date
    // appears. The day itself is pinned below by the first 11 characters, ten for the date and one
    // for the space.
    const std::string validTo = entity::time_text::timestampText(midYear2025());
    EXPECT_EQ(Filter::getFilterDescription(*time), "CN=T  Supplier  null  null  0A  null  null  " + validTo);
    EXPECT_EQ(validTo.substr(0, 11), "2025-06-15 ");

    // Types without a field list get a fixed text or an empty one, not an exception. A
    // default-constructed certificate gives the same text as NO_TYPE.
    EXPECT_EQ(Filter::getFilterDescription(*make(CertificateType::NO_TYPE)), "Invalid Certificate type");
    EXPECT_EQ(Filter::getFilterDescription(*make(CertificateType::VIRTUAL_FOLDER)), "Virtual folder type");
    EXPECT_EQ(Filter::getFilterDescription(*make(CertificateType::ETM_RRP)), "");
    EXPECT_EQ(Filter::getFilterDescription(*make(CertificateType::SEC_OC_MANIFEST_CERTIFICATE)), "");
    EXPECT_EQ(Filter::getFilterDescription(MervaneCertificate()), "Invalid Certificate type");

    // A SecOC-IS certificate is described as one whatever its stored type.
    auto secoc = make(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    // This subject is what marks the certificate, and it outweighs the stored type. The expected
    // text starts with the issuer, so the subject itself is not printed.
    secoc->x509.subject = entity::Certificate::kSecOcIsSubject;
    secoc->x509.issuer = "CN=B";
    secoc->x509.baseCertificateID = "01 CN=D";
    // Filled in to show that it stays out: the expected text has the issuer, the base certificate
    // id and four nulls, but no "0x31".
    secoc->extensions.services = "0x31";
    EXPECT_EQ(Filter::getFilterDescription(*secoc), "CN=B  01 CN=D  null  null  null  null");
}

TEST(FilterDescription, DescribesTheCertificatesJson) {
    // Kept in a named variable because toJson() receives its address, so the describer has to
    // outlive that call.
    const entity::CertificateDescriber describe = Filter::describer();
    auto root = make(CertificateType::ROOT_CA_CERTIFICATE);
    root->x509.subject = "CN=R";
    EXPECT_EQ(root->toJson(entity::CertificatesView::SelectionView, {.describe = &describe})["description"],
              "CN=R  null  null");
}

// The type passed to the factory chooses which fields are searched, not the certificate's own
// type. That is why the same certificate can match under one type and miss under another.
TEST(FilterTextSearch, FieldsByType) {
    auto link = make(CertificateType::ROOT_CA_LINK_CERTIFICATE);
    link->x509.subject = "CN=Link";
    link->x509.validTo = midYear2025();
    auto linkSearch = [&](const std::string& text) {
        return Filter::getFilterPredicatedBasedOnType(CertificateType::ROOT_CA_LINK_CERTIFICATE, text)(*link);
    };
    // The subject has no digits, so this hit can come only from the text of the validity date,
    // which is searched like any other field.
    EXPECT_TRUE(linkSearch("2025"));
    EXPECT_TRUE(linkSearch("cn=LINK"));
    // Empty text is contained in any present field, so one filled field is enough for a match.
    EXPECT_TRUE(linkSearch(""));
    EXPECT_FALSE(linkSearch("2024"));

    auto ecu = make(CertificateType::ECU_CERTIFICATE);
    ecu->extensions.uniqueECUID = "ECU-77";
    EXPECT_TRUE(Filter::getFilterPredicatedBasedOnType(CertificateType::ECU_CERTIFICATE, "ecu-7")(*ecu));
    // The root search does not look at the unique ECU id; no field present never matches.
    EXPECT_FALSE(Filter::getFilterPredicatedBasedOnType(CertificateType::ROOT_CA_CERTIFICATE, "ecu")(*ecu));
    // The same empty text finds nothing here because this certificate has no field filled in.
    EXPECT_FALSE(Filter::getFilterPredicatedBasedOnType(CertificateType::ROOT_CA_CERTIFICATE,
                                                        "")(*make(CertificateType::ROOT_CA_CERTIFICATE)));

    auto time = make(CertificateType::TIME_CERTIFICATE);
    time->extensions.nonce = "AB-CD";
    EXPECT_TRUE(Filter::getFilterPredicatedBasedOnType(CertificateType::TIME_CERTIFICATE, "ab-c")(*time));
    // The nonce that matched under the time type is not among the fields of this type.
    EXPECT_FALSE(Filter::getFilterPredicatedBasedOnType(
        CertificateType::DIAGNOSTIC_AUTHENTICATION_CERTIFICATE, "ab-c")(*time));

    auto enh = make(CertificateType::ENHANCED_RIGHTS_CERTIFICATE);
    enh->extensions.targetSubjectKeyIdentifier = "11-22";
    // Set so that the last check has something to miss: under this type the target key identifier
    // is searched and the subject is not.
    enh->x509.subject = "CN=never searched";
    EXPECT_TRUE(
        Filter::getFilterPredicatedBasedOnType(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "11-2")(*enh));
    EXPECT_FALSE(
        Filter::getFilterPredicatedBasedOnType(CertificateType::ENHANCED_RIGHTS_CERTIFICATE, "never")(*enh));
}

}  // namespace
}  // namespace mervane::certificates::repository
