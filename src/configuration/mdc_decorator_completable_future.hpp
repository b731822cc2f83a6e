#pragma once

// Runs work on the shared asynchronous pool with a copy of the caller's logging context and the
// request the caller serves (its language and correlation id), so that a text built there is in
// the language the request asked for, whatever another request has set meanwhile.
//
//   auto result = mdc_async::supplyAsync([&] { return importFile(file); }, pool);
//   ImportResult r = result.get();   // a failure of the work is rethrown here

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/control/logging_context.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::configuration {

// The composition's pool for asynchronous work (the composition root makes one, sized by the
// processor count). A task that throws is handed to the failure report and the worker goes on.
class SharedAsyncPool {
public:
    using FailureReport = std::function<void(const std::exception_ptr& failure)>;

    // Processors, at least two.
    static unsigned defaultSize();

    explicit SharedAsyncPool(unsigned threads, FailureReport report = {});
    ~SharedAsyncPool();
    SharedAsyncPool(const SharedAsyncPool&) = delete;
    SharedAsyncPool& operator=(const SharedAsyncPool&) = delete;

    // Throws std::runtime_error once the pool has been shut down.
    void submit(std::function<void()> task);
    // Lets queued work finish, then ends the threads. Idempotent.
    void shutdown();
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    FailureReport report_;
    bool stopping_ = false;
};

// The wrapped work with the copies of the caller's logging context and request taken when it
// was created.
template <class Supplier>
class MdcSupplier {
public:
    explicit MdcSupplier(Supplier work)
        : work_(std::move(work)),
          context_(common::control::LoggingContext::copy()),
          request_(common::control::MetadataManager::snapshot()) {}

    // On the worker thread: the copied entries overwrite the thread's (and stay there after); the
    // caller's request is the thread's while the work runs.
    auto get() {
        if (!context_.empty()) common::control::LoggingContext::adopt(context_);
        if (!request_) return work_();
        const common::control::MetadataManager::RequestScope scope(*request_);
        return work_();
    }

private:
    Supplier work_;
    common::control::LoggingContext::Snapshot context_;
    std::optional<common::control::MetadataManager::RequestSnapshot> request_;
};

namespace mdc_async {

template <class Supplier>
auto supplyAsync(Supplier work, SharedAsyncPool& pool) -> std::future<std::invoke_result_t<Supplier&>> {
    using Result = std::invoke_result_t<Supplier&>;
    auto supplier = std::make_shared<MdcSupplier<Supplier>>(std::move(work));
    auto task = std::make_shared<std::packaged_task<Result()>>([supplier] { return supplier->get(); });
    std::future<Result> future = task->get_future();
    pool.submit([task] { (*task)(); });
    return future;
}

}  // namespace mdc_async

}  // namespace mervane::configuration
