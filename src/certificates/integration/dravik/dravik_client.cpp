#include "certificates/integration/dravik/dravik_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/core/demangle.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "certificates/integration/dravik/dravik_request.hpp"
#include "certificates/integration/pki_json.hpp"
#include "common/control/ascii.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"

namespace mervane::certificates::integration::dravik {

using common::control::Custom9xxHttpException;
using common::control::HttpStatusCodeException;
using common::control::KAVROException;
using common::control::Level;
using common::control::ResourceAccessException;
using nlohmann::json;

namespace {

constexpr std::string_view RETURN = "RETURN:";

// An I/O failure of the exchange, turned into the program's errors by one handler.
struct SocketError : std::runtime_error {
    enum class Kind { ConnectTimeout, Refused, Connect, ReadTimeout, Exchange };
    SocketError(Kind k, const std::string& message) : std::runtime_error(message), kind(k) {}
    Kind kind;
};

std::string errnoText(int error) { return std::strerror(error); }

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Resolution failures count as connection failures.
AddrInfoPtr resolve(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw SocketError(SocketError::Kind::Connect, address + ": " + gai_strerror(rc));
    return AddrInfoPtr(found);
}

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        // ::ffff:127.x.x.x
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// One connection: the socket closes with the object, on every path.
class Connection {
public:
    Connection(const std::string& address, int port, std::chrono::milliseconds readTimeout)
        : readTimeout_(readTimeout) {
        const AddrInfoPtr addresses = resolve(address, port);
        int lastError = ECONNREFUSED;
        for (const addrinfo* candidate = addresses.get(); candidate; candidate = candidate->ai_next) {
            const int fd =
                ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
            if (fd < 0) {
                lastError = errno;
                continue;
            }
            if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
                fd_ = fd;
                return;
            }
            lastError = errno;
            ::close(fd);
        }
        if (lastError == ECONNREFUSED) throw SocketError(SocketError::Kind::Refused, errnoText(lastError));
        if (lastError == ETIMEDOUT)
            throw SocketError(SocketError::Kind::ConnectTimeout, errnoText(lastError));
        throw SocketError(SocketError::Kind::Connect, errnoText(lastError));
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void writeLine(const std::string& line) {
        const std::string data = line + "\r\n";
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw SocketError(SocketError::Kind::Exchange, errnoText(errno));
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // The line without its end; none when the peer closed before sending anything. Text after
    // which the peer closed counts as the line.
    std::optional<std::string> readLine() {
        std::string line;
        char chunk[8192];
        for (;;) {
            pollfd watched{fd_, POLLIN, 0};
            const int ready = ::poll(&watched, 1, static_cast<int>(readTimeout_.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw SocketError(SocketError::Kind::Exchange, errnoText(errno));
            }
            if (ready == 0) throw SocketError(SocketError::Kind::ReadTimeout, "Read timed out");
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw SocketError(SocketError::Kind::Exchange, errnoText(errno));
            }
            if (n == 0) {
                if (line.empty()) return std::nullopt;
                return line;
            }
            const std::string_view piece(chunk, static_cast<std::size_t>(n));
            const auto end = piece.find_first_of("\r\n");
            line.append(piece.substr(0, end));
            if (line.size() > DravikClient::MAX_REPLY_BYTES)
                throw SocketError(SocketError::Kind::Exchange, "The reply is longer than 16 MiB");
            if (end != std::string_view::npos) return line;
        }
    }

private:
    int fd_ = -1;
    std::chrono::milliseconds readTimeout_;
};

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The text of a member as the error texts use it: a string as it is, any other value as JSON,
// a missing member as the empty text.
std::string textOf(const json& tree, const char* member) {
    const auto found = tree.find(member);
    if (found == tree.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    return found->dump(-1, ' ', false, json::error_handler_t::replace);
}

bool isTrue(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        return common::control::ascii::trimBlanksAndTabs(text) == "true";
    }
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<std::int64_t>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    return false;
}

// The status code; 0 for anything that is no integer within range.
int statusOf(const json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        const std::string whole = value.get<std::string>();
        const std::string_view text = common::control::ascii::trimBlanksAndTabs(whole);
        if (text.empty()) return 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size()) return 0;
    } else {
        return 0;
    }
    if (!std::isfinite(number) || number < INT_MIN || number > INT_MAX) return 0;
    return static_cast<int>(number);
}

std::string typeNameOf(const AnswerReader& answer) { return boost::core::demangle(typeid(answer).name()); }

}  // namespace

void requireLoopbackAddress(const std::string& address) {
    const std::string refusal =
        "dravik.address must name a loopback address of this machine (localhost, "
        "127.0.0.1 or ::1), the Dravik socket has no authentication: ";
    AddrInfoPtr found;
    try {
        found = resolve(address, 0);
    } catch (const SocketError& e) {
        throw KAVROException(refusal + e.what());
    }
    for (const addrinfo* candidate = found.get(); candidate; candidate = candidate->ai_next)
        if (!isLoopback(candidate->ai_addr)) throw KAVROException(refusal + address);
}

DravikClient::DravikClient(common::control::Logger& logger, std::chrono::milliseconds readTimeout)
    : logger_(logger), readTimeout_(readTimeout) {}

std::string DravikClient::sendMessage(const std::string& address, int port, const std::string& destination,
                                      const std::string& method, const std::string& endpoint,
                                      const std::string& resource, const std::string& body) const {
    const std::string line = DravikRequest(destination, method, endpoint, resource, body).toRawData();
    // A line break would end the line early and start a second command.
    if (line.find_first_of("\r\n") != std::string::npos)
        throw KAVROException(
            std::string("Cannot process payload for DRAVIK: the request holds a line break"));

    std::optional<std::string> reply;
    try {
        Connection connection(address, port, readTimeout_);
        connection.writeLine(line);
        reply = connection.readLine();
    } catch (const SocketError& e) {
        logger_.logToFile(Level::FINER, LOGGER_NAME, e.what(), &e);
        switch (e.kind) {
            case SocketError::Kind::ConnectTimeout:
            case SocketError::Kind::ReadTimeout:
                throw ResourceAccessException(std::string("Timeout from Dravik to PKI:") + e.what());
            case SocketError::Kind::Refused:
                throw ResourceAccessException("Cannot start connection with Dravik");
            case SocketError::Kind::Connect:
                throw ResourceAccessException(std::string("Cannot start connection with Dravik:") + e.what());
            case SocketError::Kind::Exchange:
                throw KAVROException(std::string("Communication with Dravik failed: ") + e.what());
        }
    }
    if (!reply) {
        HttpStatusCodeException missing(500, "Dravik response is null");
        logger_.logToFile(Level::WARNING, LOGGER_NAME, missing.what());
        throw missing;
    }
    std::string payload = errorCheck(*reply);
    if (!payload.empty()) {
        json tree;
        try {
            tree = json::parse(payload);
        } catch (const json::exception& e) {
            logger_.logToFile(Level::FINER, LOGGER_NAME, e.what(), &e);
            throw KAVROException(std::string("Communication with Dravik failed: ") + e.what());
        }
        handleActualObject(tree);
    }
    return payload;
}

void DravikClient::warn(const std::string& text) const {
    logger_.logToFile(Level::WARNING, LOGGER_NAME, text);
    logger_.log(Level::WARNING, LOG_ID, text, CLASS_NAME);
}

std::string DravikClient::errorCheck(const std::string& reply) const {
    const auto startsWith = [&reply](std::string_view prefix) { return reply.rfind(prefix, 0) == 0; };
    if (startsWith("RETURN:0:"))
        logger_.logToFile(Level::INFO, LOGGER_NAME, "Reponse ok from Dravik");
    else if (startsWith("RETURN:1:"))
        logUnknownErrorFromDravik(reply);
    else if (startsWith("RETURN:2:"))
        warn("Dravik error: Backend timeout");
    else if (startsWith("RETURN:3:"))
        warn("Dravik error: Authorization of client denied");
    else if (startsWith("RETURN:4:"))
        warn("Dravik error: Authorization of user denied");
    else if (startsWith("RETURN:5:"))
        warn("Dravik error: No data returned");
    else if (startsWith("RETURN:6:"))
        warn("Dravik, HTTP Error");
    else if (startsWith("RETURN:7:"))
        warn("Dravik Error: Reserved");
    else
        logUnknownErrorFromDravik(reply);
    return removeReturnCodeInfo(reply);
}

void DravikClient::logUnknownErrorFromDravik(const std::string& reply) const {
    warn("Unknown error from Dravik: " + reply);
}

std::string DravikClient::removeReturnCodeInfo(std::string_view reply) {
    if (reply.rfind("RETURN:[", 0) == 0 || reply.rfind("RETURN:{", 0) == 0)
        return std::string(reply.substr(RETURN.size()));
    const auto first = reply.find(RETURN);
    if (first == std::string_view::npos) return std::string(reply);
    std::string_view piece = reply.substr(first + RETURN.size());
    piece = piece.substr(0, piece.find(RETURN));
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos) return {};
    return std::string(piece.substr(colon + 1));
}

void DravikClient::handleActualObject(const json& tree) const {
    if (!tree.is_object()) return;
    if (const auto timeout = tree.find("timeout"); timeout != tree.end() && isTrue(*timeout))
        throw ResourceAccessException("Timeout from Dravik to PKI:" + textOf(tree, "message"));
    const auto state = tree.find("httpstate");
    if (state == tree.end()) return;
    const int code = statusOf(*state);
    if (is9xxStatusCode(code)) throw Custom9xxHttpException(code, textOf(tree, "message"));
    if (!common::control::httpStatusName(code)) return;
    // 4xx are client errors, every other known status (200 too) a server error: both carry the
    // message as status text and no headers, so no correlation record is written for them.
    throw HttpStatusCodeException(code, textOf(tree, "message"));
}

void DravikClient::handleCustom9xx(const std::string& payload, const std::exception& mappingError) const {
    logger_.logToFile(Level::FINER, LOGGER_NAME, "Message: " + payload);
    logger_.logToFile(
        Level::FINER, LOGGER_NAME,
        std::string("Message is not error payload and could not be parsed: ") + mappingError.what(),
        &mappingError);
}

bool DravikClient::readObject(const std::string& payload, AnswerReader& answer) const {
    if (payload.empty()) {
        handleCustom9xx(payload, RecordReadException("No content to map due to end-of-input"));
        return false;
    }
    json tree;
    try {
        tree = json::parse(payload);
    } catch (const json::exception& e) {
        logger_.logToFile(Level::FINER, LOGGER_NAME, e.what(), &e);
        throw KAVROException("Cannot parse response: " + payload);
    }
    try {
        answer.read(tree);
        return true;
    } catch (const RecordReadException& e) {
        handleCustom9xx(payload, e);
    } catch (const json::exception& e) {
        handleCustom9xx(payload, e);
    }
    return false;
}

bool DravikClient::readObject(const std::string& payload, AnswerReader& answer,
                              std::string_view rootName) const {
    json tree;
    try {
        if (payload.empty()) {
            if (!rootName.empty()) return false;
            throw RecordReadException("No content to map due to end-of-input");
        }
        try {
            tree = json::parse(payload);
        } catch (const json::exception& e) {
            logger_.logToFile(Level::FINER, LOGGER_NAME, e.what(), &e);
            throw KAVROException("Cannot parse response: " + payload);
        }
        if (rootName.empty()) {
            answer.read(tree);
            return true;
        }
        if (!tree.is_object()) return false;
        const auto member = tree.find(std::string(rootName));
        if (member == tree.end() || member->is_null()) return false;
        answer.read(*member);
        return true;
    } catch (const RecordReadException& e) {
        logger_.logToFile(Level::WARNING, LOGGER_NAME, e.what(), &e);
    } catch (const json::exception& e) {
        logger_.logToFile(Level::WARNING, LOGGER_NAME, e.what(), &e);
    }
    throw KAVROException("Cannot parse response: " + payload + " as: " + typeNameOf(answer));
}

std::string DravikClient::extractResource(const std::string& url) const {
    const std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    char* path = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) {
        const KAVROException malformed("Cannot extract path from URL: " + url);
        logger_.logToFile(Level::FINER, LOGGER_NAME, "Malformed URL: " + url, &malformed);
        throw malformed;
    }
    const std::string resource(path);
    curl_free(path);
    logger_.logToFile(Level::FINE, LOGGER_NAME, "Extracted resource: " + resource + " from URL: " + url);
    return resource;
}

std::string DravikClient::extractResourceWithQuery(const std::string& url,
                                                   const QueryParams& queryParams) const {
    const std::string full = withQuery(url, queryParams);
    const std::string path = extractResource(full);
    const auto question = full.find('?');
    if (question == std::string::npos) return path;
    std::string query = full.substr(question + 1);
    query = query.substr(0, query.find('#'));
    if (query.find_first_not_of(" \t") == std::string::npos) return path;
    return path + "?" + query;
}

}  // namespace mervane::certificates::integration::dravik
