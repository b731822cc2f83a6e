#pragma once

// Admits one interactive import at a time. A second one is refused at once (never waits), also
// from the thread that holds the running import. The thread that began an import ends it.

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace mervane::common::control {
class MetadataManager;
}
namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::control::importing {

class ImportSession {
public:
    ImportSession(common::control::Logger& logger, const common::control::MetadataManager& messages)
        : logger_(logger), messages_(messages) {}
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    // StoreModificationNotAllowed "operationNotAllowedImportIsRunning" while an import runs.
    void run();
    // Ends the calling thread's import; without effect for any other thread.
    void setNotRunning();
    // A snapshot, read without the guard's mutual exclusion.
    bool isRunning() const noexcept { return running_.load(std::memory_order_acquire); }

private:
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    std::optional<std::thread::id> owner_;
};

// Brackets one import: run() on construction, setNotRunning() on destruction (same thread).
class ImportSessionGuard {
public:
    explicit ImportSessionGuard(ImportSession& session) : session_(session) { session_.run(); }
    ~ImportSessionGuard() { session_.setNotRunning(); }
    ImportSessionGuard(const ImportSessionGuard&) = delete;
    ImportSessionGuard& operator=(const ImportSessionGuard&) = delete;

private:
    ImportSession& session_;
};

}  // namespace mervane::certificates::control::importing
