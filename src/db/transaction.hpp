#pragma once

// Transactions as RAII scopes over one Database. See docs/transactions.md for the design; in
// short:
//  - A transaction borrows its own connection and starts the SQLite transaction lazily, at its
//    first write (BEGIN IMMEDIATE). Reads before that run without a long snapshot, so rows
//    that other transactions commit meanwhile are seen.
//  - Writers are serialised by an in-process gate taken with the busy time-out; the gate
//    remembers its owner, so a requires-new scope that would wait for its own thread's
//    enclosing writer fails at once instead of deadlocking.
//  - The current transaction is thread-local and never travels to other threads.
//  - A scope that ends without commit() (an exception, or a forgotten commit) rolls back, or,
//    when it joined an enclosing transaction, marks that one for rollback.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/control/clock.hpp"
#include "db/abstract_entity.hpp"
#include "db/database.hpp"
#include "db/entity_bindings.hpp"

namespace mervane::db {

enum class Propagation {
    Required,      // join the current transaction, or start one
    Mandatory,     // join the current transaction; fail without one
    RequiresNew,   // always a new, independent transaction (the current one is suspended)
    Supports,      // join the current transaction, or run without one
    NotSupported,  // run outside any transaction (the current one is suspended)
    Never          // run outside any transaction; fail inside one
};

class Transaction;
class TransactionManager;

// Per-transaction state kept by higher layers (the persistence context of the repositories).
// Created on demand by Transaction::resource<T>(); told about the commit and its outcome.
class TransactionResource {
public:
    virtual ~TransactionResource() = default;
    // Last chance to write pending changes; an exception rolls the transaction back.
    virtual void beforeCommit(Transaction&) {}
    virtual void afterCompletion(bool /*committed*/) noexcept {}
};

class Transaction {
public:
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // The transaction's own connection. Throws TransactionTimedOutException (and marks the
    // transaction for rollback) once the time-out has passed.
    Connection& connection();
    // Starts the SQLite write transaction unless it runs already. Call before every write.
    void beginWrite();
    bool isWriting() const noexcept { return writing_; }

    void setRollbackOnly() noexcept { rollbackOnly_ = true; }
    bool isRollbackOnly() const noexcept { return rollbackOnly_; }
    bool isCompleted() const noexcept { return completed_; }
    std::chrono::steady_clock::time_point deadline() const noexcept { return deadline_; }
    TransactionManager& manager() const noexcept { return manager_; }

    template <class T>
    T& resource() {
        static_assert(std::is_base_of_v<TransactionResource, T>);
        for (auto& [type, r] : resources_) {
            if (type == std::type_index(typeid(T))) return static_cast<T&>(*r);
        }
        auto created = std::make_unique<T>(*this);
        T& ref = *created;
        resources_.emplace_back(std::type_index(typeid(T)), std::move(created));
        return ref;
    }
    template <class T>
    T* findResource() noexcept {
        for (auto& [type, r] : resources_) {
            if (type == std::type_index(typeid(T))) return static_cast<T*>(r.get());
        }
        return nullptr;
    }

private:
    friend class TransactionManager;
    friend class TransactionScope;
    Transaction(TransactionManager& manager, ConnectionLease lease,
                std::chrono::steady_clock::time_point deadline);
    void checkDeadline();
    void commit();
    void rollback() noexcept;

    TransactionManager& manager_;
    ConnectionLease lease_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<std::pair<std::type_index, std::unique_ptr<TransactionResource>>> resources_;
    bool writing_ = false;
    bool gateHeld_ = false;
    bool rollbackOnly_ = false;
    bool completed_ = false;
};

class TransactionManager {
public:
    static constexpr std::chrono::seconds defaultTimeout{900};

    // The audit columns of the entities written through it record the time of `clock`.
    TransactionManager(std::shared_ptr<Database> database, const common::control::Clock& clock,
                       std::chrono::milliseconds timeout = defaultTimeout);
    TransactionManager(const TransactionManager&) = delete;
    TransactionManager& operator=(const TransactionManager&) = delete;

    // The transaction active on the calling thread, or nullptr (also inside a NotSupported
    // scope that suspended one).
    Transaction* current() const noexcept;
    bool isActive() const noexcept { return current() != nullptr; }
    // Throws TransactionRequiredException when no transaction is active.
    Transaction& requireCurrent(std::string_view operation) const;

    // A connection for a statement outside any transaction (autocommit).
    ConnectionLease lease() { return database_->acquire(); }

    // Who the entities written through this manager record (AbstractEntity); the composition
    // sets it while wiring. Without one the user is absent.
    void setAuditStamp(AuditStamp stamp);
    std::shared_ptr<const AuditStamp> auditStamp() const { return auditStamp_.load(); }

    // Adds (or replaces) the binding of T for the entity managers of this manager's transactions
    // (EntityBindings); the composition binds while wiring.
    template <class T>
    void bind(T value) {
        std::lock_guard lock(bindMutex_);
        bindings_.store(std::make_shared<const EntityBindings>(bindings_.load()->with(std::move(value))));
    }
    std::shared_ptr<const EntityBindings> bindings() const { return bindings_.load(); }

    Database& database() const noexcept { return *database_; }
    const std::shared_ptr<Database>& databasePtr() const noexcept { return database_; }
    std::chrono::milliseconds timeout() const noexcept { return timeout_; }
    const common::control::Clock& clock() const noexcept { return clock_; }

    // Runs `work` while no writer of this manager can be in its transaction (the write gate held
    // for that moment), when the gate is free at once; false, without running it, when a writer
    // holds the gate (the calling thread's own among them). For readers on several connections
    // that must all begin on the same committed state (ReadSnapshot).
    bool whileNoWriter(const std::function<void()>& work);

    // Runs `work` in a scope of the given kind; commits when it returns, rolls back when it throws.
    template <class F>
    decltype(auto) run(Propagation propagation, F&& work);
    template <class F>
    decltype(auto) run(F&& work) {
        return run(Propagation::Required, std::forward<F>(work));
    }

private:
    friend class Transaction;
    friend class TransactionScope;
    void acquireWriteGate(Transaction& tx);
    void releaseWriteGate() noexcept;

    std::shared_ptr<Database> database_;
    const common::control::Clock& clock_;
    std::chrono::milliseconds timeout_;
    std::atomic<std::shared_ptr<const AuditStamp>> auditStamp_{std::make_shared<const AuditStamp>()};
    std::mutex bindMutex_;
    std::atomic<std::shared_ptr<const EntityBindings>> bindings_{std::make_shared<const EntityBindings>()};
    std::timed_mutex writeGate_;
    std::mutex ownerMutex_;
    std::thread::id writerThread_;
};

// One transaction boundary. Construct it at the start of an operation, call commit() at its end.
class TransactionScope {
public:
    explicit TransactionScope(TransactionManager& manager, Propagation propagation = Propagation::Required);
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;
    ~TransactionScope();

    // Owner: writes pending changes and commits (throws RollbackException if an inner scope
    // marked the transaction for rollback). Joined: ends the scope and leaves the decision to
    // the owner. Without a transaction: ends the scope.
    void commit();
    // Owner: rolls back now. Joined: marks the transaction for rollback.
    void rollback() noexcept;

    // The transaction this scope runs in, or nullptr when it runs without one.
    Transaction* transaction() const noexcept { return transaction_; }
    bool isOwner() const noexcept { return static_cast<bool>(owned_); }

private:
    void pop() noexcept;

    std::unique_ptr<Transaction> owned_;
    Transaction* transaction_ = nullptr;
    bool done_ = false;
};

template <class F>
decltype(auto) TransactionManager::run(Propagation propagation, F&& work) {
    TransactionScope scope(*this, propagation);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        std::invoke(work);
        scope.commit();
    } else {
        auto result = std::invoke(work);
        scope.commit();
        return result;
    }
}

}  // namespace mervane::db
