/*
 * Sorts a captured exception by rethrowing it inside a try block and letting the catch clauses
 * pick its type. Every path leaves by throwing: a web error with a JSON payload, the original
 * exception, or a runtime_error with a fixed prefix. Status errors and plain connection failures
 * are logged as warnings first; the remaining kinds are not.
 */
#include "common/control/cdn_exception_handler.hpp"

#include <nlohmann/json.hpp>

#include "common/control/http_client_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::common::control {

std::string CDNExceptionHandler::errorPayload(std::string_view message) {
    // The ordered variant keeps the keys in insertion order, where the default json type would
    // sort them.
    nlohmann::ordered_json payload;
    payload["errorCode"] = ERROR_CODE;
    payload["errorMessage"] = message;
    payload["details"] = nullptr;
    return payload.dump();
}

// Keep in step with errorPayload: a new key or message there needs its entry here.
JsonShape CDNExceptionHandler::errorShape() {
    return JsonShape::object({{"errorCode", JsonShape::oneOf({std::string(ERROR_CODE)})},
                              {"errorMessage", JsonShape::oneOf({std::string(MANIFEST_NOT_FOUND),
                                                                 std::string(CDN_NOT_AVAILABLE)})},
                              {"details", JsonShape::text("Always null").orNull()}},
                             "The content server's failure");
}

void CDNExceptionHandler::logWarning(const std::string& errorMessage,
                                     std::string_view callerSimpleName) const {
    // No bundle holds this key, so the record reads "errorCallingCdn".
    logger_.log(Level::WARNING, "000718", metadata_.getEnglishMessage("errorCallingCdn", {errorMessage}),
                callerSimpleName);
}

void CDNExceptionHandler::handleException(const std::exception_ptr& error,
                                          std::string_view callerSimpleName) const {
    try {
        // A null pointer must not be rethrown; it skips the clauses and ends at the last throw.
        // The specific clauses have to stay ahead of std::exception, which would otherwise catch
        // what derives from it.
        if (error) std::rethrow_exception(error);
    } catch (const HttpStatusCodeException& e) {
        logWarning(e.what(), callerSimpleName);
        if (e.getStatusCode() == 404) {
            throw WebApplicationException(
                WebResponse{404, "application/json", {}, errorPayload(MANIFEST_NOT_FOUND)},
                std::string(MANIFEST_NOT_FOUND));
        }
        // The bare throw keeps the exception's own type and data, which throwing e would slice to
        // the caught type.
        throw;
    } catch (const ResourceAccessException& e) {
        // The exact type is compared, so a class derived from ResourceAccessException takes the
        // runtime_error below, without a warning or a payload.
        if (typeid(e) == typeid(ResourceAccessException)) {
            logWarning(e.what(), callerSimpleName);
            throw WebApplicationException(
                WebResponse{404, "application/json", {}, errorPayload(CDN_NOT_AVAILABLE)},
                std::string(CDN_NOT_AVAILABLE));
        }
        throw std::runtime_error("Error Calling CDN " + std::string(e.what()));
    } catch (const std::exception& e) {
        throw std::runtime_error("Error Calling CDN " + std::string(e.what()));
    } catch (...) {
        throw std::runtime_error("Error Calling CDN unknown error");
    }
    throw std::runtime_error("Error Calling CDN unknown error");
}

}  // namespace mervane::common::control
