#include "certificates/integration/http_client.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "certificates/integration/http_connection_pool.hpp"
#include "common/control/ascii.hpp"
#include "common/control/http_client_exception.hpp"
#include "common/control/tls_trust.hpp"

namespace mervane::certificates::integration {

using common::control::HttpHeaders;
using common::control::HttpStatusCodeException;
using common::control::ResourceAccessException;
using Clock = std::chrono::steady_clock;

std::string_view methodName(HttpMethod method) { return method == HttpMethod::POST ? "POST" : "GET"; }

AnswerTooLargeException::AnswerTooLargeException(int status, std::size_t limit)
    : std::runtime_error("The answer exceeds " + std::to_string(limit) + " bytes"), status_(status) {}

namespace {

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks of one transfer share.
struct Transfer {
    const HttpClientSettings* settings = nullptr;
    std::string body;
    HttpHeaders headers;
    std::string statusText;
    bool tooLarge = false;
    bool readTimedOut = false;
    bool connected = false;
    // libcurl sends a request once more on a fresh connection when a kept one died before any
    // answer came; this client never sends a request twice (the peer may have acted on it).
    bool sentAgain = false;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastTotal = 0;

    void active() { lastActivity = Clock::now(); }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.active();
    if (transfer.body.size() + bytes > transfer.settings->maxAnswerBytes) {
        transfer.tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer.body.append(data, bytes);
    return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.active();
    const std::string_view line =
        common::control::ascii::trimBlanksTabsAndLineEnds(std::string_view(data, bytes));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 100 Continue, say) starts the header set again.
        transfer.headers = HttpHeaders();
        transfer.statusText.clear();
        const auto first = line.find(' ');
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos)
            transfer.statusText =
                std::string(common::control::ascii::trimBlanksTabsAndLineEnds(line.substr(second + 1)));
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        transfer.headers.add(
            std::string(common::control::ascii::trimBlanksTabsAndLineEnds(line.substr(0, colon))),
            std::string(common::control::ascii::trimBlanksTabsAndLineEnds(line.substr(colon + 1))));
    }
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    const curl_off_t total = downloaded + uploaded;
    if (total != transfer.lastTotal) {
        transfer.lastTotal = total;
        transfer.active();
    }
    if (transfer.connected && Clock::now() - transfer.lastActivity > transfer.settings->readTimeout) {
        transfer.readTimedOut = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

int onConnected(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.connected) {
        transfer.sentAgain = true;
        return CURL_PREREQFUNC_ABORT;
    }
    transfer.connected = true;
    transfer.active();
    return CURL_PREREQFUNC_OK;
}

// Like the I/O error under it, the cause carries the detail alone.
[[noreturn]] void noAnswer(const std::string& where, const std::string& detail) {
    throw ResourceAccessException(where + detail, std::make_exception_ptr(std::runtime_error(detail)));
}

void require(CURLcode result, const char* what) {
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("Cannot prepare the HTTP request (") + what +
                                 "): " + curl_easy_strerror(result));
}

bool hasLineBreak(std::string_view text) {
    return text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos;
}

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings, OutboundConnection connection)
    : settings_(settings), connection_(std::move(connection)), pool_(std::make_shared<HttpConnectionPool>()) {}

std::size_t HttpClient::idleConnections() const { return pool_->idleHandles(); }

HttpAnswer HttpClient::exchange(const HttpCall& call) const {
    const std::string where =
        "I/O error on " + std::string(methodName(call.method)) + " request for \"" + call.url + "\": ";
    // A kept connection is taken only under the trust that accepted its peer.
    const auto trust = connection_.trust ? connection_.trust() : nullptr;
    const auto lease = pool_->lease(call.url, trust);
    CURL* h = lease.handle();
    if (!h) noAnswer(where, "no HTTP handle");

    Transfer transfer;
    transfer.settings = &settings_;
    char errorText[CURL_ERROR_SIZE] = {0};

    HeaderList headers;
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended) throw std::bad_alloc();
        headers.release();
        headers.reset(extended);
    };
    for (const auto& [name, values] : call.headers.entries()) {
        for (const auto& value : values) {
            // A line break would let a value write headers of its own.
            if (hasLineBreak(name) || hasLineBreak(value))
                throw std::invalid_argument("The request header " +
                                            std::string(hasLineBreak(name) ? "name" : name) +
                                            " holds a line break");
            addHeader(name + ": " + value);
        }
    }
    // No waiting for "100 Continue" before a larger body.
    addHeader("Expect:");

    require(curl_easy_setopt(h, CURLOPT_URL, call.url.c_str()), "URL");
    require(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
    require(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
    require(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "signals");
    require(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText), "error buffer");
    if (call.method == HttpMethod::POST) {
        // libcurl reads the body during the transfer, so it must be the call's own text.
        static const std::string noBody;
        const std::string& body = call.body ? *call.body : noBody;
        require(curl_easy_setopt(h, CURLOPT_POST, 1L), "method");
        require(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
                "body");
        require(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()), "body");
    } else {
        require(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L), "method");
    }
    require(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()), "headers");
    require(
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeout.count())),
        "connect time-out");
    require(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody), "answer");
    require(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer), "answer");
    require(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader), "answer headers");
    require(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer), "answer headers");
    require(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L), "read time-out");
    require(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress), "read time-out");
    require(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer), "read time-out");
    require(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected), "read time-out");
    require(curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer), "read time-out");

    common::control::OutboundTls::configure(h, trust.get());
    if (connection_.proxy) connection_.proxy(h, call.url);

    CURLcode result = CURLE_OK;
    try {
        result = common::control::OutboundTls::perform(h);
    } catch (const common::control::CertificateTrustException& e) {
        throw ResourceAccessException(where + e.what(), std::current_exception());
    }
    // As a fresh connection that the peer closes without answering.
    if (transfer.sentAgain) noAnswer(where, "Empty reply from server");
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.tooLarge) throw AnswerTooLargeException(static_cast<int>(status), settings_.maxAnswerBytes);
    if (transfer.readTimedOut) noAnswer(where, "Read timed out");
    if (result != CURLE_OK)
        noAnswer(where, errorText[0] != '\0'
                            ? std::string(common::control::ascii::trimBlanksTabsAndLineEnds(errorText))
                            : curl_easy_strerror(result));
    if (status <= 0) noAnswer(where, "no HTTP status received");

    HttpAnswer answer{static_cast<int>(status), std::move(transfer.statusText), std::move(transfer.headers),
                      std::move(transfer.body)};
    if (answer.status >= 400 && answer.status <= 599) {
        std::string statusText = answer.statusText;
        if (statusText.empty())
            statusText = std::string(common::control::httpReasonPhrase(answer.status).value_or(""));
        throw HttpStatusCodeException(answer.status, std::move(statusText), std::move(answer.body),
                                      std::move(answer.headers));
    }
    return answer;
}

}  // namespace mervane::certificates::integration
