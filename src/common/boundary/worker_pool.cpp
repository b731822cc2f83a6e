#include "common/boundary/worker_pool.hpp"

#include <chrono>

namespace mervane::common::boundary {

namespace {

// How long a worker that ran out of tasks looks for the next before it sleeps: under load the
// next request is there within microseconds, and a sleeping thread costs two context switches
// to wake.
constexpr auto SPIN = std::chrono::microseconds(50);

}  // namespace

WorkerPool::WorkerPool(unsigned threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::trySubmit(std::function<void()> task) { return enqueue(task, true); }

bool WorkerPool::submit(std::function<void()> task) { return enqueue(task, false); }

bool WorkerPool::enqueue(std::function<void()>& task, bool bounded) {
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

void WorkerPool::stop() {
    {
        std::lock_guard guard(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    available_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    threads_.clear();
}

void WorkerPool::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_release);
            guard.unlock();
            // A task reports its own failures; one that escapes must not end the worker.
            try {
                task();
            } catch (...) {
            }
            task = nullptr;
            guard.lock();
            continue;
        }
        if (stopping_) return;
        ++spinning_;
        guard.unlock();
        const auto until = std::chrono::steady_clock::now() + SPIN;
        while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        guard.lock();
        --spinning_;
        if (!queue_.empty() || stopping_) continue;
        ++sleeping_;
        available_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        --sleeping_;
    }
}

}  // namespace mervane::common::boundary
