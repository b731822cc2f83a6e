#pragma once

// A script of the npm test clients (tests/clients, run by node) as a child process that a test
// drives: command lines go to its standard input, its events come back line by line.
//
//   NodeClient bus("eventbus_client.js", {"https://127.0.0.1:" + port + "/ws"});
//   bus.command("register /topic/login");
//   auto line = bus.nextStartingWith("rec ");

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mervane::testing {

class NodeClient {
public:
    NodeClient(std::string_view script, const std::vector<std::string>& arguments);
    ~NodeClient();
    NodeClient(const NodeClient&) = delete;
    NodeClient& operator=(const NodeClient&) = delete;

    void command(std::string_view line);
    // The next event line; nullopt when none comes within the limit or the client has ended.
    std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The next line that starts with `prefix`, skipping the others.
    std::optional<std::string> nextStartingWith(std::string_view prefix,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

}  // namespace mervane::testing
