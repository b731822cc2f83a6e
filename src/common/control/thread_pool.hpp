#pragma once

// A fixed number of threads that take tasks from one queue in the order given. The HTTP frame
// runs its handlers on one (never on its I/O threads: handlers block on the database), the
// composition its asynchronous work on another (imports, CSR creation, downloads: see
// configuration/mdc_decorator_completable_future.hpp for the hand-off of the caller's logging
// context).
//
//   ThreadPool workers({.threads = 8, .maxQueued = 256, .spin = std::chrono::microseconds(50)});
//   if (!workers.trySubmit(handle)) answerBusy();    // full, or stopped
//   workers.stop();                                  // runs what is queued, then ends
//
// A task reports its own failures; one that escapes goes to the pool's failure report, if it
// has one, and never ends the worker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace mervane::common::control {

class ThreadPool {
public:
    using FailureReport = std::function<void(const std::exception_ptr& failure)>;

    struct Options {
        unsigned threads = 1;  // 0 counts as 1
        // The most tasks trySubmit lets wait; submit queues whatever waits.
        std::size_t maxQueued = std::numeric_limits<std::size_t>::max();
        // How long a worker that ran out of tasks looks for the next before it sleeps: under load
        // the next task is there within microseconds, and a sleeping thread costs two context
        // switches to wake. Zero: it sleeps at once.
        std::chrono::microseconds spin{0};
        FailureReport report = {};
    };

    // The machine's processors, at least two.
    static unsigned processors();

    explicit ThreadPool(Options options);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the task unless maxQueued tasks wait already; false then, or once stopped.
    bool trySubmit(std::function<void()> task);
    // Queues the task whatever waits: for work that cannot be refused (each connection of the
    // frame has at most one such task waiting). False once stopped.
    bool submit(std::function<void()> task);
    // Runs what is queued, then ends the threads (waiting for tasks that still run). Tasks given
    // afterwards are refused. Idempotent.
    void stop();

    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

private:
    bool enqueue(std::function<void()>& task, bool bounded);
    void run();
    void runOne(std::function<void()>& task) const;
    void spinForWork() const;

    const std::size_t maxQueued_;
    const std::chrono::microseconds spin_;
    const FailureReport report_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::size_t> queued_{0};  // the queue's length, for spinning workers
    std::vector<std::thread> threads_;
    std::size_t spinning_ = 0;  // workers looking for a task before they sleep
    std::size_t sleeping_ = 0;
    bool stopping_ = false;
};

}  // namespace mervane::common::control
