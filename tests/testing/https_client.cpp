#include "testing/https_client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace mervane::testing {

namespace {

// libcurl may call this several times per reply, with data that is not null-terminated. Returning
// anything but the full byte count would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter because std::tolower is undefined for negative values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Appends to `reply`, so callers pass a fresh one.
CURLcode performOn(CURL* handle, std::uint16_t port, const std::string& method, const std::string& path,
                   const std::vector<std::string>& headers, const std::optional<std::string>& body,
                   HttpsReply& reply) {
    // Forgets the options of the call before; the connection stays in the handle's cache.
    curl_easy_reset(handle);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Replaces only the method word. POSTFIELDS below makes libcurl send a body, so "PUT" with a
    // body goes out as PUT rather than POST.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    // Bypasses proxies for all hosts, so proxy variables in the environment cannot divert the
    // call.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    if (body) {
        // The body goes at once, without waiting for a "100 Continue".
        list = curl_slist_append(list, "Expect:");
        // libcurl keeps this pointer without copying, so `body` must outlive the transfer. The
        // explicit size lets the body contain zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    // Frees the list on return. A kept handle then still holds stale pointers to the list, body
    // and reply, which the reset at the start of the next call clears.
    const std::unique_ptr<curl_slist, ListDeleter> owned(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply.headers);
    // Ends a hung exchange; a full update in the sanitizer build on a machine busy with other builds
    // took longer than 20 s, so the bound sits below the wired tests' own limit instead.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 120L);
    const CURLcode result = curl_easy_perform(handle);
    // Read after a failed transfer too; the code is 0 when no response arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    return result;
}

CURLcode perform(std::uint16_t port, const std::string& method, const std::string& path,
                 const std::vector<std::string>& headers, const std::optional<std::string>& body,
                 HttpsReply& reply) {
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    return performOn(curl.get(), port, method, path, headers, body, reply);
}

}  // namespace

// Returns the last match when a name occurs more than once, and nullopt when it is absent. For
// "X-Id: 7 \r\n" the colon is at 4, the rest is " 7 " and the result is "7". A status line such as
// "HTTP/1.1 200 OK" has no colon and is skipped.
std::optional<std::string> HttpsReply::header(std::string_view name) const {
    std::optional<std::string> value;
    std::size_t start = 0;
    while (start < headers.size()) {
        std::size_t end = headers.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = headers.size();
        std::string_view line(headers.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && sameName(line.substr(0, colon), name)) {
            std::string_view text = line.substr(colon + 1);
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
            value = std::string(text);
        }
        start = end + 1;
    }
    return value;
}

HttpsReply httpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                     const std::vector<std::string>& headers, const std::optional<std::string>& body) {
    HttpsReply reply;
    EXPECT_EQ(perform(port, method, path, headers, body, reply), CURLE_OK) << method << " " << path;
    return reply;
}

std::optional<HttpsReply> tryHttpsCall(std::uint16_t port, const std::string& method, const std::string& path,
                                       const std::vector<std::string>& headers,
                                       const std::optional<std::string>& body) {
    HttpsReply reply;
    if (perform(port, method, path, headers, body, reply) != CURLE_OK) return std::nullopt;
    return reply;
}

struct KeptConnection::Handle {
    std::unique_ptr<CURL, CurlDeleter> curl{curl_easy_init()};
};

KeptConnection::KeptConnection(std::uint16_t port) : port_(port), handle_(std::make_unique<Handle>()) {}

// Defined here because deleting the Handle needs its complete type.
KeptConnection::~KeptConnection() = default;

// A curl handle must not be used by two threads at once, so calls on one object have to follow
// each other.
HttpsReply KeptConnection::call(const std::string& method, const std::string& path,
                                const std::vector<std::string>& headers,
                                const std::optional<std::string>& body) {
    HttpsReply reply;
    EXPECT_EQ(performOn(handle_->curl.get(), port_, method, path, headers, body, reply), CURLE_OK)
        << method << " " << path;
    return reply;
}

}  // namespace mervane::testing
