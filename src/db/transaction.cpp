/*
 * Keeps a per-thread stack of open scopes, each of which owns a new transaction, joins the current
 * one or runs without any. A transaction's first write takes the manager's write gate and then
 * begins in SQLite; completing it ends the SQLite transaction, opens the gate and tells the
 * resources the outcome, in that order. Scopes find the transaction to join through the stack,
 * while writers on different threads meet only at the gate and the recorded writerThread_.
 */
#include "db/transaction.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace mervane::db {

namespace {

// The manager is part of the frame because scopes of several managers can be nested on one thread,
// and current() must pick out its own.
struct Frame {
    const TransactionManager* manager;
    const TransactionScope* scope;
    Transaction* transaction;  // nullptr: this scope runs without a transaction
};

// The scopes open on this thread, innermost last. Deliberately thread-local: a transaction
// is never visible to, or used by, another thread.
thread_local std::vector<Frame> frames;

}  // namespace

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(TransactionManager& manager, ConnectionLease lease,
                         std::chrono::steady_clock::time_point deadline)
    : manager_(manager), lease_(std::move(lease)), deadline_(deadline) {}

Transaction::~Transaction() {
    if (!completed_) rollback();
}

// The mark outlasts the exception: a caller that catches it still cannot commit.
void Transaction::checkDeadline() {
    if (std::chrono::steady_clock::now() > deadline_) {
        rollbackOnly_ = true;
        throw TransactionTimedOutException("transaction timed out after " +
                                           std::to_string(manager_.timeout().count()) + " ms");
    }
}

Connection& Transaction::connection() {
    if (completed_) throw IllegalTransactionStateException("transaction already completed");
    checkDeadline();
    return *lease_;
}

void Transaction::beginWrite() {
    if (writing_) return;
    // Checks completion and deadline before the wait for the gate.
    Connection& c = connection();
    manager_.acquireWriteGate(*this);
    gateHeld_ = true;
    try {
        c.execute("BEGIN IMMEDIATE");
    } catch (...) {
        // writing_ is still false here, so the gate has to be given back at once. Clearing
        // gateHeld_ keeps a later rollback() from unlocking it a second time.
        gateHeld_ = false;
        manager_.releaseWriteGate();
        throw;
    }
    writing_ = true;
}

void Transaction::commit() {
    if (completed_) throw IllegalTransactionStateException("transaction already completed");
    try {
        if (rollbackOnly_) {
            throw RollbackException("transaction was marked for rollback and has been rolled back");
        }
        checkDeadline();
        // Indexed on purpose: beforeCommit() may call resource<T>(), which appends to resources_
        // and would invalidate iterators. The size is read anew each pass, so a resource added
        // this way gets its own beforeCommit() too.
        for (std::size_t i = 0; i < resources_.size(); ++i) {
            resources_[i].second->beforeCommit(*this);
            checkDeadline();
        }
        if (writing_) lease_->execute("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
    writing_ = false;
    completed_ = true;
    // The gate opens only after COMMIT, so the next writer begins on the committed state, and
    // before the callbacks, so they do not hold writers up.
    if (gateHeld_) {
        gateHeld_ = false;
        manager_.releaseWriteGate();
    }
    for (auto& [type, r] : resources_) r->afterCompletion(true);
}

void Transaction::rollback() noexcept {
    if (completed_) return;
    // Set first, so that a second call does nothing and connection() refuses further use.
    completed_ = true;
    // SQLite ends the transaction by itself on some errors, such as a full disk; a ROLLBACK would
    // then fail for want of a transaction.
    if (writing_ && lease_ && lease_->inTransaction()) {
        sqlite3_exec(lease_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    writing_ = false;
    if (gateHeld_) {
        gateHeld_ = false;
        manager_.releaseWriteGate();
    }
    for (auto& [type, r] : resources_) r->afterCompletion(false);
}

// ---------------------------------------------------------------- TransactionManager

void TransactionManager::setAuditStamp(AuditStamp stamp) {
    auditStamp_.store(std::make_shared<const AuditStamp>(std::move(stamp)));
}

TransactionManager::TransactionManager(std::shared_ptr<Database> database,
                                       const common::control::Clock& clock, std::chrono::milliseconds timeout)
    : database_(std::move(database)), clock_(clock), timeout_(timeout) {
    if (!database_) throw IllegalArgumentException("transaction manager without database");
}

Transaction* TransactionManager::current() const noexcept {
    // The innermost frame of this manager decides even when its transaction is null. A
    // NotSupported scope inside a Required one therefore gives nullptr, not the outer transaction.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->manager == this) return it->transaction;
    }
    return nullptr;
}

Transaction& TransactionManager::requireCurrent(std::string_view operation) const {
    Transaction* tx = current();
    if (tx == nullptr) {
        throw TransactionRequiredException("no active transaction for " + std::string(operation));
    }
    return *tx;
}

void TransactionManager::acquireWriteGate(Transaction&) {
    {
        // ownerMutex_ is held just for the comparison. Keeping it during the wait below would
        // block releaseWriteGate(), which needs it before it can unlock the gate.
        std::lock_guard lock(ownerMutex_);
        if (writerThread_ == std::this_thread::get_id()) {
            // Another transaction of this very thread writes: waiting would never end.
            throw IllegalTransactionStateException(
                "a new transaction cannot write while an enclosing transaction of the same thread holds the "
                "write lock");
        }
    }
    if (!writeGate_.try_lock_for(database_->options().connection.busyTimeout)) {
        throw PessimisticLockException("the database write lock was not free within the busy time-out",
                                       SQLITE_BUSY);
    }
    std::lock_guard lock(ownerMutex_);
    writerThread_ = std::this_thread::get_id();
}

// The work must not start a write on this manager: the calling thread already holds the gate, and
// writerThread_ does not record that. The gate is released when the work throws, too.
bool TransactionManager::whileNoWriter(const std::function<void()>& work) {
    {
        std::lock_guard lock(ownerMutex_);
        if (writerThread_ == std::this_thread::get_id()) return false;
    }
    std::unique_lock gate(writeGate_, std::try_to_lock);
    if (!gate.owns_lock()) return false;
    work();
    return true;
}

void TransactionManager::releaseWriteGate() noexcept {
    {
        // The owner is cleared while the gate is still shut; after the unlock, the next writer may
        // have recorded itself already and its id would be wiped. A timed mutex must be unlocked
        // by the thread that locked it, so a writing transaction has to end on the thread where it
        // began writing.
        std::lock_guard lock(ownerMutex_);
        writerThread_ = std::thread::id();
    }
    writeGate_.unlock();
}

// ---------------------------------------------------------------- TransactionScope

TransactionScope::TransactionScope(TransactionManager& manager, Propagation propagation) {
    Transaction* current = manager.current();
    auto startNew = [&] {
        owned_.reset(new Transaction(manager, manager.database().acquire(),
                                     std::chrono::steady_clock::now() + manager.timeout()));
        transaction_ = owned_.get();
    };
    switch (propagation) {
        case Propagation::Required:
            if (current != nullptr)
                transaction_ = current;
            else
                startNew();
            break;
        case Propagation::Mandatory:
            if (current == nullptr) throw TransactionRequiredException("an active transaction is required");
            transaction_ = current;
            break;
        case Propagation::RequiresNew:
            startNew();
            break;
        case Propagation::Supports:
            transaction_ = current;
            break;
        case Propagation::NotSupported:
            transaction_ = nullptr;
            break;
        case Propagation::Never:
            if (current != nullptr) {
                throw IllegalTransactionStateException("this operation must not run inside a transaction");
            }
            break;
    }
    // Pushed last: if a case above throws, no destructor runs to pop the frame, and the stack
    // would keep a pointer to a dead scope.
    frames.push_back(Frame{&manager, this, transaction_});
}

TransactionScope::~TransactionScope() {
    if (!done_) rollback();
}

void TransactionScope::pop() noexcept {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->scope == this) {
            // A reverse iterator's base() lies one element further on, hence the step. For the
            // innermost of three frames, it.base() is the end and next(it).base() is index 2.
            frames.erase(std::next(it).base());
            return;
        }
    }
}

void TransactionScope::commit() {
    if (done_) throw IllegalTransactionStateException("transaction scope already ended");
    // Ended before the commit is tried: if it throws, Transaction::commit() has already rolled
    // back, and the destructor must not act again. With the frame gone, current() no longer
    // returns this transaction during its beforeCommit() calls.
    done_ = true;
    pop();
    if (owned_) {
        auto tx = std::move(owned_);
        tx->commit();
    }
}

void TransactionScope::rollback() noexcept {
    if (done_) return;
    done_ = true;
    pop();
    if (owned_) {
        auto tx = std::move(owned_);
        tx->rollback();
    } else if (transaction_ != nullptr) {
        // The enclosing scope can go on working, but its owner's commit() then throws
        // RollbackException.
        transaction_->setRollbackOnly();
    }
}

}  // namespace mervane::db
