#include "configuration/mdc_decorator_completable_future.hpp"

#include <algorithm>
#include <stdexcept>

namespace mervane::configuration {

SharedAsyncPool& SharedAsyncPool::instance() {
    static SharedAsyncPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

SharedAsyncPool::SharedAsyncPool(unsigned threads) {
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
        task();
    }
}

}  // namespace mervane::configuration
