#pragma once

// The per-thread logging context (printed by "%X" in every log line). REST requests put
// "correlationId" and "userId" here; asynchronous work started from a request carries a copy of
// the caller's context onto its pool thread (Snapshot + Scope, or adopt()).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mervane::common::control {

class LoggingContext {
public:
    // A copy of one thread's entries, sorted by key.
    using Snapshot = std::map<std::string, std::string, std::less<>>;

    static inline constexpr std::string_view CORRELATION_ID = "correlationId";
    static inline constexpr std::string_view USER_ID = "userId";

    // Entries of the calling thread.
    static void put(std::string_view key, std::string_view value);
    static std::optional<std::string> get(std::string_view key);
    static void remove(std::string_view key);
    static void clear();
    static bool empty();

    // Every entry of the calling thread, sorted by key.
    static std::vector<std::pair<std::string, std::string>> entries();

    // A copy of the calling thread's context, to be handed to another thread.
    static Snapshot copy();
    // Puts every entry of the snapshot into the calling thread's context, overwriting entries
    // with the same key and keeping the others.
    static void adopt(const Snapshot& snapshot);

    // "key=value, key=value" in key order; empty when the context is empty.
    static std::string format();

    // Replaces the calling thread's context for its lifetime and restores the previous one after.
    class Scope {
    public:
        explicit Scope(const Snapshot& snapshot);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Snapshot previous_;
    };
};

}  // namespace mervane::common::control
