#pragma once

// Runs work on the composition's pool for asynchronous work (a common::control::ThreadPool the
// composition root makes, one thread a processor, whose failure report writes the file log) with
// a copy of the caller's logging context and the request the caller serves (its language and
// correlation id), so that a text built there is in the language the request asked for, whatever
// another request has set meanwhile.
//
//   auto result = mdc_async::supplyAsync([&] { return importFile(file); }, pool);
//   ImportResult r = result.get();   // a failure of the work is rethrown here

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "common/control/logging_context.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/thread_pool.hpp"

namespace mervane::configuration {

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

// Throws std::runtime_error once the pool has been stopped.
template <class Supplier>
auto supplyAsync(Supplier work, common::control::ThreadPool& pool)
    -> std::future<std::invoke_result_t<Supplier&>> {
    using Result = std::invoke_result_t<Supplier&>;
    auto supplier = std::make_shared<MdcSupplier<Supplier>>(std::move(work));
    auto task = std::make_shared<std::packaged_task<Result()>>([supplier] { return supplier->get(); });
    std::future<Result> future = task->get_future();
    if (!pool.submit([task] { (*task)(); }))
        throw std::runtime_error("The asynchronous pool has been shut down");
    return future;
}

}  // namespace mdc_async

}  // namespace mervane::configuration
