#pragma once

// The threads that run request handlers and the callbacks of long-lived connections, apart
// from the I/O threads (handlers block on the database and must never stall the sockets).
// A fixed number of threads takes tasks from one queue in the order given.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mervane::common::boundary {

class WorkerPool {
public:
    WorkerPool(unsigned threads, std::size_t maxQueued);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task unless the queue already holds its most tasks; false then, or once the
    // pool has stopped.
    bool trySubmit(std::function<void()> task);
    // Queues the task whatever the queue holds: for work that an admitted connection cannot do
    // without (each connection has at most one such task waiting). False once stopped.
    bool submit(std::function<void()> task);
    // Runs what is queued, then ends the threads (waiting for tasks that still run). Tasks
    // given afterwards are refused. Idempotent.
    void stop();

    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

private:
    bool enqueue(std::function<void()>& task, bool bounded);
    void run();

    const std::size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::size_t> queued_{0};  // the queue's length, for spinning workers
    std::vector<std::thread> threads_;
    std::size_t spinning_ = 0;  // workers looking for a task before they sleep
    std::size_t sleeping_ = 0;
    bool stopping_ = false;
};

}  // namespace mervane::common::boundary
