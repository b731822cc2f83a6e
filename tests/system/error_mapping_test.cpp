/*
 * Checks which HTTP answer and which audit records the exception mapper produces for each kind of
 * error. A table drives most of it: a row makes an exception, hands it to a newly built mapper and
 * compares status, headers, body and audit codes. The single tests after the table cover what a
 * row cannot express, namely the language of the request, a call without a request, the hook for
 * failed updates and texts that are not valid UTF-8. Errors are passed as exception pointers, so
 * nothing has to be thrown on the way in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ios>
#include <nlohmann/json.hpp>
#include <system_error>

#include "certificates/entity/certificate_exceptions.hpp"
#include "certificates/integration/pki_errors.hpp"
#include "certificates/update/update_errors.hpp"
#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/request_dispatcher.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/web_exception.hpp"
#include "configuration/configuration_exceptions.hpp"
#include "crypto/crypto_exception.hpp"
#include "db/persistence_exception.hpp"
#include "system/system_error_answers.hpp"
#include "system/system_exceptions.hpp"
#include "testing/logs_fixtures.hpp"
#include "testing/manual_clock.hpp"
#include "users/user_exceptions.hpp"
#include "users/user_validation_exception.hpp"

// The whole table of error answers, with the mapper set up as the composition root sets it up:
// the frame's answers and every feature's.
namespace mervane::common::boundary {
namespace {

using namespace mervane::common::control;
using certificates::entity::CertificateMoreResultsFoundException;
using certificates::entity::CertificateNotFoundException;
using certificates::entity::CertificateSigningException;
using certificates::entity::CertificateSigningReqEnhRightsException;
using certificates::entity::CertificateSigningReqInvalidTypeException;
using certificates::entity::CertificateSigningReqParentNotExistsException;
using certificates::entity::CertificateSigningReqParentTypeInvalidException;
using certificates::entity::InvalidETMRRPDetailException;
using certificates::entity::InvalidInputForExportPublicKeyFileException;
using certificates::entity::MervaneCertificateNotFoundForExportPublicKeyFileException;
using certificates::entity::SecOCISException;
using certificates::entity::SecureVariantCodingException;
using certificates::entity::SignatureCheckException;
using certificates::entity::SystemIntegrityEmptyReportException;
using certificates::entity::TimeException;
using certificates::integration::CertificateNotFoundOnDownloadException;
using certificates::integration::CertificatesUpdateException;
using certificates::integration::CertificatesUpdateNoSessionException;
using certificates::integration::ETMCertificateNotFound;
using certificates::update::EmptyPermissionsException;
using certificates::update::UpdateNotRunningException;
using configuration::BadFormatException;
using configuration::KAVROForbiddenException;
using configuration::MervaneConfigurationNotFoundException;
using nlohmann::json;
using system::SystemCouplingException;
using users::ApplicationNotStartedException;
using users::UserException;
using users::UserLoginException;
using users::UserValidationException;

// Joins the general answers of the base class with those the features add. A test that used the
// base class alone would see feature exceptions without their own answers.
class ComposedMapper : public MervaneExceptionMapper {
public:
    ComposedMapper(Logger& logger, MetadataManager& messages, const common::control::Clock& clock,
                   std::string base, system::ErrorAnswerHooks hooks = {})
        : MervaneExceptionMapper(logger, messages, clock, std::move(base)) {
        // Runs after the base constructor, so the answer table returned by answers() already
        // exists when the features add to it. The hooks default to an empty set, and the single
        // test that needs a callback passes its own.
        system::addErrorAnswers(answers(), std::move(hooks));
    }
};

// Base address that the mapper puts in front of its error pages: with status 404 the expected
// Location is this text followed by "#/mervane/ui/error/404".
constexpr const char* kBase = "https://localhost:61000/";
// The path in this text is the one AnswersExactly puts into its request, so the two must be
// changed together.
constexpr const char* kGenericPath =
    "A generic exception occurred while requesting /v3/certificates. For details please check the log file.";

// Expected answer: status, the headers that must be there, and the body (JSON compared without
// "timeStamp", which must then be the mapper's clock's time; or exact text).
struct MappingCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and consist of
    // characters GoogleTest accepts there, which are letters, digits and underscores.
    const char* name;
    // A factory instead of a finished exception, so each run creates its own. The pointer keeps
    // the concrete type, which the mapper needs in order to choose an answer.
    std::function<std::exception_ptr()> error;
    int status;
    // Headers not listed here are not compared, so a row names just those that matter to it.
    // Content-Type is checked separately for rows with a JSON body.
    std::map<std::string, std::string> headers;
    std::optional<json> jsonBody;  // absent: textBody applies
    std::string textBody;
    // Compared as a whole list: an empty one means that the error must leave no audit record, and
    // an extra or reordered record fails the row.
    std::vector<std::string> auditCodes;  // codes of the audit records written, in order
};

// Builds the factory for errors that take plain arguments. They are captured by copy, and
// std::make_exception_ptr stores the object under its static type, so E has to be the exact class
// under test and not a base of it. Rows with nested causes write their own lambda.
template <class E, class... A>
std::function<std::exception_ptr()> raise(A... args) {
    return [=] { return std::make_exception_ptr(E(args...)); };
}

// The short body used by many of the feature errors: one member with the exception's text.
json kavro(const std::string& message) { return json{{"errorMessage", message}}; }
// The longer body with four members. Despite the name it also serves other statuses, such as 401,
// 404, 405 and 406. The status appears in the body as well as in the answer, and both are
// compared.
json badRequest(int status, const std::string& error, const std::string& message, const std::string& path) {
    return json{{"status", status}, {"error", error}, {"message", message}, {"path", path}};
}

class ErrorMappingTable : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ErrorMappingTable, AnswersExactly) {
    const auto& c = GetParam();
    // Logger, mapper and clock are new for each row, so the audit records collected at the end
    // come from this one error.
    testing::RecordingLogger logger;
    MetadataManager messages;
    const testing::ManualClock clock;
    ComposedMapper mapper(logger, messages, clock, kBase);
    // No language is given here, and the texts expected by the table are the English ones.
    const RequestInfo request{"/v3/certificates", std::nullopt};
    const HttpResponse answer = mapper.toResponse(c.error(), &request);
    EXPECT_EQ(answer.status, c.status);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(answer.header(name), value) << name;
    if (c.jsonBody) {
        // A row with a JSON body thereby also requires the JSON content type, without listing it
        // among its headers.
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        json body = json::parse(answer.body);
        // Not each JSON body carries a time, so the member is checked only when present. The test
        // for an object comes first because the later lookup by name needs one.
        if (body.is_object() && body.contains("timeStamp")) {
            EXPECT_EQ(body["timeStamp"].get<std::int64_t>(), clock.epochMillis());
            // Removing the member allows an exact comparison of the rest, in which a missing,
            // additional or differently typed member fails. The status 422 as a number, for
            // example, is not equal to "422" as text.
            body.erase("timeStamp");
        }
        EXPECT_EQ(body, *c.jsonBody);
    } else {
        EXPECT_EQ(answer.body, c.textBody);
    }
    std::vector<std::string> codes;
    for (const auto& record : logger.audit()) codes.push_back(record.logId);
    EXPECT_EQ(codes, c.auditCodes);
}

// Audit code of errors that end in one of the general answers. That includes the missing
// permissions: the row with a std::runtime_error whose text is "emptypermissionsEXCEPTION" gets
// the same 404 as the real exception type, so the match is made on the text without regard to
// case.
const std::vector<std::string> kGeneric{"000626X"};

// Each row becomes a test of its own, named by its first member. Two groups deserve care. A type
// without an answer of its own, as in ParentMissingCsrHasNoRow, falls through to the general 400.
// ETMCertificateNotFound brings its own status, which is used when it can be sent: 422 is answered
// as 422, while 0 is answered as 500 and stays 0 in the body.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrorMappingTable,
    ::testing::Values(
        MappingCase{"BadFormat", raise<BadFormatException>("bad role"), 400, {}, kavro("bad role"), "", {}},
        MappingCase{"KAVROCertificate", raise<KAVROCertificateException>("broken"), 400, {},
                    badRequest(400, "broken", "broken", ""), "", {}},
        MappingCase{"KAVROForbidden", raise<KAVROForbiddenException>("no"), 403, {}, badRequest(403, "no", "no", ""), "", {}},
        MappingCase{"MoreResults", raise<CertificateMoreResultsFoundException>("two"), 409, {}, kavro("two"), "", {}},
        MappingCase{"CertificateNotFound", raise<CertificateNotFoundException>("gone"), 404, {}, kavro("gone"), "", {}},
        MappingCase{"NotFoundOnDownload",
                    [] { return std::make_exception_ptr(CertificateNotFoundOnDownloadException("m", "denied", "403")); },
                    404, {}, json{{"errorMessage", "m"}, {"pkiErrorMessage", "denied"}, {"pkiStatusCode", "403"}}, "", {}},
        MappingCase{"Signing", raise<CertificateSigningException>("s"), 400, {}, kavro("s"), "", {}},
        MappingCase{"EnhRightsCsr", raise<CertificateSigningReqEnhRightsException>("e"), 412, {}, kavro("e"), "", {}},
        MappingCase{"InvalidTypeCsr", raise<CertificateSigningReqInvalidTypeException>("t"), 400, {}, kavro("t"), "", {}},
        MappingCase{"ParentTypeCsr", raise<CertificateSigningReqParentTypeInvalidException>("p"), 406, {}, kavro("p"), "", {}},
        MappingCase{"ParentMissingCsrHasNoRow", raise<CertificateSigningReqParentNotExistsException>("x"), 400, {},
                    badRequest(400, "BAD_REQUEST", "Unable to find a MessageBodyReader for request body media type",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"UpdateFailed", raise<CertificatesUpdateException>("u"), 500, {}, kavro("u"), "", {}},
        MappingCase{"UpdateNoSession",
                    [] {
                        // The PKI's own text and code travel in the body, with the code as text,
                        // and do not decide the status of the answer. NotFoundOnDownload shows
                        // this best: the PKI said "403" and the answer is still 404.
                        return std::make_exception_ptr(CertificatesUpdateNoSessionException(
                            CertificatesUpdateNoSessionException::DEFAULT_MESSAGE, "pki", "500"));
                    },
                    500, {},
                    json{{"errorMessage", CertificatesUpdateNoSessionException::DEFAULT_MESSAGE},
                         {"pkiErrorMessage", "pki"},
                         {"pkiStatusCode", "500"}},
                    "", {}},
        MappingCase{"EtmNotFound",
                    [] { return std::make_exception_ptr(ETMCertificateNotFound(422, "Could not get certificate from PKI.", "b", "c-1")); },
                    422, {},
                    json{{"statusCode", 422}, {"message", "Could not get certificate from PKI."}, {"pkiMessage", "b"},
                         {"correlationId", "c-1"}},
                    "", {}},
        MappingCase{"EtmNotFoundWithUnsendableStatus",
                    [] { return std::make_exception_ptr(ETMCertificateNotFound(0, "m", "", "")); }, 500, {},
                    json{{"statusCode", 0}, {"message", "m"}, {"pkiMessage", ""}, {"correlationId", ""}}, "", {}},
        MappingCase{"InvalidRrp", raise<InvalidETMRRPDetailException>("r"), 404, {}, kavro("r"), "", {}},
        MappingCase{"InvalidInput", raise<InvalidInputException>("Invalid locale"), 400, {}, kavro("Invalid locale"), "", {}},
        MappingCase{"InvalidExportInput", raise<InvalidInputForExportPublicKeyFileException>("i"), 400, {}, kavro("i"), "", {}},
        MappingCase{"SecOcis", raise<SecOCISException>("s"), 400, {}, kavro("s"), "", {}},
        MappingCase{"VariantCoding", raise<SecureVariantCodingException>("v"), 400, {}, kavro("v"), "", {}},
        MappingCase{"SignatureCheck", raise<SignatureCheckException>("c"), 400, {}, kavro("c"), "", {}},
        MappingCase{"StoreModification", raise<StoreModificationNotAllowed>("Modifications not allowed"), 406, {},
                    kavro("Modifications not allowed"), "", {}},
        MappingCase{"EmptyReport", raise<SystemIntegrityEmptyReportException>("r"), 400, {}, kavro("r"), "", {}},
        MappingCase{"Time", raise<TimeException>("t"), 400, {}, kavro("t"), "", {}},
        MappingCase{"UpdateNotRunning", raise<UpdateNotRunningException>("n"), 406, {}, kavro("n"), "", {}},
        MappingCase{"ExportCertificateMissing", raise<MervaneCertificateNotFoundForExportPublicKeyFileException>("m"), 404,
                    {}, kavro("m"), "", {}},
        MappingCase{"Configuration", raise<MervaneConfigurationException>("c"), 400, {}, kavro("c"), "", {}},
        MappingCase{"ConfigurationNotFound", raise<MervaneConfigurationNotFoundException>("c"), 404, {}, kavro("c"), "", {}},
        MappingCase{"SystemCoupling", raise<SystemCouplingException>("s"), 500, {}, kavro("s"), "", {}},
        MappingCase{"Unauthorized", raise<UnauthorizedOperationException>("u"), 401, {}, badRequest(401, "u", "u", ""), "", {}},
        MappingCase{"User", raise<UserException>("u"), 500, {}, json{{"message", "u"}}, "", {}},
        MappingCase{"UserLogin", raise<UserLoginException>("l"), 412, {}, json{{"message", "l"}}, "", {}},
        MappingCase{"UserValidation",
                    [] { return std::make_exception_ptr(UserValidationException("v", "k", json{{"userName", "Invalid"}})); },
                    406, {}, json{{"userName", "Invalid"}}, "", {}},
        MappingCase{"ApplicationNotStarted", raise<ApplicationNotStartedException>("x"), 503, {},
                    kavro("Application is starting up and is not accessible yet"), "", {"000673X"}},
        MappingCase{"NullParam", raise<NullParamException>("Param A is mandatory."), 400, {},
                    badRequest(400, "Bad Request", "Param A is mandatory.", "/v3/certificates"), "", kGeneric},
        MappingCase{"JsonMapping", raise<JsonMappingException>("unknown field"), 404, {},
                    badRequest(404, "NOT_FOUND", "Error mapping Json", "/v3/certificates"), "", kGeneric},
        MappingCase{"NotAllowed", raise<NotAllowedException>(), 405, {},
                    badRequest(405, "Method Not Allowed", "No resource method found", "/v3/certificates"), "", kGeneric},
        MappingCase{"NotSupported", raise<NotSupportedException>(), 406, {},
                    badRequest(406, "NOT_ACCEPTABLE", "Could not find message body reader for request type",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"NotReadable", raise<HttpMessageNotReadableException>("eof"), 400, {},
                    badRequest(400, "BAD_REQUEST", "Unable to parse input JSON.", "/v3/certificates"), "", kGeneric},
        MappingCase{"NoWriter", raise<NoMessageBodyWriterFoundFailure>("no writer"), 406, {}, kavro("no writer"), "", {""}},
        MappingCase{"NotFound", raise<NotFoundException>(), 404,
                    {{"Location", "https://localhost:61000/#/mervane/ui/error/404"}}, std::nullopt, "", kGeneric},
        MappingCase{"InternalServerError", raise<InternalServerErrorException>(), 500,
                    {{"Location", "https://localhost:61000/#/mervane/ui/error/500"}}, std::nullopt, "", {}},
        MappingCase{"CarriedResponse",
                    [] {
                        // An exception that already carries a response is answered with exactly
                        // that response. Its 404 therefore keeps its JSON body and writes no audit
                        // record, whereas a NotFoundException with the same status is answered
                        // with the Location of the error page.
                        return std::make_exception_ptr(WebApplicationException(
                            WebResponse{404, "application/json", {}, R"({"errorCode":"CDN_ERROR"})"}));
                    },
                    404, {}, json{{"errorCode", "CDN_ERROR"}}, "", {}},
        MappingCase{"PessimisticLock", [] { return std::make_exception_ptr(db::PessimisticLockException("locked", 5)); },
                    406, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::nullopt, "locked", {}},
        MappingCase{"StaleObjectConflict",
                    [] {
                        // A stale row as the direct cause turns a persistence error into a
                        // conflict, 412 instead of 500. The body still holds the text of the outer
                        // exception, not that of the cause.
                        return std::make_exception_ptr(db::OptimisticLockException(
                            "stale", std::make_exception_ptr(db::StaleObjectStateException("row changed"))));
                    },
                    412, {}, kavro("stale"), "", {"000422X"}},
        MappingCase{"StaleConflictTwoLevelsDown",
                    [] {
                        // Here the stale row is the cause of the cause. The mapper looks no
                        // further than the direct cause, so this remains an ordinary persistence
                        // error with status 500. The audit code is 000422X in both cases, so the
                        // log alone does not tell them apart by code.
                        return std::make_exception_ptr(db::PersistenceException(
                            "outer", std::make_exception_ptr(db::PersistenceException(
                                         "inner", std::make_exception_ptr(db::StaleObjectStateException("x"))))));
                    },
                    500, {}, kavro("outer"), "", {"000422X"}},
        MappingCase{"OtherPersistence", raise<db::DatabaseException>("disk I/O error", 10), 500, {}, kavro("disk I/O error"),
                    "", {"000422X"}},
        MappingCase{"IllegalArgument", raise<std::invalid_argument>("Illegal base64 character"), 400, {},
                    kavro("Illegal base64 character"), "", {"000465X"}},
        MappingCase{"AttributeTheStoreDoesNotMap",
                    raise<db::IllegalArgumentException>("Unable to locate attribute [userrole] on entity MervaneCertificate"),
                    400, {}, kavro("Unable to locate attribute [userrole] on entity MervaneCertificate"), "",
                    {"000465X"}},
        MappingCase{"PlainKAVROException", raise<KAVROException>("The string zz is not a valid hex string and can not be converted."),
                    400, {},
                    badRequest(400, "BAD_REQUEST", "Unable to find a MessageBodyReader for request body media type",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"EmptyPermissions", [] { return std::make_exception_ptr(EmptyPermissionsException()); }, 404, {},
                    badRequest(404, "NOT_FOUND", "No permissions retrieved from PKI, apply for rights in BRUX.",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"EmptyPermissionsTextInOtherCase", raise<std::runtime_error>("emptypermissionsEXCEPTION"), 404, {},
                    badRequest(404, "NOT_FOUND", "No permissions retrieved from PKI, apply for rights in BRUX.",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"KAVROExceptionWithoutText", [] { return std::make_exception_ptr(KAVROException()); }, 400, {},
                    badRequest(400, "BAD_REQUEST", "Unable to find a MessageBodyReader for request body media type",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"Custom9xxGetsRuntimeAnswer", [] { return std::make_exception_ptr(Custom9xxHttpException(950, "{}")); },
                    400, {},
                    badRequest(400, "BAD_REQUEST", "Unable to find a MessageBodyReader for request body media type",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"CheckedError",
                    [] {
                        // First of the rows for checked errors, which get a plain text answer
                        // naming the request path and the audit code 000463X. The exception's own
                        // text, here "read", does not appear in the answer. The same goes for
                        // crypto::IOFailure, crypto::InvalidKeyException and even a thrown int,
                        // while crypto::CryptoException counts as a runtime error and gets the
                        // general JSON body with 000626X.
                        return std::make_exception_ptr(
                            std::filesystem::filesystem_error("read", std::make_error_code(std::errc::io_error)));
                    },
                    400, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::nullopt, kGenericPath, {"000463X"}},
        MappingCase{"UnreadableBytesAreChecked", raise<crypto::IOFailure>("bad MAC"), 400,
                    {{"Content-Type", "text/plain; charset=UTF-8"}}, std::nullopt, kGenericPath, {"000463X"}},
        MappingCase{"SecurityErrorsAreChecked", raise<crypto::InvalidKeyException>("bad key"), 400, {}, std::nullopt,
                    kGenericPath, {"000463X"}},
        MappingCase{"CryptoRuntimeError", raise<crypto::CryptoException>("c"), 400, {},
                    badRequest(400, "BAD_REQUEST", "Unable to find a MessageBodyReader for request body media type",
                               "/v3/certificates"),
                    "", kGeneric},
        MappingCase{"UnknownThrownValue", [] { return std::make_exception_ptr(42); }, 400, {}, std::nullopt, kGenericPath,
                    {"000463X"}},
        MappingCase{"RouterNotFound", raise<HttpStatusError>(404, "Not Found"), 404,
                    {{"Location", "https://localhost:61000/#/mervane/ui/error/404"}}, std::nullopt, "", kGeneric},
        MappingCase{"RouterMethodNotAllowed", raise<HttpStatusError>(405, "Method Not Allowed"), 405, {},
                    badRequest(405, "Method Not Allowed", "No resource method found", "/v3/certificates"), "", kGeneric}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorMapping, GermanRequestGetsGermanBundleTexts) {
    testing::RecordingLogger logger;
    MetadataManager messages;
    const testing::ManualClock clock;
    ComposedMapper mapper(logger, messages, clock, kBase);
    // The language comes from the request information alone: unlike the next test, this one sets
    // no locale and opens no request scope.
    const RequestInfo german{"/p", std::string("de")};
    auto body = json::parse(
        mapper.toResponse(std::make_exception_ptr(HttpMessageNotReadableException("x")), &german).body);
    EXPECT_EQ(body["message"], "JSON konnte nicht geparsed werden.");
    // Keys no bundle holds stay English in every language.
    body = json::parse(mapper.toResponse(std::make_exception_ptr(KAVROException("x")), &german).body);
    EXPECT_EQ(body["message"], "Unable to find a MessageBodyReader for request body media type");
    body = json::parse(mapper.toResponse(std::make_exception_ptr(NotAllowedException()), &german).body);
    EXPECT_EQ(body["message"], "No resource method found");
}

TEST(ErrorMapping, CheckedErrorAnswersEnglishButLogsInTheRequestLanguage) {
    testing::RecordingLogger logger;
    MetadataManager messages;
    const testing::ManualClock clock;
    ComposedMapper mapper(logger, messages, clock, kBase);
    // German is set in each place the language could be taken from: the scope, the message manager
    // and the request below. The English body is therefore a property of this answer and not the
    // effect of a missing setting.
    MetadataManager::RequestScope scope({"/v3/x", std::string("de")});
    messages.setLocale("de");
    const RequestInfo request{"/v3/x", std::string("de")};
    // std::ios_base::failure belongs to the checked errors, like the filesystem error in the
    // table, so the body is plain text and is compared directly without parsing.
    const auto answer = mapper.toResponse(std::make_exception_ptr(std::ios_base::failure("eof")), &request);
    EXPECT_EQ(answer.body,
              "A generic exception occurred while requesting /v3/x. For details please check the log file.");
    // An assertion that stops the test, because the following lines read the first record and must
    // not do so on an empty list.
    ASSERT_EQ(logger.audit().size(), 1u);
    EXPECT_EQ(
        logger.audit()[0].message,
        "Beim Aufruf von /v3/x ist ein allgemeiner Fehler aufgetreten. Details finden Sie in der Log-Datei.");
    // The record names the mapper responsible for this kind of error, not the composed class that
    // the test calls.
    EXPECT_EQ(logger.audit()[0].className, "GeneralExceptionMapper");
}

TEST(ErrorMapping, OutsideARequestPathIsNotAvailable) {
    testing::RecordingLogger logger;
    MetadataManager messages;
    const testing::ManualClock clock;
    ComposedMapper mapper(logger, messages, clock, kBase);
    const auto body =
        json::parse(mapper.toResponse(std::make_exception_ptr(NullParamException("k")), nullptr).body);
    EXPECT_EQ(body["path"], "n/a");
}

TEST(ErrorMapping, UpdateFailureIsAnnounced) {
    testing::RecordingLogger logger;
    MetadataManager messages;
    // Declared before the mapper because the callback writes to it by reference and the mapper
    // keeps the callback for its lifetime.
    std::string announced;
    const testing::ManualClock clock;
    ComposedMapper mapper(logger, messages, clock, kBase, {[&](const std::string& m) { announced = m; }});
    // The answer itself is covered by the table, so it is ignored here. The callback has to run
    // before toResponse returns, since the text is checked immediately afterwards.
    mapper.toResponse(std::make_exception_ptr(CertificatesUpdateException("step failed")), nullptr);
    EXPECT_EQ(announced, "step failed");
}

TEST(ErrorMapping, InvalidUtf8InTextsStillGivesJson) {
    testing::RecordingLogger logger;
    MetadataManager messages;
    const testing::ManualClock clock;
    ComposedMapper mapper(logger, messages, clock, kBase);
    // The byte FF never occurs in valid UTF-8, and C3 below starts a two-byte character whose
    // second byte is absent. nlohmann::json throws by default when it has to write such text,
    // which would leave the client without an answer to the original error.
    const RequestInfo request{"/p\xFF", std::nullopt};
    const auto answer =
        mapper.toResponse(std::make_exception_ptr(InvalidInputException("bad \xC3")), &request);
    // Covers bad bytes in the exception's text, which is the only text in this kind of body.
    EXPECT_TRUE(json::accept(answer.body)) << answer.body;
    // NullParamException is used for the second half because its body repeats the request path, so
    // here the bad byte arrives through the path and not through the message.
    EXPECT_TRUE(
        json::accept(mapper.toResponse(std::make_exception_ptr(NullParamException("x")), &request).body));
}

}  // namespace
}  // namespace mervane::common::boundary
