#pragma once

// Failures of the content-server requests (SecOC-IS manifest certificate and signature) turned
// into answers for the browser interface and the diagnostic tools. Never returns normally.
//
//   try { fetch(); } catch (...) { cdnHandler.handleException(std::current_exception(),
//   "PublicKeyInfrastructureEsi"); }

#include <exception>
#include <string>
#include <string_view>

#include "common/control/json_shape.hpp"

namespace mervane::common::control {

class Logger;

class MetadataManager;

class CDNExceptionHandler {
public:
    static constexpr std::string_view ERROR_CODE = "CDN_ERROR";
    static constexpr std::string_view MANIFEST_NOT_FOUND = "Manifest not found on CDN.";
    static constexpr std::string_view CDN_NOT_AVAILABLE = "CDN is down or not available.";

    CDNExceptionHandler(Logger& logger, const MetadataManager& metadata)
        : logger_(logger), metadata_(metadata) {}

    // A status error 404 and a refused or broken connection become a web error 404 carrying the
    // "CDN_ERROR" payload; any other status error is raised again unchanged; anything else
    // becomes std::runtime_error "Error Calling CDN " + the error's message.
    [[noreturn]] void handleException(const std::exception_ptr& error,
                                      std::string_view callerSimpleName) const;

    // The JSON payload of the web errors: {"errorCode": "CDN_ERROR", "errorMessage": ..., "details": null}.
    static std::string errorPayload(std::string_view message);
    // Its form as the interface document shows it.
    static JsonShape errorShape();

private:
    void logWarning(const std::string& errorMessage, std::string_view callerSimpleName) const;

    Logger& logger_;
    const MetadataManager& metadata_;
};

}  // namespace mervane::common::control
