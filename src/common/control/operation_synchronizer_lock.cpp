#include "common/control/operation_synchronizer_lock.hpp"

namespace mervane::common::control {

namespace {

struct Permit {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool free = true;
};

Permit& permit() {
    static Permit instance;
    return instance;
}

}  // namespace

void OperationSynchronizer::acquire(const std::stop_token& stop) {
    Permit& p = permit();
    std::unique_lock lock(p.mutex);
    if (!p.changed.wait(lock, stop, [&p] { return p.free; })) {
        throw StoreModificationNotAllowed(std::string(INTERRUPTED_MESSAGE));
    }
    p.free = false;
}

void OperationSynchronizer::release() {
    Permit& p = permit();
    {
        std::lock_guard lock(p.mutex);
        p.free = true;
    }
    p.changed.notify_one();
}

bool OperationSynchronizer::available() {
    Permit& p = permit();
    std::lock_guard lock(p.mutex);
    return p.free;
}

}  // namespace mervane::common::control
