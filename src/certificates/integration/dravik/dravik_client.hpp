#pragma once

// The program's side of the PKI relay in the diagnostic product Dravik: one plain TCP connection
// on the local host per request, one request line out ("SEND:..." ended by CR LF, see
// dravik_request.hpp), one reply line back ("RETURN:" code ":" payload, ended by LF, CR or CR LF),
// then the connection is closed on every path.
//
//   DravikClient dravik(logger);
//   std::string payload = dravik.sendMessage("localhost", 9204, "RAS", "GET", baseUrl, path, "");
//   ListAnswer<Permission> answer;
//   dravik.readObject(payload, answer);   // false: the payload does not map, nothing read
//
// The reply code only chooses the log records (WARNING 000423X for every code but 0); errors
// come from the payload: "timeout" true is an access error (ResourceAccessException, retried by
// an update like an unreachable backend), "httpstate" a status error (HttpStatusCodeException,
// Custom9xxHttpException from 900). No reply line at all is a status error 500 "Dravik response
// is null"; connection failures and time-outs are access errors; broken exchanges, payloads that
// are not JSON and replies over MAX_REPLY_BYTES are KAVROException. The connection of a request
// lives in that call alone, so requests of the update thread and of REST workers may overlap.
//
// The peer is unauthenticated plain TCP, so it must be on this machine: requireLoopbackAddress.

#include <chrono>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "certificates/integration/public_key_infrastructure_esi.hpp"
#include "certificates/integration/query_params.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::integration::dravik {

// KAVROException unless every address the name resolves to is a loopback address.
void requireLoopbackAddress(const std::string& address);

class DravikClient {
public:
    static constexpr std::string_view CLASS_NAME = "DravikClient";
    // The class's own log channel (file only, no message code).
    static constexpr std::string_view LOGGER_NAME =
        "com.quenfar.kavro.mervane.certificates.integration.dravik.DravikClient";
    static constexpr std::string_view LOG_ID = "000423X";
    static constexpr std::chrono::milliseconds READ_TIMEOUT{30000};
    static constexpr std::size_t MAX_REPLY_BYTES = 16 * 1024 * 1024;

    explicit DravikClient(common::control::Logger& logger,
                          std::chrono::milliseconds readTimeout = READ_TIMEOUT);

    // One exchange; the payload of the reply. The request line is refused (KAVROException) before
    // connecting when it would hold a line break.
    std::string sendMessage(const std::string& address, int port, const std::string& destination,
                            const std::string& method, const std::string& endpoint,
                            const std::string& resource, const std::string& body) const;

    // Logs the reply code's records, then removeReturnCodeInfo.
    std::string errorCheck(const std::string& reply) const;
    static std::string removeReturnCodeInfo(std::string_view reply);
    // Raises the error an error payload describes; any tree that is no object passes.
    void handleActualObject(const nlohmann::json& tree) const;
    static bool is9xxStatusCode(int code) { return code >= 900; }

    // Reads the payload into the answer. False when it is JSON that does not map (two FINER
    // records, nothing read); KAVROException "Cannot parse response: ..." when it is no JSON.
    bool readObject(const std::string& payload, AnswerReader& answer) const;
    // The record under `rootName` (the whole payload when empty); false when that member is
    // missing. A payload that does not map is KAVROException "... as: <type>".
    bool readObject(const std::string& payload, AnswerReader& answer, std::string_view rootName) const;

    // The URL's path as it stands in the URL (no query, no fragment); KAVROException for a
    // malformed URL.
    std::string extractResource(const std::string& url) const;
    // The path, then "?" and the parameters in order, percent-encoded, when there are any.
    std::string extractResourceWithQuery(const std::string& url, const QueryParams& queryParams) const;

private:
    void logUnknownErrorFromDravik(const std::string& reply) const;
    void warn(const std::string& text) const;
    void handleCustom9xx(const std::string& payload, const std::exception& mappingError) const;

    common::control::Logger& logger_;
    std::chrono::milliseconds readTimeout_;
};

}  // namespace mervane::certificates::integration::dravik
