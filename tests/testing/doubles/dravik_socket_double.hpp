#pragma once

// Test double of the diagnostic product's local socket: plain TCP on 127.0.0.1, one request line
// per connection ("SEND:" destination ":" {"METHOD","ENDPOINT","RESOURCE","BODY"} ended by CR LF),
// one reply line ("RETURN:" code ":" payload, ended by CR LF), then the connection is closed.
//
// Unscripted lines to the configured destination are relayed in-process to the PKI backend
// double (recorded there like any request, with "Authorization: Bearer <relayToken()>"), and
// its answer comes back as the product wraps it:
//   2xx          -> "RETURN:0:" + the answer's body
//   401          -> "RETURN:4:" + {"httpstate":401,"message":<the backend's message>}
//   other status -> "RETURN:6:" + {"httpstate":<status>,"message":<the backend's message>}
//   no answer    -> "RETURN:2:" + {"timeout":true,"message":"Backend timeout"}
// Another destination, or a line that is not a request, answers "RETURN:1:" with a message.
//
// Scripts take the next connections in order: a raw reply line, a time-out reply, silence (the
// connection stays open without a reply until the double stops: the client's read time-out) or
// closing without a reply.
//
//   DravikSocketDouble dravik(&backend);          // -D dravik.port=<dravik.port()>
//   dravik.scriptTimeoutReply();
//   auto lines = dravik.received();                // every line, parsed

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mervane::testing::doubles {

class PkiBackendDouble;

class DravikSocketDouble {
public:
    struct Options {
        std::uint16_t port = 0;  // 0: a free port; the product's default is 9204
        std::string destination = "RAS";
    };

    struct ReceivedLine {
        std::string raw;  // without the line end
        bool parsed = false;
        std::string destination;
        std::string method;
        std::string endpoint;
        std::string resource;
        std::string body;  // the BODY value as JSON text ("\"\"" for an empty body)
    };

    // `backend` null: unscripted lines answer "RETURN:5:" (no data).
    explicit DravikSocketDouble(PkiBackendDouble* backend);
    DravikSocketDouble(PkiBackendDouble* backend, Options options);
    ~DravikSocketDouble();
    DravikSocketDouble(const DravikSocketDouble&) = delete;
    DravikSocketDouble& operator=(const DravikSocketDouble&) = delete;

    std::uint16_t port() const;
    // The bearer token of relayed requests; the backend must accept it (TestPeers does).
    static const std::string& relayToken();

    void scriptReply(std::string line, int times = 1);
    void scriptTimeoutReply(std::string message = "PKI did not answer in time");
    void scriptSilence(int times = 1);
    void scriptClose(int times = 1);
    void clearScripts();

    std::vector<ReceivedLine> received() const;
    bool waitForLines(std::size_t count, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parses one request line; `parsed` false when it is none.
DravikSocketDouble::ReceivedLine parseDravikLine(const std::string& line);

}  // namespace mervane::testing::doubles
