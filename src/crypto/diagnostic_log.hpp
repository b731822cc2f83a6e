#pragma once

// Trace records of the cryptographic layer for the technical log. The layer sits below the log
// facade, so the composition root installs the sink; without one the records are dropped.

#include <functional>
#include <string_view>

namespace mervane::crypto {

class DiagnosticLog {
public:
    using Sink = std::function<void(std::string_view category, std::string_view message)>;
    DiagnosticLog() = delete;
    static void setSink(Sink sink);
    static void trace(std::string_view category, std::string_view message) noexcept;
};

}  // namespace mervane::crypto
