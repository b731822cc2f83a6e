/*
 * Answers the HTTP requests about stored logs: it registers the routes with their interface
 * documentation, and its handlers turn what LogService returns into JSON, plain text or
 * attachments. Most handlers run through framed, which traces the call, resets the interaction
 * timer, sets the request's locale and forbids caching of the answer. The full record list, the
 * download and the archive are sent piece by piece, so their content is produced after the handler
 * has returned. Writing an archive into a folder of the server takes a longer path: the text is
 * matched against a pattern, escaped, turned into a native path and checked against the log
 * directory before a file is opened.
 */
#include "logs/log_resource.hpp"

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <tuple>

#include "common/boundary/api_answers.hpp"
#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_body.hpp"
#include "common/control/ascii.hpp"
#include "common/control/error_answers.hpp"
#include "common/control/json_shape.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/request_params_util.hpp"
#include "common/control/text_forms.hpp"
#include "common/control/web_exception.hpp"
#include "logs/log_table_filter.hpp"
#include "logs/log_text.hpp"
#include "logs/log_user_pattern.hpp"

namespace mervane::logs {

using common::control::Level;
using common::control::Logger;

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;

namespace {

constexpr std::string_view kLogsResource = "LogsResource";

// The whole array is built in memory, which suits one page of records; the unfiltered list is
// written record by record in LogsResources::all instead.
nlohmann::json managementView(const std::vector<KAVROLog>& logs) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& record : logs) array.push_back(record.toJson(LogsViews::Management));
    return array;
}

// Takes the answer by value and hands it back, so a handler can wrap its return expression; a
// caller that keeps an answer has to move it in.
HttpResponse noCache(HttpResponse response) {
    response.setHeader("Cache-Control", AbstractLogsResource::NO_CACHE);
    return response;
}

// Builds the 400 answer directly instead of throwing, for a check that fails before the request is
// traced. The time comes from the clock passed in, not from the system, so that it follows
// whatever clock the resource was given.
HttpResponse badRequest(const HttpRequest& request, std::string_view message,
                        const common::control::Clock& clock) {
    common::control::BadRequestResult body;
    body.status = 400;
    body.error = "Bad Request";
    body.message = std::string(message);
    body.path = request.path;
    body.timeStamp = clock.epochMillis();
    return HttpResponse::json(400, body.toJson().dump());
}

// HTML 4.01 character entity references: the ISO-8859-1 range U+00A0..U+00FF in order, then
// the markup-significant four and the symbols and special characters.
constexpr std::string_view kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

struct NamedEntity {
    char32_t code;
    std::string_view name;
};

// Searched from front to back by entityName, so the order has no effect on the result. The
// apostrophe (U+0027) is not in the table and therefore passes through escapeHtml4 unchanged.
constexpr NamedEntity kOtherEntities[] = {
    {0x22, "quot"},    {0x26, "amp"},     {0x3C, "lt"},     {0x3E, "gt"},     {338, "OElig"},
    {339, "oelig"},    {352, "Scaron"},   {353, "scaron"},  {376, "Yuml"},    {402, "fnof"},
    {710, "circ"},     {732, "tilde"},    {913, "Alpha"},   {914, "Beta"},    {915, "Gamma"},
    {916, "Delta"},    {917, "Epsilon"},  {918, "Zeta"},    {919, "Eta"},     {920, "Theta"},
    {921, "Iota"},     {922, "Kappa"},    {923, "Lambda"},  {924, "Mu"},      {925, "Nu"},
    {926, "Xi"},       {927, "Omicron"},  {928, "Pi"},      {929, "Rho"},     {931, "Sigma"},
    {932, "Tau"},      {933, "Upsilon"},  {934, "Phi"},     {935, "Chi"},     {936, "Psi"},
    {937, "Omega"},    {945, "alpha"},    {946, "beta"},    {947, "gamma"},   {948, "delta"},
    {949, "epsilon"},  {950, "zeta"},     {951, "eta"},     {952, "theta"},   {953, "iota"},
    {954, "kappa"},    {955, "lambda"},   {956, "mu"},      {957, "nu"},      {958, "xi"},
    {959, "omicron"},  {960, "pi"},       {961, "rho"},     {962, "sigmaf"},  {963, "sigma"},
    {964, "tau"},      {965, "upsilon"},  {966, "phi"},     {967, "chi"},     {968, "psi"},
    {969, "omega"},    {977, "thetasym"}, {978, "upsih"},   {982, "piv"},     {8194, "ensp"},
    {8195, "emsp"},    {8201, "thinsp"},  {8204, "zwnj"},   {8205, "zwj"},    {8206, "lrm"},
    {8207, "rlm"},     {8211, "ndash"},   {8212, "mdash"},  {8216, "lsquo"},  {8217, "rsquo"},
    {8218, "sbquo"},   {8220, "ldquo"},   {8221, "rdquo"},  {8222, "bdquo"},  {8224, "dagger"},
    {8225, "Dagger"},  {8226, "bull"},    {8230, "hellip"}, {8240, "permil"}, {8242, "prime"},
    {8243, "Prime"},   {8249, "lsaquo"},  {8250, "rsaquo"}, {8254, "oline"},  {8260, "frasl"},
    {8364, "euro"},    {8465, "image"},   {8472, "weierp"}, {8476, "real"},   {8482, "trade"},
    {8501, "alefsym"}, {8592, "larr"},    {8593, "uarr"},   {8594, "rarr"},   {8595, "darr"},
    {8596, "harr"},    {8629, "crarr"},   {8656, "lArr"},   {8657, "uArr"},   {8658, "rArr"},
    {8659, "dArr"},    {8660, "hArr"},    {8704, "forall"}, {8706, "part"},   {8707, "exist"},
    {8709, "empty"},   {8711, "nabla"},   {8712, "isin"},   {8713, "notin"},  {8715, "ni"},
    {8719, "prod"},    {8721, "sum"},     {8722, "minus"},  {8727, "lowast"}, {8730, "radic"},
    {8733, "prop"},    {8734, "infin"},   {8736, "ang"},    {8743, "and"},    {8744, "or"},
    {8745, "cap"},     {8746, "cup"},     {8747, "int"},    {8756, "there4"}, {8764, "sim"},
    {8773, "cong"},    {8776, "asymp"},   {8800, "ne"},     {8801, "equiv"},  {8804, "le"},
    {8805, "ge"},      {8834, "sub"},     {8835, "sup"},    {8836, "nsub"},   {8838, "sube"},
    {8839, "supe"},    {8853, "oplus"},   {8855, "otimes"}, {8869, "perp"},   {8901, "sdot"},
    {8968, "lceil"},   {8969, "rceil"},   {8970, "lfloor"}, {8971, "rfloor"}, {9001, "lang"},
    {9002, "rang"},    {9674, "loz"},     {9824, "spades"}, {9827, "clubs"},  {9829, "hearts"},
    {9830, "diams"},
};

// The Latin-1 range is found by position: for U+00E9 the index is 0xE9 - 0xA0 = 73, which holds
// "eacute". An entry added to or dropped from the middle of that array would shift the names of
// all characters after it. Any other code is looked up in the second table, and a code in neither
// gives nullopt, which tells escapeHtml4 to copy the character as it is.
std::optional<std::string_view> entityName(char32_t code) {
    if (code >= 0xA0 && code <= 0xFF) return kLatin1Names[code - 0xA0];
    for (const auto& entity : kOtherEntities) {
        if (entity.code == code) return entity.name;
    }
    return std::nullopt;
}

// The code point at text[i] and its length in bytes; a byte that starts no valid sequence
// counts as itself (one byte).
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) return {byte, 1};
    // The lead byte gives the length of the sequence. Bytes 0x80 to 0xBF can only continue a
    // sequence, so they get length 0 here and are handled as a stray byte below.
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    // The length is compared with the rest of the text before any further byte is read, so a
    // sequence cut off at the end is not read past it. U+FFFD has no entity name, so escapeHtml4
    // copies the original byte, not a replacement character.
    if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For the bytes C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 233,
    // which is U+00E9.
    char32_t code = byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        // Reporting one byte, not the announced length, lets the caller go on at the very next
        // byte, so valid text that follows a broken lead byte is still decoded.
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (next & 0x3F);
    }
    return {code, length};
}

// Tells whether the file lies below the folder, by comparing path components and not characters:
// "/logs2/a" is not inside "/logs", although the text begins the same. Both paths are first made
// canonical, which resolves ".." and the symbolic links of the part that exists. The file itself
// need not exist yet. A path that cannot be resolved counts as outside.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    const auto base = std::filesystem::weakly_canonical(folder, error);
    // An empty base has no components to compare, so the loop below would accept every target; it
    // has to be refused here.
    if (error || base.empty()) return false;
    const auto target = std::filesystem::weakly_canonical(file, error);
    if (error) return false;
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->empty()) continue;  // trailing separator of the folder
        if (t == target.end() || *t != *b) return false;
    }
    // All components of the folder have matched; at least one more must follow, so the folder
    // itself does not count as inside.
    return t != target.end();
}

// ---- the interface document

namespace api = common::boundary::api;
using common::boundary::ApiAnswer;
using common::boundary::RouteDocumentation;
using common::boundary::RouteOptions;
using common::control::JsonShape;

// The shape is taken from what toJson really writes for the Management view, once for a filled
// record and once for a default one, so a change to that view shows up in the documentation
// without an edit here.
JsonShape recordsShape(std::string description) {
    KAVROLog example(std::string("user"), std::string("INFO"),
                     std::string("000616 User session has been reset"), 1700000000000LL);
    example.setId(1);
    example.setValid(true);
    const auto bare = KAVROLog().toJson(LogsViews::Management);
    return JsonShape::arrayOf(JsonShape::of(example.toJson(LogsViews::Management), &bare),
                              std::move(description));
}

// Every route reads "Locale" and declares "X-Correlation-ID"; its failures include those without
// an answer of their own and the language the request metadata refuses.
RouteOptions documented(RouteDocumentation doc, std::initializer_list<std::vector<ApiAnswer>> answers) {
    // The two common headers go in front of the route's own, so "/logs/filter" lists "Locale",
    // "X-Correlation-ID" and then "Range".
    doc.headers.insert(doc.headers.begin(), {{"Locale"}, {"X-Correlation-ID"}});
    // The route's own answers come first, followed by those shared by the routes documented here.
    // A route without special failures passes an empty list and still gets the shared ones.
    doc.answers = api::answers({api::answers(answers),
                                api::invalidHeaders(),
                                {api::badRequest(400, "The log store is not open")},
                                api::unexpectedFailures()});
    return RouteOptions{.documentation = std::move(doc)};
}

// Shared by the download paths of all versions; only the deprecation mark differs between them.
RouteOptions downloadRoute(bool deprecated) {
    return documented(
        {.summary = "The records written since the last download, as an XML document",
         .answerMediaTypes = {"application/xml"},
         .deprecated = deprecated,
         .answerDescription =
             "The attachment \"mervane-database-logs.xml\", written while it is sent; one that is "
             "cut off (its chunked body without the last chunk) does not count as downloaded, and "
             "the next download holds its records again"},
        {});
}

// A column filter of the logs table (log_table_filter.hpp).
JsonShape logFilter(std::string column, std::string example) {
    return JsonShape::text(
               "The filter of \"" + column +
               "\": \"match=/TEXT/i\" (a text the value contains) or \"in=(ITEM,ITEM,...)\" (one of "
               "the items); a value with neither filters nothing, a malformed one is refused")
        .withPattern(common::control::forms::tableFilterPattern())
        .withExample(std::move(example));
}

JsonShape logLevel(std::string description) {
    return JsonShape::text(std::move(description))
        .withPattern(common::control::forms::anyCasePattern({"INFO", "FINE", "FINER", "FINEST"}))
        .withExample("INFO");
}

// The "Range" header as pageOfRange reads it: two bounds of 32 bits without sign ("-" parts them).
std::string rangePattern() {
    // This pattern has to be kept in step with pageOfRange. The outer group is optional because an
    // empty header means the default page, and the tail after a second "-" is accepted because
    // only the first two bounds are read: "items=0-9-x" is taken as "items=0-9".
    const std::string bound = common::control::forms::decimalAlternatives(0, INT32_MAX, false);
    return "^(?:(?:items=)?" + bound + "-" + bound + "(?:-[\\s\\S]*)?)?$";
}

RouteOptions archiveRoute(bool deprecated) {
    return documented({.summary = "Every log as a ZIP archive",
                       .answerMediaTypes = {"application/zip"},
                       .deprecated = deprecated,
                       .answerDescription = "The attachment \"mervane-logs.zip\", written while it is sent"},
                      {});
}

}  // namespace

void fromJson(const common::boundary::JsonObject& json, ArchivePath& archive) {
    archive.path = json.text("path");
}

AbstractLogsResource::AbstractLogsResource(LogService& service, common::control::MetadataManager& metadata,
                                           Logger& logger, const common::control::Clock& clock,
                                           LogResourceSettings settings)
    : service_(service),
      metadata_(metadata),
      logger_(logger),
      clock_(clock),
      settings_(std::move(settings)) {}

// The timer callback is optional and is tested before use. It runs before the locale is set, so a
// request whose language is refused has still counted as user interaction. Without a language
// header the locale is set to "en" explicitly, rather than left at what it was.
void AbstractLogsResource::resetTimerAndAddRequestMetaData(const std::optional<std::string>& language) {
    if (settings_.resetTimerOnUserInteraction) settings_.resetTimerOnUserInteraction();
    metadata_.setLocale(language ? std::string_view(*language) : std::string_view("en"));
}

namespace {

// An export as a pieced answer: the export hears how the answer ended (export_pieces.hpp).
HttpResponse piecedExport(std::string_view contentType, std::unique_ptr<ExportPieces> pieces) {
    // The export is held by two callbacks, one that produces the pieces and one that hears the
    // outcome, so the sole ownership is turned into a shared one. The export lives until both
    // callbacks are gone, well after the handler has returned.
    std::shared_ptr<ExportPieces> shared = std::move(pieces);
    return HttpResponse::pieced(
        200, contentType, [shared] { return shared->next(); },
        [shared](const common::boundary::PiecesOutcome& outcome) {
            // Exactly one of the two is called for an outcome. Having produced the last piece is
            // not enough: only an answer reported as delivered may be treated as a finished
            // export.
            if (outcome.delivered) {
                shared->delivered();
            } else {
                shared->failed(outcome.failure);
            }
        });
}

}  // namespace

// The failures of writing a download or an archive come when it is sent, after its head: the
// export reports them itself (export_pieces.hpp).
HttpResponse AbstractLogsResource::downloadLogFile(const HttpRequest& request, std::string_view) {
    // The lambda captures by reference and is run before this method returns, either directly or
    // inside the transaction.
    auto run = [&] {
        resetTimerAndAddRequestMetaData(request.header(common::boundary::LOCALE_HEADER));
        // Written from a snapshot while it is sent; the records count as downloaded only once
        // the last byte reached the connection (log_download.hpp).
        HttpResponse response = piecedExport("application/xml", service_.beginDownload());
        response.setHeader("Content-Disposition",
                           "attachment; filename=\"" + std::string(LogService::DATABASE_LOGS_ENTRY) + "\"");
        response.setHeader("Cache-Control", NO_CACHE);
        return response;
    };
    // Transactions are optional in the settings. When present, beginDownload runs in a transaction
    // of its own; that covers the start of the download and the headers, not the pieces, which are
    // fetched later by the callbacks of piecedExport.
    if (!settings_.transactions) return run();
    return settings_.transactions->run(db::Propagation::RequiresNew, run);
}

// Unlike downloadLogFile, this opens no transaction around the start of the export.
HttpResponse AbstractLogsResource::getArchive(const HttpRequest& request, std::string_view) {
    resetTimerAndAddRequestMetaData(request.header(common::boundary::LOCALE_HEADER));
    HttpResponse response = piecedExport("application/zip", service_.beginArchive());
    response.setHeader("Content-Disposition", "attachment; filename=\"" + std::string(ARCHIVE_FILE) + "\"");
    response.setHeader("Cache-Control", NO_CACHE);
    return response;
}

// ------------------------------------------------------------------------- LogsResources

void LogsResources::traceEntry(std::string_view trace) {
    // The level is tested first, so that nothing is passed to the file log unless FINER is enabled
    // for this resource.
    if (logger_.isLoggable(kLogsResource, Level::FINER)) logger_.logEnteringToFile(kLogsResource, trace);
}

void LogsResources::traceReturn(std::string_view trace) {
    if (logger_.isLoggable(kLogsResource, Level::FINER)) logger_.logExitingToFile(kLogsResource, trace);
}

// The common frame of the simple handlers. The operation runs after the locale is set, so messages
// it produces can depend on it. If it throws, neither the exit trace nor the cache header is
// added, and the exception goes on to the caller. For a pieced answer the exit trace marks the end
// of the handler, not of the sending.
template <class F>
HttpResponse LogsResources::framed(const HttpRequest& request, std::string_view trace, F&& operation) {
    traceEntry(trace);
    resetTimerAndAddRequestMetaData(request.header(common::boundary::LOCALE_HEADER));
    HttpResponse response = operation();
    traceReturn(trace);
    return noCache(std::move(response));
}

// Each handler captures this, so the resource must stay alive and at the same address for as long
// as the router can call the routes. The documentation given beside a handler is separate from its
// code: a change to what a handler reads, refuses or returns needs the matching change here.
void LogsResources::registerRoutes(common::boundary::Router& router) {
    router.get(
        "/logs", [this](const HttpRequest& r) { return all(r); },
        documented({.summary = "Every stored log record", .answerShape = recordsShape("The records")}, {}));
    router.get(
        "/logs/filter", [this](const HttpRequest& r) { return getFilteredLogs(r); },
        documented(
            {.summary = "One page of the log records that match the filter",
             .queryParameters =
                 {{"type", false, logFilter("type", "in=(INFO,WARNING)")},
                  {"message", false, logFilter("message", "match=/login/i")},
                  {"createTimestamp", false,
                   JsonShape::arrayOf(
                       JsonShape::text(
                           "\"gte=TIME\" (from) or \"lte=TIME\" (up to), TIME in "
                           "milliseconds since 1970 (a whole number of 64 bits, a sign and leading "
                           "zeros taken)")
                           .withPattern("^(?:gte=|lte=)?" +
                                        common::control::forms::decimalAlternatives(INT64_MIN, INT64_MAX) +
                                        "$")
                           .withExample("gte=1700000000000"),
                       "The bounds of the records' time: one value, or two (the first from, the second "
                       "up to)")}},
             .headers = {{"Range", false,
                          JsonShape::text("The page: \"items=FIRST-LAST\" (or \"FIRST-LAST\"), the "
                                          "numbers of its first and last record, counted from 0 (a \"+\" and "
                                          "leading zeros taken, anything after a further \"-\" left aside); "
                                          "empty: the first ten")
                              .withPattern(rangePattern())
                              .withDefault("items=0-9")
                              .withExample("items=0-9")}},
             .answerShape = recordsShape("The page's records; \"Content-Range\" tells the page "
                                         "and the number of matching records"),
             .answerDescription = "The page"},
            {{api::result(400, "A bound of \"Range\" is no number"),
              api::badRequest(400, "\"Range\" has one bound only, or gives a page of no records")}}));
    router.get(
        "/distinctLogLevels", [this](const HttpRequest& r) { return getDistinctLogLevels(r); },
        documented({.summary = "The levels of the stored log records",
                    .answerShape = JsonShape::arrayOf(JsonShape::text(), "Each level once")},
                   {}));
    router.get(
        "/logs/logLevel", [this](const HttpRequest& r) { return getDatabaseConfiguredLogLevel(r); },
        documented({.summary = "The configured log level",
                    .answerMediaTypes = {"text/plain"},
                    .answerShape = JsonShape::text("The level (INFO, FINE, FINER or FINEST)")},
                   {}));
    // Shares its path with the GET route above and differs by method only. As a route that changes
    // state, it also documents the refusal of a foreign origin, which the reading routes do not.
    router.post(
        "/logs/logLevel", [this](const HttpRequest& r) { return setDatabaseConfiguredLogLevel(r); },
        documented({.summary = "Changes the configured log level (INFO, FINE, FINER or FINEST)",
                    .queryParameters = {{"LogLevel", true, logLevel("The level (taken in any case)")}},
                    .noAnswerBody = true,
                    .answerDescription = "Changed (no body)"},
                   {{api::badRequest(400, "\"LogLevel\" is missing"),
                     api::result(400, "The level is not one of the four")},
                    api::foreignOrigin()}));
    router.get(
        "/logs/loggers", [this](const HttpRequest& r) { return applicationLoggers(r); },
        documented({.summary = "The loggers a level change sets",
                    .answerShape = JsonShape::arrayOf(JsonShape::text(), "Their names, \"Root\" first")},
                   {}));
    router.get(
        "/logs/logsIntegrity", [this](const HttpRequest& r) { return logsIntegrity(r); },
        documented(
            {.summary = "Whether every stored log record is intact",
             .queryParameters = {{"cached", false,
                                  JsonShape::text(
                                      "false: check every record now; true (the default): "
                                      "the result of the last check (\"true\" or \"false\" in any "
                                      "case)")
                                      .withPattern(common::control::forms::anyCasePattern({"true", "false"}))
                                      .withDefault("true")}},
             .answerShape = JsonShape::boolean("true when every record is intact")},
            {{api::result(400, "\"cached\" is neither true nor false")}}));
    // POST writes the archive into a folder on the server and answers without a body; GET on the
    // same path, registered below, sends the archive to the client.
    router.post(
        "/logs/archive", [this](const HttpRequest& r) { return archiveToPath(r); },
        documented(
            {.summary = "Writes every log as a ZIP archive into a folder of the log directory",
             .requestMediaTypes = {"application/json"},
             .successStatus = 204,
             .requestShape =
                 common::boundary::JsonObject::shapeOf<ArchivePath>()
                     .withMember("path", JsonShape::text("The absolute path of where the archive "
                                                         "should be saved.")
                                             .withPattern("^" + std::string(ARCHIVE_PATH_PATTERN) + "$")
                                             .withExample("C:\\\\logs\\\\"))
                     .require("path"),
             .answerDescription = "Written, or the failure to write it logged"},
            {{api::badRequest(400, std::string(PATH_MUST_BE_ABSOLUTE)),
              api::result(400, "The folder lies outside the log directory")},
             api::jsonBodyRefusals(),
             api::foreignOrigin()}));
    // All versions are served by the same method; the entries differ in path, the name passed
    // along, and whether the documentation marks them as deprecated.
    const std::tuple<std::string_view, std::string_view, bool> downloads[] = {
        {"/logs/getLogFile", "LogsResource", false},
        {"/v1/logs/getLogFile", "LogsResourceV1", true},
        {"/v2/logs/getLogFile", "LogsResourceV2", true},
        {"/v3/logs/getLogFile", "LogsResourceV3", false}};
    for (const auto& [path, className, deprecated] : downloads) {
        router.get(
            path,
            [this, name = std::string(className)](const HttpRequest& r) { return downloadLogFile(r, name); },
            downloadRoute(deprecated));
    }
    const std::tuple<std::string_view, std::string_view, bool> archives[] = {
        {"/logs/archive", "LogsResource", false},
        {"/v2/logs/archive", "LogsResourceV2", true},
        {"/v3/logs/archive", "LogsResourceV3", false}};
    for (const auto& [path, className, deprecated] : archives) {
        router.get(
            path, [this, name = std::string(className)](const HttpRequest& r) { return getArchive(r, name); },
            archiveRoute(deprecated));
    }
}

// Sends the array in pieces from a cursor that the callback keeps alive. With batches of two
// records and one record, the pieces are "[r1,r2", ",r3" and "]", and the next call ends the
// answer. The flags live in the callback, which is why it is mutable.
HttpResponse LogsResources::all(const HttpRequest& request) {
    return framed(request, "all", [&] {
        // Row by row: the JSON array of a large store is never in memory at once.
        auto cursor = std::make_shared<LogStoreQueries::Cursor>(service_.readAllDatabaseLogs());
        return HttpResponse::pieced(
            200, "application/json",
            [cursor, opened = false, started = false, ended = false]() mutable -> std::optional<std::string> {
                // The closing bracket was sent with the previous piece; nullopt now tells the
                // sender that nothing follows.
                if (ended) return std::nullopt;
                std::string piece;
                if (!opened) piece = "[";
                opened = true;
                // An empty batch is taken as the end of the store. For a store without records the
                // first call opens and closes the array at once, giving "[]".
                const auto batch = cursor->next();
                for (const auto& record : batch) {
                    // The comma is written before a record, not after it, because it is not known
                    // whether another one follows. The flag spans batches, so the first record of
                    // a later batch gets its comma too.
                    if (started) piece += ',';
                    started = true;
                    piece += record.toJson(LogsViews::Management).dump();
                }
                if (batch.empty()) {
                    piece += ']';
                    ended = true;
                }
                return piece;
            });
    });
}

// Turns a range of record numbers into a page number and a page size. "items=20-29" gives size 29
// - 20 + 1 = 10 and page 20 / 10 = 2; a missing or empty header gives page 0 of size 10. The
// division drops the remainder, so a page starts at a multiple of its size: "25-34" also gives
// page 2, which starts at record 20.
std::pair<std::int32_t, std::int32_t> LogsResources::pageOfRange(const std::optional<std::string>& header) {
    std::string range = header && !header->empty() ? *header : std::string("0-9");
    // The prefix is added when it is missing, so that cutting six characters below is right for
    // both spellings.
    if (range.rfind("items=", 0) != 0) range = "items=" + range;
    range = range.substr(6);
    const auto bounds = common::control::ascii::splitWholeOrDroppingTrailingEmpty(range, "-");
    if (bounds.empty()) throw std::out_of_range("Index 0 out of bounds for length 0");
    const std::int32_t first = parseDecimal32(bounds[0]);
    if (bounds.size() < 2) throw std::out_of_range("Index 1 out of bounds for length 1");
    const std::int32_t last = parseDecimal32(bounds[1]);
    // Computed in 64 bits because the result may not fit in 32: "0-2147483647" gives 2147483648,
    // which is refused below instead of wrapping round to a negative size.
    const std::int64_t size64 = static_cast<std::int64_t>(last) - first + 1;
    if (size64 > INT32_MAX || size64 < INT32_MIN) throw std::invalid_argument("The range is too large");
    const auto size = static_cast<std::int32_t>(size64);
    if (first == 0) return {0, size};
    // Must stay ahead of the division, which is undefined for a size of zero. "5-4" ends here: 4 -
    // 5 + 1 = 0.
    if (size == 0) throw std::domain_error("/ by zero");
    return {first / size, size};
}

// Takes the steps of framed one by one, since the answer needs the page, the size and the total. A
// malformed range is refused before the service is asked, but after the timer has been reset.
HttpResponse LogsResources::getFilteredLogs(const HttpRequest& request) {
    traceEntry("getFilteredLogs");
    const auto params = common::control::request_params::getAllRequestParamsMap(request.queryParameters);
    resetTimerAndAddRequestMetaData(request.header(common::boundary::LOCALE_HEADER));
    const auto [page, size] = pageOfRange(request.header("Range"));
    std::optional<std::vector<std::string>> dates;
    // The time bounds can occur more than once, so they are read as a list of their own beside the
    // parameter map. Without any, dates stays nullopt instead of becoming an empty list.
    if (auto values = request.queryValues("createTimestamp"); !values.empty()) dates = std::move(values);
    const auto result = service_.getFilteredDatabaseLogs(params, dates, page, size);
    traceReturn("getFilteredLogs");
    HttpResponse response = HttpResponse::json(200, managementView(result.filteredLogs).dump());
    // Widened before multiplying, since page times size can exceed 32 bits. The numbers are
    // derived from the page, not copied from the header, so they tell where the page really
    // starts: page 2 of size 10 starts at 20.
    const std::int64_t start = static_cast<std::int64_t>(page) * size;
    const std::int64_t end = start + size;
    response.setHeader("Content-Range", "items " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                            std::to_string(result.totalSize));
    return noCache(std::move(response));
}

HttpResponse LogsResources::getDistinctLogLevels(const HttpRequest& request) {
    return framed(request, "getDistinctLogLevels", [&] {
        return HttpResponse::json(200, nlohmann::json(service_.getDistinctLogLevels()).dump());
    });
}

HttpResponse LogsResources::getDatabaseConfiguredLogLevel(const HttpRequest& request) {
    return framed(request, "getConfiguredLogLevelToLogging",
                  [&] { return HttpResponse::text(200, service_.getCurrentLogLevel()); });
}

HttpResponse LogsResources::setDatabaseConfiguredLogLevel(const HttpRequest& request) {
    const auto level = request.queryParameter("LogLevel");
    // Checked outside framed, so a request without the parameter leaves no trace entry and does
    // not reset the timer.
    if (!level)
        throw common::control::NullParamException("Required String parameter 'LogLevel' is not present");
    return framed(request, "setConfiguredLogLevelToLogging", [&] {
        service_.setDatabaseConfiguredLogLevel(*level);
        return HttpResponse::empty(200);
    });
}

HttpResponse LogsResources::applicationLoggers(const HttpRequest& request) {
    return framed(request, "applicationLoggers", [&] {
        return HttpResponse::json(200, nlohmann::json(LogService::applicationLoggers()).dump());
    });
}

// Without the parameter the cached result is used; only "false", in any case, asks for a new
// check. Other text is refused rather than read as false, so a typing error does not start a check
// of the whole store.
HttpResponse LogsResources::logsIntegrity(const HttpRequest& request) {
    return framed(request, "logsIntegrity", [&] {
        bool cached = true;
        if (auto text = request.queryParameter("cached")) {
            const std::string lower = common::control::ascii::lowerCase(*text);
            if (lower == "false") {
                cached = false;
            } else if (lower != "true") {
                throw std::invalid_argument("Invalid boolean value for cached: " + *text);
            }
        }
        // A bare true or false is a complete JSON document, so no serializer is needed.
        return HttpResponse::json(200, service_.validateLogsIntegrity(cached) ? "true" : "false");
    });
}

// The whole text must match, not just a part of it. The pattern is compiled once, on the first
// call, and then reused. A text on which the matcher throws invalid_argument counts as an invalid
// path, so the client gets the ordinary refusal.
bool LogsResources::isArchivePathValid(std::string_view path) {
    static const UserPattern rule = UserPattern::compile(ARCHIVE_PATH_PATTERN, false, false);
    try {
        return rule.matchWhole(path).has_value();
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Replaces characters that have an HTML 4 name by their entity and copies the rest byte for byte:
// "a<b" becomes "a&lt;b". Existing entities are not recognized, so escaping twice turns "&lt;"
// into "&amp;lt;". The index moves on by the decoded length, which is at least one, so the loop
// ends on malformed text too.
std::string LogsResources::escapeHtml4(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, length] = decodeUtf8(text, i);
        if (auto name = entityName(code)) {
            out += '&';
            out += *name;
            out += ';';
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::filesystem::path LogsResources::archiveTarget(std::string_view path) {
    std::string native;
    std::size_t i = 0;
#ifdef _WIN32
    constexpr char separator = '\\';
#else
    constexpr char separator = '/';
    if (path.size() >= 2 && path[1] == ':') i = 2;
#endif
    for (; i < path.size(); ++i) {
        if (path[i] == '\\') {
            // A separator is added only if the text does not already end in one, which also
            // shortens a leading double backslash to one.
            if (native.empty() || native.back() != separator) native.push_back(separator);
        } else {
            native.push_back(path[i]);
        }
    }
    return std::filesystem::path(native);
}

// The body is read and its path checked before tracing and the timer reset, so a refused path has
// neither effect. A missing path is treated like an empty one.
HttpResponse LogsResources::archiveToPath(const HttpRequest& request) {
    const std::string path =
        common::boundary::readJsonBody<ArchivePath>(request).path.value_or(std::string());
    if (path.empty() || !isArchivePathValid(path)) return badRequest(request, PATH_MUST_BE_ABSOLUTE, clock_);

    traceEntry("archive");
    resetTimerAndAddRequestMetaData(request.header(common::boundary::LOCALE_HEADER));
    // The file name is appended without a separator, so the given path has to end in one to name a
    // folder. The same target object is checked and then opened, so the check covers the path
    // after escaping and conversion, not the client's text.
    const auto target = archiveTarget(escapeHtml4(path) + std::string(ARCHIVE_FILE));
    // The archive is written only inside the log directory: a client may not make the server
    // create or overwrite files elsewhere.
    if (!isInside(target, settings_.logDirectory)) {
        throw common::control::InvalidInputException(
            std::string("The archive folder must lie inside the log directory"));
    }
    try {
        std::ofstream file;
        // Set before opening, so that a failed open and a failed write both throw, instead of
        // leaving a silent error state on the stream.
        file.exceptions(std::ios::failbit | std::ios::badbit);
        try {
            // An archive that is already there under this name is emptied and replaced. The folder
            // must exist, since opening a stream creates no directories.
            file.open(target, std::ios::binary | std::ios::trunc);
        } catch (const std::ios_base::failure&) {
            // Rethrown with the target in its text, because the log entry below is made from the
            // text of the exception. The outer handler catches this one as well as write failures.
            throw std::ios_base::failure(target.string() + " (No such file or directory)");
        }
        service_.writeAllLogsToZipToOutputStream(file);
    } catch (const std::ios_base::failure& e) {
        // A stream failure is only logged, in English whatever the request's locale, and the
        // client still gets 204. Exceptions of other types are not caught here and leave the
        // method.
        logger_.logToFile(
            Level::WARNING, kLogsResource,
            metadata_.getEnglishMessage("failedArchiveLogsToACustomPath", {"000079X", e.what()}));
    }
    return HttpResponse::empty(204);
}

}  // namespace mervane::logs
