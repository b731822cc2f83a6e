#pragma once

// What every use case of the certificate store stands on: the transaction it runs in (with its
// deadline), the current user of the session, and the hand-off of work to the shared pool. One
// instance per composition, shared by the use-case services; it keeps nothing between calls.
//
//   StoreFrame frame({transactions, logger, session, pool});
//   return frame.inTransaction([&] { return rowsOf(frame.currentUser()); });
//
// Rules the use cases follow:
// - A use case's entry point joins the caller's transaction or starts one (900 s) through
//   inTransaction(); the steps below it run inside that one and open none.
// - It works on the store of the session's current user at the moment of the call; an
//   identifier of another user's certificate is treated as unknown.
// - Work that must leave the request thread runs through awaitAsync() or awaitPoolStep(): on the
//   shared pool with the caller's logging context, never inside the caller's transaction, and
//   the wait ends at the latest when the caller's transaction runs out of time. A step of
//   awaitPoolStep() is an entry point of its own: it runs in a transaction of its own there.

#include <exception>
#include <future>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "common/control/thread_pool.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "db/transaction.hpp"
#include "users/session.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::certificates::service {

// The class names the store's records carry, as the log readers know the operations' owners.
inline constexpr const char* kCertificatesService = "CertificatesService";
inline constexpr const char* kAbstractService = "AbstractMervaneCertificatesService";
inline constexpr const char* kService = "MervaneCertificatesService";
// The client identifier of the browser interface (the update's client check).
inline constexpr const char* kClientId = "MervaneClient";

// How a failed asynchronous step is reported when its failure is none of the system's own.
enum class AsyncFailureKind {
    Import,  // 000583, CertificatesImportException
    Update,  // 000583, CertificatesUpdateException (the downloads)
};

// How a wait on the pool for a step of a download reports a failure that is none of the
// system's own (failed), or an end without result (interrupted; no record without a code).
struct PoolStepCodes {
    const char* failed;
    const char* interrupted;
};

class StoreFrame {
public:
    struct Collaborators {
        db::TransactionManager& transactions;
        common::control::Logger& logger;
        users::Session& session;
        common::control::ThreadPool& asyncPool;
    };

    explicit StoreFrame(Collaborators collaborators) : c_(collaborators) {}
    StoreFrame(const StoreFrame&) = delete;
    StoreFrame& operator=(const StoreFrame&) = delete;

    // Runs the work in the caller's transaction, or in a new one when there is none.
    template <class F>
    decltype(auto) inTransaction(F&& work) {
        return c_.transactions.run(db::Propagation::Required, std::forward<F>(work));
    }
    db::TransactionManager& transactions() noexcept { return c_.transactions; }
    // The composition's clock, on which the transactions stamp what they write.
    const common::control::Clock& clock() const noexcept { return c_.transactions.clock(); }

    // The session's current user at this moment.
    users::UserPtr currentUser() { return c_.session.getCurrentUser(); }

    // Runs the work on the shared pool (with the caller's logging context, outside the caller's
    // transaction) and waits for its result. The wait ends at the latest at the deadline of the
    // caller's transaction (db::TransactionTimedOutException then, the transaction marked for
    // rollback), so the work must own what it uses (capture by value): the caller may be gone
    // before it ends. Failures as catchExecutionException and catchInterruptedException map them.
    template <class Work>
    auto awaitAsync(Work work, AsyncFailureKind kind = AsyncFailureKind::Import)
        -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        std::future<Result> future;
        try {
            future = configuration::mdc_async::supplyAsync(std::move(work), c_.asyncPool);
        } catch (...) {
            catchInterruptedException(std::current_exception());
        }
        waitForWorker(future);
        try {
            if constexpr (std::is_void_v<Result>)
                future.get();
            else
                return future.get();
        } catch (const std::future_error&) {
            catchInterruptedException(std::current_exception());
        } catch (...) {
            catchExecutionException(std::current_exception(), kind);
        }
        if constexpr (!std::is_void_v<Result>) throw std::logic_error("unreachable");
    }
    // A failure of the step: the system's own errors (the step's or one of its causes) pass
    // unchanged; any other is logged (INFO, 000583) and raised as the kind's error.
    [[noreturn]] void catchExecutionException(const std::exception_ptr& failure,
                                              AsyncFailureKind kind = AsyncFailureKind::Import);
    // The wait ended without a result (the pool was shut down, the work was dropped): INFO
    // 000584 with the cause's message, CertificatesImportException.
    [[noreturn]] void catchInterruptedException(const std::exception_ptr& cause);

    // A step of a download on the pool: it runs in a transaction of its own on the worker, which
    // commits what it stored before the caller's transaction goes on. Waited for as awaitAsync,
    // with the step's own codes: the system's errors pass, any other failure is logged and raised
    // as CertificatesUpdateException.
    template <class Work>
    auto awaitPoolStep(Work work, PoolStepCodes codes) -> std::invoke_result_t<Work&> {
        std::future<std::invoke_result_t<Work&>> future;
        try {
            future = configuration::mdc_async::supplyAsync(
                [transactions = &c_.transactions, work = std::move(work)]() mutable {
                    return transactions->run(db::Propagation::Required, work);
                },
                c_.asyncPool);
        } catch (...) {
            poolStepInterrupted(std::current_exception(), codes);
        }
        waitForWorker(future);
        try {
            return future.get();
        } catch (const std::future_error&) {
            poolStepInterrupted(std::current_exception(), codes);
        } catch (...) {
            poolStepFailed(std::current_exception(), codes);
        }
    }

private:
    template <class Result>
    void waitForWorker(std::future<Result>& future) {
        db::Transaction* transaction = c_.transactions.current();
        if (!transaction) {
            future.wait();
            return;
        }
        if (future.wait_until(transaction->deadline()) != std::future_status::ready)
            workerTimedOut(*transaction);
    }
    [[noreturn]] void workerTimedOut(db::Transaction& transaction);
    [[noreturn]] void poolStepFailed(const std::exception_ptr& failure, PoolStepCodes codes);
    [[noreturn]] void poolStepInterrupted(const std::exception_ptr& cause, PoolStepCodes codes);

    Collaborators c_;
};

}  // namespace mervane::certificates::service
