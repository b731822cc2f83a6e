/*
 * Runs a node script as a child process and talks to it in lines of text over two pipes. The
 * constructor starts the child, command() writes a line to its standard input, and next() reads
 * its standard output. Bytes read beyond the first line feed wait in buffered_ for the following
 * call. The destructor ends the child.
 */
#include "testing/node_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#ifndef MERVANE_TEST_CLIENTS
#error "MERVANE_TEST_CLIENTS names the folder of the test clients"
#endif

extern char** environ;

namespace mervane::testing {

NodeClient::NodeClient(std::string_view script, const std::vector<std::string>& arguments) {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps these descriptors out of programs started later. The copies that dup2 makes
    // in the child lose the flag, so the child keeps just its standard input and output.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe() failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<std::string> all{"node", std::string(MERVANE_TEST_CLIENTS) + "/" + std::string(script)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, which must not change until the spawn is done;
    // the null pointer ends the list.
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    // The parent then closes the child's ends: if it kept the write end of fromChild, a read would
    // not see the end of the output when the child is gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start node (is it installed? ./scripts/setup)");
    }
}

NodeClient::~NodeClient() {
    if (input_ >= 0) ::close(input_);
    // The check matters, as kill with -1 would signal every process it may reach. The child is
    // killed at once, without time for an orderly exit, and waitpid collects it so that no zombie
    // stays.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
}

void NodeClient::command(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    // A write to a pipe may take only part of the text, so the remainder is sent in further
    // rounds.
    while (!rest.empty()) {
        const ssize_t written = ::write(input_, rest.data(), rest.size());
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Gives nothing when the limit passes, the output ends or a read fails; an unfinished line stays
// buffered.
std::optional<std::string> NodeClient::next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looks at the buffer before the time, so a line already received comes back even with a
        // limit of zero. From "ab\ncd" it returns "ab" and keeps "cd".
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{output_, POLLIN, 0};
        // The time left is checked first because a negative timeout would make poll wait without
        // end.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t count = ::read(output_, buffer, sizeof(buffer));
        if (count <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<std::size_t>(count));
    }
}

// Lines that do not match are read and thrown away, so a later call cannot find them. One deadline
// covers the whole search.
std::optional<std::string> NodeClient::nextStartingWith(std::string_view prefix,
                                                        std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the time is up the limit is held at zero, and lines already buffered are still
        // looked through.
        auto line = next(std::max(left, std::chrono::milliseconds(0)));
        if (!line || line->starts_with(prefix)) return line;
    }
}

}  // namespace mervane::testing
