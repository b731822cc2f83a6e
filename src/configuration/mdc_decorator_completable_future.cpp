#include "configuration/mdc_decorator_completable_future.hpp"

#include <algorithm>
#include <stdexcept>

namespace mervane::configuration {

unsigned SharedAsyncPool::defaultSize() { return std::max(2u, std::thread::hardware_concurrency()); }

SharedAsyncPool::SharedAsyncPool(unsigned threads, FailureReport report) : report_(std::move(report)) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

SharedAsyncPool::~SharedAsyncPool() { shutdown(); }

void SharedAsyncPool::submit(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) throw std::runtime_error("The asynchronous pool has been shut down");
        queue_.push_back(std::move(task));
    }
    available_.notify_one();
}

void SharedAsyncPool::shutdown() {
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

void SharedAsyncPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(mutex_);
            available_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // An escaping error would end the process; it is reported and the worker goes on.
            if (report_) {
                try {
                    report_(std::current_exception());
                } catch (...) {
                }
            }
        }
    }
}

}  // namespace mervane::configuration
