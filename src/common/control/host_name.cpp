#include "common/control/host_name.hpp"

#include <netdb.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <system_error>

#include "common/control/ascii.hpp"
#include "common/control/logger.hpp"

extern char** environ;

namespace mervane::common::control {

namespace {

// Standard output of a child process; closing it closes the pipe and reaps the child.
class ChildOutputBuffer : public std::streambuf {
public:
    ChildOutputBuffer(int fd, pid_t child) : fd_(fd), child_(child) {}
    ~ChildOutputBuffer() override {
        ::close(fd_);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }

protected:
    int_type underflow() override {
        ssize_t n;
        do {
            n = ::read(fd_, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "reading the hostname command failed");
        if (n == 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    int fd_;
    pid_t child_;
    char buffer_[512];
};

class ChildOutputStream : public std::istream {
public:
    ChildOutputStream(int fd, pid_t child) : std::istream(nullptr), buffer_(fd, child) { rdbuf(&buffer_); }

private:
    ChildOutputBuffer buffer_;
};

void unableToRetrieve(Logger& logger, const std::string& reason) {
    logger.logWithTranslation(Level::WARNING, "000221X", "unableToRetrieveHostName", {reason},
                              host::CLASS_NAME);
}

}  // namespace

std::string HostPlatform::localHostName() const {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        throw std::runtime_error(std::string("local host lookup failed: ") +
                                 std::generic_category().message(errno));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0) throw std::runtime_error(std::string(name) + ": " + ::gai_strerror(rc));
    ::freeaddrinfo(found);
    return name;
}

std::string HostPlatform::operatingSystemName() const {
    utsname info{};
    if (::uname(&info) != 0) throw std::runtime_error("the operating-system name cannot be read");
    return info.sysname;
}

std::optional<std::string> HostPlatform::environment(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::unique_ptr<std::istream> HostPlatform::startHostnameCommand() const {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot run program \"hostname\"");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char program[] = "hostname";
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    const int rc = ::posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::system_error(rc, std::generic_category(), "Cannot run program \"hostname\"");
    }
    return std::make_unique<ChildOutputStream>(fds[0], child);
}

const HostPlatform& HostPlatform::system() {
    static const HostPlatform platform;
    return platform;
}

std::string host::getHostName(Logger& logger, const HostPlatform& platform) {
    try {
        std::string name = platform.localHostName();
        if (name.empty()) return getHostNameFromSystemVariables(logger, platform);
        logger.logWithTranslation(Level::INFO, "000218", "hostNameTakenFromInetAddr", {}, CLASS_NAME);
        return name;
    } catch (const std::exception& e) {
        logger.logToFile(Level::FINEST, CLASS_NAME, e.what(), &e);
        return getHostNameFromSystemVariables(logger, platform);
    }
}

std::string host::getHostNameFromSystemVariables(Logger& logger, const HostPlatform& platform) {
    std::optional<std::string> value;
    try {
        const std::string os = ascii::lowerCase(platform.operatingSystemName());
        if (os.find("win") != std::string::npos) {
            value = platform.environment("COMPUTERNAME");
        } else if (os.find("nux") != std::string::npos || os.find("nix") != std::string::npos) {
            value = platform.environment(ascii::upperCase("hostname"));
        }
    } catch (const std::exception& e) {
        logger.logToFile(Level::FINEST, CLASS_NAME, e.what(), &e);
        return getHostFromNativeCommand(logger, platform);
    }
    if (!value || value->empty()) return getHostFromNativeCommand(logger, platform);
    logger.logWithTranslation(Level::INFO, "000219", "hostNameTakenFromEnvVariables", {}, CLASS_NAME);
    return *value;
}

std::string host::getHostFromNativeCommand(Logger& logger, const HostPlatform& platform) {
    std::string candidate;
    try {
        std::unique_ptr<std::istream> command = platform.startHostnameCommand();
        // At most MAX_COMMAND_OUTPUT bytes are taken; the rest is never read.
        std::string limited(MAX_COMMAND_OUTPUT, '\0');
        command->read(limited.data(), static_cast<std::streamsize>(limited.size()));
        if (command->bad())
            throw std::system_error(EIO, std::generic_category(), "reading the hostname command failed");
        limited.resize(static_cast<std::size_t>(command->gcount()));
        std::istringstream output(limited);
        candidate = tryRetrieveHostName(logger, output);
    } catch (const std::system_error& e) {  // input or output failures, std::ios_base::failure included
        logger.logToFile(Level::FINEST, CLASS_NAME, e.what(), &e);
        unableToRetrieve(logger, e.what());
    }
    if (candidate.empty()) {
        unableToRetrieve(logger, "");
        return {};
    }
    logger.logWithTranslation(Level::INFO, "000220", "hostNameTakenFromNativeCommand", {}, CLASS_NAME);
    return candidate;
}

std::string host::tryRetrieveHostName(Logger& logger, std::istream& output) {
    try {
        std::string joined;
        std::string line;
        while (std::getline(output, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            joined += line;
            joined += ' ';
        }
        if (output.bad())
            throw std::system_error(EIO, std::generic_category(), "reading the host name failed");
        return std::string(ascii::trimUpToSpace(joined));
    } catch (const std::system_error& e) {
        logger.logToFile(Level::FINEST, CLASS_NAME, e.what(), &e);
        unableToRetrieve(logger, e.what());
        return {};
    }
}

}  // namespace mervane::common::control
