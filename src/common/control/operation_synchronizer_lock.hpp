#pragma once

// The single-permit lock around the certificate deletion of the REST interface: one such
// deletion at a time. The composition root makes one and hands it to the resource that deletes,
// so two compositions in one process never wait for each other's deletions. The wait has no
// time limit but can be interrupted through a stop token; an interrupted wait raises
// StoreModificationNotAllowed "Modifications not allowed" (406) without taking the permit.
//
//   OperationSynchronizer deletions;   // one per composition
//   auto rows = deletions.synchronizeWithList([&] { return engine.delete(...); }, stopToken);

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

class OperationSynchronizer {
public:
    static constexpr const char* INTERRUPTED_MESSAGE = "Modifications not allowed";

    OperationSynchronizer() = default;
    OperationSynchronizer(const OperationSynchronizer&) = delete;
    OperationSynchronizer& operator=(const OperationSynchronizer&) = delete;

    // Runs the operation while holding the permit and returns its list; the permit is given
    // back whether the operation returns or throws (its error reaches the caller unchanged).
    template <class Operation>
    auto synchronizeWithList(Operation&& operation, std::stop_token stop = {}) -> decltype(operation()) {
        acquire(stop);
        struct PermitGuard {
            OperationSynchronizer& lock;
            ~PermitGuard() { lock.release(); }
        } guard{*this};
        return std::forward<Operation>(operation)();
    }

    // Whether the permit is free right now (for diagnostics and tests).
    bool available();

private:
    void acquire(const std::stop_token& stop);
    void release();

    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool free_ = true;
};

}  // namespace mervane::common::control
