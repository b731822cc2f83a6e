/*
 * Runs queued tasks on worker threads that share one mutex-guarded queue. A worker takes the front
 * task, runs it unlocked, and on an empty queue first spins, then sleeps on the condition
 * variable. The counts of spinning and sleeping workers, changed only under the mutex, let enqueue
 * skip needless wake-ups.
 */
#include "common/control/thread_pool.hpp"

#include <algorithm>

namespace mervane::common::control {

// hardware_concurrency may return 0 when the number is unknown.
unsigned ThreadPool::processors() { return std::max(2u, std::thread::hardware_concurrency()); }

ThreadPool::ThreadPool(Options options)
    : maxQueued_(options.maxQueued), spin_(options.spin), report_(std::move(options.report)) {
    const unsigned threads = std::max(1u, options.threads);
    threads_.reserve(threads);
    // Started in the constructor's body, when the members declared after threads_ are initialised
    // too.
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() { stop(); }

bool ThreadPool::trySubmit(std::function<void()> task) { return enqueue(task, true); }

bool ThreadPool::submit(std::function<void()> task) { return enqueue(task, false); }

bool ThreadPool::enqueue(std::function<void()>& task, bool bounded) {
    bool wake = false;
    {
        std::lock_guard guard(mutex_);
        if (stopping_ || (bounded && queue_.size() >= maxQueued_)) return false;
        queue_.push_back(std::move(task));
        queued_.store(queue_.size(), std::memory_order_release);
        // A spinning worker takes the task; a sleeper is woken only for what spinners leave.
        wake = sleeping_ > 0 && queue_.size() > spinning_;
    }
    if (wake) available_.notify_one();
    return true;
}

void ThreadPool::stop() {
    {
        std::lock_guard guard(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    available_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    std::lock_guard guard(mutex_);
    threads_.clear();
}

void ThreadPool::runOne(std::function<void()>& task) const {
    try {
        task();
    } catch (...) {
        if (report_) {
            try {
                report_(std::current_exception());
            } catch (...) {
            }
        }
    }
    // Destroys the task's captures while the mutex is free, so a destructor that submits work does
    // not deadlock.
    task = nullptr;
}

void ThreadPool::spinForWork() const {
    const auto until = std::chrono::steady_clock::now() + spin_;
    // Reads the atomic copy of the length without the lock; it is only a hint, and run checks the
    // queue again.
    while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

void ThreadPool::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        // Looked at before stopping_, so queued tasks still run after a stop.
        if (!queue_.empty()) {
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_release);
            guard.unlock();
            runOne(task);
            guard.lock();
            continue;
        }
        if (stopping_) return;
        if (spin_.count() > 0) {
            ++spinning_;
            guard.unlock();
            spinForWork();
            guard.lock();
            --spinning_;
            // Another worker may have emptied the queue meanwhile; then this one goes to sleep.
            if (!queue_.empty() || stopping_) continue;
        }
        ++sleeping_;
        available_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        --sleeping_;
    }
}

}  // namespace mervane::common::control
