#pragma once

// The single-permit lock around the certificate deletion of the REST interface: one such
// deletion at a time in the whole process. The wait has no time limit but can be interrupted
// through a stop token; an interrupted wait raises StoreModificationNotAllowed
// "Modifications not allowed" (406) without taking the permit.
//
//   auto rows = OperationSynchronizer::synchronizeWithList([&] { return engine.delete(...); }, stopToken);

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

class OperationSynchronizer {
public:
    static constexpr const char* INTERRUPTED_MESSAGE = "Modifications not allowed";

    // Runs the operation while holding the permit and returns its list; the permit is given
    // back whether the operation returns or throws (its error reaches the caller unchanged).
    template <class Operation>
    static auto synchronizeWithList(Operation&& operation, std::stop_token stop = {})
        -> decltype(operation()) {
        acquire(stop);
        struct PermitGuard {
            ~PermitGuard() { OperationSynchronizer::release(); }
        } guard;
        return std::forward<Operation>(operation)();
    }

    // Whether the permit is free right now (for diagnostics and tests).
    static bool available();

private:
    static void acquire(const std::stop_token& stop);
    static void release();
};

}  // namespace mervane::common::control
