#include "common/boundary/exception_mapper.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "common/boundary/request_dispatcher.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/web_exception.hpp"
#include "crypto/crypto_exception.hpp"
#include "db/entity_manager.hpp"
#include "db/persistence_exception.hpp"

namespace mervane::common::boundary {

using namespace mervane::common::control;

namespace {

constexpr std::string_view kJson = "application/json";

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

nlohmann::json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Error texts and paths may hold any bytes; the answer must still be valid JSON.
template <class Json>
std::string dumpJson(const Json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HttpResponse jsonAnswer(int status, const std::string& body) {
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", kJson);
    response.body = body;
    return response;
}

HttpResponse kavroResult(int status, const std::optional<std::string>& message) {
    return jsonAnswer(status, dumpJson(KAVROResult(message).toJson()));
}

HttpResponse textAnswer(int status, const std::string& text) {
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "text/plain; charset=UTF-8");
    response.body = text;
    return response;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string pathOf(const RequestInfo* request) { return request ? request->path : std::string("n/a"); }

BadRequestResult messageBody(int status, const std::optional<std::string>& message) {
    BadRequestResult body;
    body.status = status;
    body.error = message;
    body.message = message;
    body.path = std::string();
    body.timeStamp = nowMillis();
    return body;
}

}  // namespace

nlohmann::ordered_json BadRequestResult::toJson() const {
    nlohmann::ordered_json body;
    body["status"] = status;
    body["error"] = optionalText(error);
    body["message"] = optionalText(message);
    body["path"] = optionalText(path);
    body["timeStamp"] = timeStamp;
    return body;
}

nlohmann::ordered_json kavroPkiResult(const std::optional<std::string>& message,
                                      const std::string& pkiErrorMessage, const std::string& pkiStatusCode) {
    nlohmann::ordered_json body;
    body["errorMessage"] = optionalText(message);
    body["pkiErrorMessage"] = pkiErrorMessage;
    body["pkiStatusCode"] = pkiStatusCode;
    return body;
}

MervaneExceptionMapper::MervaneExceptionMapper(common::control::Logger& logger, MetadataManager& metadata,
                                               std::string baseAddress)
    : logger_(logger), metadata_(metadata), baseAddress_(std::move(baseAddress)) {
    if (baseAddress_.empty() || baseAddress_.back() != '/') baseAddress_ += '/';
}

RequestInfo MervaneExceptionMapper::requestInfo(const HttpRequest& request) {
    return RequestInfo{request.rawPath.empty() ? request.path : request.rawPath,
                       request.header(LOCALE_HEADER)};
}

HttpResponse MervaneExceptionMapper::operator()(const std::exception_ptr& error,
                                                const HttpRequest& request) const {
    const RequestInfo info = requestInfo(request);
    return toResponse(error, &info);
}

HttpResponse MervaneExceptionMapper::redirect(int status, std::string_view location) const {
    HttpResponse response;
    response.status = status;
    // Relative to the base address: its leading "/" is dropped.
    response.setHeader("Location", baseAddress_ + std::string(location.substr(1)));
    return response;
}

HttpResponse MervaneExceptionMapper::viaRequest(const std::exception_ptr& error, const RequestInfo* request,
                                                int status, std::string_view errorText,
                                                std::string_view key) const {
    const auto [path, language] = metadata_.mapperResponse(request, logger_, error);
    BadRequestResult body;
    body.status = status;
    body.error = std::string(errorText);
    body.message = metadata_.getMessage(key, {path}, language);
    body.path = path;
    body.timeStamp = nowMillis();
    return jsonAnswer(status, dumpJson(body.toJson()));
}

HttpResponse MervaneExceptionMapper::runtimeAnswer(const std::exception_ptr& error,
                                                   const RequestInfo* request,
                                                   const std::optional<std::string>& message) const {
    if (message && equalsIgnoreCase(*message, EmptyPermissionsException::MESSAGE)) {
        return viaRequest(error, request, 404, "NOT_FOUND", EmptyPermissionsException::DETAIL);
    }
    return viaRequest(error, request, 400, "BAD_REQUEST",
                      "Unable to find a MessageBodyReader for request body media type");
}

HttpResponse MervaneExceptionMapper::generalAnswer(const std::exception_ptr& error,
                                                   const RequestInfo* request) const {
    const std::string path = pathOf(request);
    logger_.log(common::control::Level::INFO, "000463X",
                metadata_.getMessage("genericExceptionOccurred", {path}), "GeneralExceptionMapper");
    const std::string english = metadata_.getEnglishMessage("genericExceptionOccurred", {path});
    logger_.logToFileOnly("GeneralExceptionMapper", english, error);
    return textAnswer(400, english);
}

HttpResponse MervaneExceptionMapper::illegalArgumentAnswer(const std::exception_ptr& error,
                                                           const RequestInfo* request,
                                                           const std::string& message) const {
    const std::string path = pathOf(request);
    logger_.log(common::control::Level::INFO, "000465X",
                metadata_.getMessage("genericExceptionOccurred", {path}), "IllegalArgumentExceptionMapper");
    logger_.logToFileOnly("IllegalArgumentExceptionMapper", "Illegal Argument.", error);
    return kavroResult(400, message);
}

HttpResponse MervaneExceptionMapper::notFoundRedirect(const std::exception_ptr& error,
                                                      const RequestInfo* request,
                                                      std::string_view mapperName) const {
    const std::string text = metadata_.getEnglishMessage("genericExceptionOccurred", {pathOf(request)});
    logger_.log(common::control::Level::INFO, "000626X", text, mapperName);
    logger_.logToFileOnly(mapperName, text, error);
    return redirect(404, ERROR_PAGE_404);
}

HttpResponse MervaneExceptionMapper::toResponse(const std::exception_ptr& error,
                                                const RequestInfo* request) const {
    if (!error) return runtimeAnswer(error, request, std::nullopt);
    try {
        std::rethrow_exception(error);
    }
    // Web errors of the REST layer; one that carries its own answer goes out unchanged.
    catch (const WebApplicationException& e) {
        if (e.hasResponseWithBody()) {
            const WebResponse& carried = *e.getResponse();
            HttpResponse response;
            response.status = carried.status;
            for (const auto& [name, value] : carried.headers) response.addHeader(name, value);
            if (!carried.mediaType.empty()) response.setHeader("Content-Type", carried.mediaType);
            response.body = carried.body;
            return response;
        }
        if (dynamic_cast<const NotFoundException*>(&e))
            return notFoundRedirect(error, request, "NotFoundExceptionMapper");
        if (dynamic_cast<const NotAllowedException*>(&e)) {
            return viaRequest(error, request, 405, "Method Not Allowed", "No resource method found");
        }
        if (dynamic_cast<const NotSupportedException*>(&e)) {
            return viaRequest(error, request, 406, "NOT_ACCEPTABLE",
                              "Could not find message body reader for request type");
        }
        if (dynamic_cast<const InternalServerErrorException*>(&e)) return redirect(500, ERROR_PAGE_500);
        return runtimeAnswer(error, request, std::string(e.what()));
    }
    // The frame's own answers for routing failures.
    catch (const HttpStatusError& e) {
        switch (e.status()) {
            case 404:
                return notFoundRedirect(error, request, "NotFoundExceptionMapper");
            case 405:
                return viaRequest(error, request, 405, "Method Not Allowed", "No resource method found");
            case 415:
                return viaRequest(error, request, 406, "NOT_ACCEPTABLE",
                                  "Could not find message body reader for request type");
            default: {
                HttpRequest bare;
                return defaultExceptionResponse(error, bare);
            }
        }
    }
    // The system's own errors, most derived first.
    catch (const CertificateNotFoundOnDownloadException& e) {
        return jsonAnswer(
            404, dumpJson(kavroPkiResult(e.message(), e.getPkiErrorMessage(), e.getPkiStatusCode())));
    } catch (const CertificatesUpdateNoSessionException& e) {
        return jsonAnswer(
            500, dumpJson(kavroPkiResult(e.message(), e.getPkiErrorMessage(), e.getPkiStatusCode())));
    } catch (const CertificatesUpdateException& e) {
        HttpResponse response = kavroResult(500, e.message());
        if (onUpdateFailure_) onUpdateFailure_(e.getMessage());
        return response;
    } catch (const ETMCertificateNotFound& e) {
        nlohmann::ordered_json body;
        body["statusCode"] = e.getStatusCode();
        body["message"] = optionalText(e.message());
        body["pkiMessage"] = e.getPkiMessage();
        body["correlationId"] = e.getCorrelationId();
        // A status the HTTP layer cannot send would lose the answer altogether.
        const int status = e.getStatusCode() >= 100 && e.getStatusCode() <= 599 ? e.getStatusCode() : 500;
        return jsonAnswer(status, dumpJson(body));
    } catch (const KAVROCertificateException& e) {
        return jsonAnswer(400, dumpJson(messageBody(400, e.message()).toJson()));
    } catch (const BadFormatException& e) {
        return kavroResult(400, e.message());
    } catch (const CertificateMoreResultsFoundException& e) {
        return kavroResult(409, e.message());
    } catch (const CertificateNotFoundException& e) {
        return kavroResult(404, e.message());
    } catch (const CertificateSigningException& e) {
        return kavroResult(400, e.message());
    } catch (const CertificateSigningReqEnhRightsException& e) {
        return kavroResult(412, e.message());
    } catch (const CertificateSigningReqInvalidTypeException& e) {
        return kavroResult(400, e.message());
    } catch (const CertificateSigningReqParentTypeInvalidException& e) {
        return kavroResult(406, e.message());
    } catch (const InvalidETMRRPDetailException& e) {
        return kavroResult(404, e.message());
    } catch (const InvalidInputException& e) {
        return kavroResult(400, e.message());
    } catch (const InvalidInputForExportPublicKeyFileException& e) {
        return kavroResult(400, e.message());
    } catch (const SecOCISException& e) {
        return kavroResult(400, e.message());
    } catch (const SecureVariantCodingException& e) {
        return kavroResult(400, e.message());
    } catch (const SignatureCheckException& e) {
        return kavroResult(400, e.message());
    } catch (const StoreModificationNotAllowed& e) {
        return kavroResult(406, e.message());
    } catch (const SystemIntegrityEmptyReportException& e) {
        return kavroResult(400, e.message());
    } catch (const TimeException& e) {
        return kavroResult(400, e.message());
    } catch (const UpdateNotRunningException& e) {
        return kavroResult(406, e.message());
    } catch (const MervaneCertificateNotFoundForExportPublicKeyFileException& e) {
        return kavroResult(404, e.message());
    }
    // Rows kept beside the configuration, users and system features.
    catch (const MervaneConfigurationNotFoundException& e) {
        return kavroResult(404, e.message());
    } catch (const MervaneConfigurationException& e) {
        return kavroResult(400, e.message());
    } catch (const SystemCouplingException& e) {
        return kavroResult(500, e.message());
    } catch (const UnauthorizedOperationException& e) {
        return jsonAnswer(401, dumpJson(messageBody(401, e.message()).toJson()));
    } catch (const UserValidationException& e) {
        return jsonAnswer(406, dumpJson(e.getDetail()));
    } catch (const UserLoginException& e) {
        return jsonAnswer(412, dumpJson(nlohmann::ordered_json{{"message", optionalText(e.message())}}));
    } catch (const UserException& e) {
        return jsonAnswer(500, dumpJson(nlohmann::ordered_json{{"message", optionalText(e.message())}}));
    } catch (const ApplicationNotStartedException& e) {
        const std::string text = "Application is starting up and is not accessible yet";
        logger_.log(common::control::Level::WARNING, "000673X", text, "ApplicationNotStartedExceptionMapper");
        return kavroResult(503, text);
    } catch (const KAVROException& e) {
        return runtimeAnswer(error, request, e.message());
    }
    // Unchecked errors beside the family.
    catch (const KAVROForbiddenException& e) {
        return jsonAnswer(403, dumpJson(messageBody(403, std::string(e.what())).toJson()));
    } catch (const NullParamException& e) {
        const auto [path, language] = metadata_.mapperResponse(request, logger_, error);
        NullParamResult body;
        body.status = 400;
        body.error = "Bad Request";
        body.message = metadata_.getMessage(e.what(), {path}, language);
        body.nullParamMessage = body.message;
        body.path = path;
        body.timeStamp = nowMillis();
        return jsonAnswer(400, dumpJson(body.toJson()));
    } catch (const JsonMappingException&) {
        return viaRequest(error, request, 404, "NOT_FOUND", "Error mapping Json");
    } catch (const HttpMessageNotReadableException&) {
        return viaRequest(error, request, 400, "BAD_REQUEST", "jsonInputParseError");
    } catch (const NoMessageBodyWriterFoundFailure& e) {
        logger_.log(common::control::Level::SEVERE, "", e.what(),
                    "mervane::common::boundary::NoMessageBodyWriterFoundFailureExceptionMapper");
        return kavroResult(406, std::string(e.what()));
    } catch (const OidcException&) {
        return notFoundRedirect(error, request, "OidcExceptionMapper");
    }
    // Persistence errors. A value too long for its column is the client's fault: 400 with the
    // field's name and limit; the internal column goes to the log only.
    catch (const db::ValueTooLongException& e) {
        logger_.log(common::control::Level::WARNING, "000422X", e.what(), "PersistenceExceptionMapper");
        return kavroResult(
            400, metadata_.getMessage("validationFailed",
                                      {e.attribute() + " (max. " + std::to_string(e.maxLength()) + ")"}));
    } catch (const db::PessimisticLockException& e) {
        return textAnswer(406, e.what());
    } catch (const db::PersistenceException& e) {
        logger_.log(common::control::Level::WARNING, "000422X", e.what(), "PersistenceExceptionMapper");
        bool stale = false;
        if (e.cause()) {
            try {
                std::rethrow_exception(e.cause());
            } catch (const std::exception& cause) {
                stale = typeid(cause) == typeid(db::StaleObjectStateException);
            } catch (...) {
            }
        }
        return kavroResult(stale ? 412 : 500, std::string(e.what()));
    }
    // Checked errors (input/output and other system failures) and the illegal-argument error.
    catch (const std::system_error&) {
        return generalAnswer(error, request);
    } catch (const crypto::IOFailure&) {
        return generalAnswer(error, request);
    } catch (const crypto::GeneralSecurityException&) {
        return generalAnswer(error, request);
    } catch (const std::invalid_argument& e) {
        return illegalArgumentAnswer(error, request, e.what());
    } catch (const std::exception& e) {
        return runtimeAnswer(error, request, std::string(e.what()));
    } catch (...) {
        return generalAnswer(error, request);
    }
}

std::optional<HttpResponse> AuthenticationFailedExceptionHandler::handle(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const OidcException& e) {
        if (typeid(e) != typeid(OidcException)) return std::nullopt;
        HttpResponse response;
        response.status = 302;
        response.setHeader("Location", MervaneExceptionMapper::ERROR_PAGE_401);
        return response;
    } catch (...) {
        return std::nullopt;
    }
}

void installErrorHandling(RequestDispatcher& dispatcher,
                          std::shared_ptr<const MervaneExceptionMapper> mapper) {
    dispatcher.setRequestScope([](const HttpRequest& request) -> std::shared_ptr<void> {
        return std::make_shared<MetadataManager::RequestScope>(MervaneExceptionMapper::requestInfo(request));
    });
    dispatcher.setExceptionMapper([mapper](const std::exception_ptr& error, const HttpRequest& request) {
        return (*mapper)(error, request);
    });
}

}  // namespace mervane::common::boundary
