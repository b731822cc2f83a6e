#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "common/control/kavro_exception.hpp"
#include "common/control/lack_of_space.hpp"

namespace mervane::db {

// Errors of the storage layer. They stand beside the system's own error family (whose cause
// walk they share): the HTTP error mapping answers them by type, and a stale-object conflict as
// the direct cause gives 412.
class PersistenceException : public std::runtime_error, public common::control::ErrorCause {
public:
    explicit PersistenceException(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), common::control::ErrorCause(std::move(cause)) {}

    // The error this one wraps, if any (one level, like a Java cause).
    const std::exception_ptr& cause() const noexcept { return getCause(); }
    bool hasCause() const noexcept { return static_cast<bool>(getCause()); }
};

// A failing SQLite/SQLCipher call; `code` is the extended result code.
class DatabaseException : public PersistenceException {
public:
    DatabaseException(const std::string& message, int code) : PersistenceException(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The disk has no room for what the call had to write (a full disk, or the user's quota used up):
// nothing is damaged, and the call may succeed once there is space again.
class StorageFullException : public DatabaseException, public common::control::LackOfSpace {
public:
    using DatabaseException::DatabaseException;
};

// The file cannot be read with the given key, or is not a database at all.
class WrongKeyException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// A unique, foreign-key, NOT NULL or CHECK constraint was violated.
class ConstraintViolationException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// The database stayed locked by another writer for the whole busy time-out.
class PessimisticLockException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

// The row changed (or vanished) since it was read: its version no longer matches.
class StaleObjectStateException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// Raised by the repositories with a StaleObjectStateException as its cause.
class OptimisticLockException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// An operation that needs an active transaction was called without one.
class TransactionRequiredException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// A transaction ran longer than its time-out; it is rolled back.
class TransactionTimedOutException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// The transaction was marked for rollback by an inner scope, so its commit rolled back.
class RollbackException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// Misuse of a transaction (for example a scope that must not run inside one).
class IllegalTransactionStateException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

class EntityNotFoundException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// A query that must give exactly one result gave none.
class NoResultException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

class NonUniqueResultException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

// A query names an attribute the entity does not map, or a value does not fit its column. Answered
// as an illegal argument (400), not as a failure of the store.
class IllegalArgumentException : public PersistenceException {
public:
    using PersistenceException::PersistenceException;
};

}  // namespace mervane::db
