#include "crypto/diagnostic_log.hpp"

#include <mutex>

namespace mervane::crypto {

namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
DiagnosticLog::Sink& sinkRef() {
    static DiagnosticLog::Sink s;
    return s;
}
}  // namespace

void DiagnosticLog::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    sinkRef() = std::move(sink);
}

void DiagnosticLog::trace(std::string_view category, std::string_view message) noexcept {
    try {
        Sink copy;
        {
            std::lock_guard lock(sinkMutex());
            copy = sinkRef();
        }
        if (copy) copy(category, message);
    } catch (...) {
        // a failing sink must never turn a handled failure into a new one
    }
}

}  // namespace mervane::crypto
