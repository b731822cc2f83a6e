/*
 * Connects SockJS client sockets to the event bus through a shared State, which maps each open
 * socket to an entry with its registrations and its last sign of life. A register message creates
 * a bus consumer whose handler queues the texts on that socket; an unregister, the closing of the
 * socket or the end of the bridge drops it again. State's mutex guards the socket map and each
 * entry's mutex guards its registrations, and no function here takes one while holding the other.
 * Removed subscriptions are destroyed, and silent sockets closed, after the locks are released.
 */
#include "common/boundary/event_bus_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/boundary/request_body.hpp"
#include "common/control/web_exception.hpp"

namespace mervane::common::boundary {

namespace {

using control::Clock;
using TimePoint = Clock::TimePoint;

constexpr std::size_t MAX_MESSAGE_DEPTH = 8;

std::string errorMessage(std::string_view body) {
    return nlohmann::ordered_json{{"type", "err"}, {"body", body}}.dump();
}

// Bus texts may hold bytes that are not valid UTF-8. With its default strict handler dump() would
// throw on them, inside the bus's handler; with replace they go out as U+FFFD.
std::string receiveMessage(const std::string& address, const std::string& body) {
    return nlohmann::ordered_json{{"type", "rec"}, {"address", address}, {"body", body}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One client socket as the bridge keeps it.
struct BridgeSocket {
    // Weak, so that the entry does not keep a closed socket alive; users must lock() it and cope
    // with null.
    std::weak_ptr<SockJsSocket> socket;
    std::string id;
    // Guards registrations only. The socket and id are set before the entry enters the map and do
    // not change afterwards; the two atomics need no lock.
    std::mutex mutex;
    std::map<std::string, control::EventBus::Subscription, std::less<>> registrations;
    std::atomic<TimePoint::rep> lastSeen{0};
    // Set while messages to this socket are being dropped, so that one record tells of a run.
    std::atomic<bool> dropping{false};
};

}  // namespace

struct EventBusBridge::State {
    State(control::EventBus& eventBus, control::Logger& log, EventBusBridgeOptions bridgeOptions)
        : bus(eventBus), logger(log), options(std::move(bridgeOptions)) {}

    bool permitted(std::string_view address) const {
        return std::find(options.outboundPermitted.begin(), options.outboundPermitted.end(), address) !=
               options.outboundPermitted.end();
    }

    // Hands out shared ownership, so the entry stays valid for the caller even if the socket is
    // forgotten on another thread right after the lock is released.
    std::shared_ptr<BridgeSocket> find(const SockJsSocket& socket) const {
        std::lock_guard guard(mutex);
        auto it = sockets.find(&socket);
        return it == sockets.end() ? nullptr : it->second;
    }

    control::EventBus& bus;
    control::Logger& logger;
    const EventBusBridgeOptions options;
    // The ping time-out's, set once by mount() before any socket opens.
    Clock* clock = nullptr;

    mutable std::mutex mutex;
    std::unordered_map<const SockJsSocket*, std::shared_ptr<BridgeSocket>> sockets;
};

namespace {

using State = EventBusBridge::State;

void deliver(State& state, BridgeSocket& entry, const std::string& address, const std::string& body) {
    auto socket = entry.socket.lock();
    if (!socket) return;
    const SendResult result = socket->send(receiveMessage(address, body));
    if (result == SendResult::QUEUE_FULL) {
        // exchange() returns the previous value, so only the first drop of a run is logged: three
        // full results in a row give one warning. A message that is queued ends the run, and the
        // next drop is logged again.
        if (!entry.dropping.exchange(true)) {
            state.logger.logToFile(
                control::Level::WARNING, EventBusBridge::CLASS_NAME,
                "Messages to " + address + " dropped: the queue of client socket " + entry.id + " is full");
        }
    } else if (result == SendResult::QUEUED) {
        entry.dropping.store(false);
    }
}

// What a register asks for; the error to answer, or none when registered.
std::optional<std::string_view> registerFor(const std::shared_ptr<State>& state,
                                            const std::shared_ptr<BridgeSocket>& entry,
                                            const std::string& address) {
    if (address.size() > state->options.maxAddressLength) return "max_address_length_reached";
    std::lock_guard guard(entry->mutex);
    // Tested before the limit, so registering an address again succeeds without a second consumer
    // even when the socket already has its maximum of registrations.
    if (entry->registrations.count(address) != 0) return std::nullopt;
    if (entry->registrations.size() >= state->options.maxRegistrationsPerSocket) {
        return "max_registrations_reached";
    }
    if (!state->permitted(address)) return "access_denied";
    // The handler holds weak pointers because the entry owns the subscription: a strong capture
    // would let handler and entry keep each other alive. A text that arrives after either is gone
    // is ignored.
    auto subscription = state->bus.consumer<std::string>(
        address, [weakState = std::weak_ptr<State>(state), weakEntry = std::weak_ptr<BridgeSocket>(entry),
                  address](const std::string& body) {
            auto current = weakState.lock();
            auto target = weakEntry.lock();
            if (current && target) deliver(*current, *target, address, body);
        });
    entry->registrations.emplace(address, std::move(subscription));
    return std::nullopt;
}

void unregister(BridgeSocket& entry, const std::string& address) {
    // Declared outside the locked block so that the subscription is destroyed after entry.mutex is
    // released.
    control::EventBus::Subscription removed;
    {
        std::lock_guard guard(entry.mutex);
        auto it = entry.registrations.find(address);
        if (it == entry.registrations.end()) return;
        removed = std::move(it->second);
        entry.registrations.erase(it);
    }
}

void handleMessage(const std::shared_ptr<State>& state, SockJsSocket& socket, const std::string& text) {
    auto entry = state->find(socket);
    if (!entry) return;
    auto refuse = [&socket](std::string_view error) { socket.send(errorMessage(error)); };
    nlohmann::json message;
    try {
        // The stock client's messages are two levels deep; nothing here reads deeper.
        message = parseJsonText(text, MAX_MESSAGE_DEPTH);
    } catch (const control::HttpMessageNotReadableException&) {
        return refuse("invalid_json");
    }
    if (!message.is_object()) return refuse("invalid_json");
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return refuse("missing_type");
    const auto& kind = type->get_ref<const std::string&>();
    // Handled before the address is looked at, since a ping carries none. Only pings renew
    // lastSeen; a register or unregister does not postpone the time-out.
    if (kind == "ping") {
        entry->lastSeen.store(state->clock->now().time_since_epoch().count());
        return;
    }
    const auto address = message.find("address");
    if (address == message.end() || !address->is_string()) return refuse("missing_address");
    const auto& name = address->get_ref<const std::string&>();
    // Comes after the address test, so a send without an address is answered "missing_address",
    // one with an address "access_denied".
    if (kind == "send" || kind == "publish") return refuse("access_denied");
    if (kind == "register") {
        if (auto error = registerFor(state, entry, name)) refuse(*error);
        return;
    }
    if (kind == "unregister") return unregister(*entry, name);
    refuse("invalid_type");
}

void closeSilentSockets(State& state) {
    const TimePoint now = state.clock->now();
    std::vector<std::shared_ptr<SockJsSocket>> silent;
    {
        std::lock_guard guard(state.mutex);
        for (const auto& [key, entry] : state.sockets) {
            const TimePoint seen{TimePoint::duration(entry->lastSeen.load())};
            // A socket is closed once its silence reaches the time-out: with 10000 ms, one last
            // seen 9999 ms ago stays and one seen 10000 ms ago goes.
            if (now - seen < state.options.pingTimeout) continue;
            if (auto socket = entry->socket.lock()) silent.push_back(std::move(socket));
        }
    }
    // Closed outside the lock, because closing leads to onClose and so to forgetSocket(), which
    // takes the same non-recursive mutex.
    for (const auto& socket : silent) socket->close();
}

// Can be called twice for one socket: the second call finds no entry and returns. The swapped-out
// registrations are destroyed on return, when neither mutex is held.
void forgetSocket(State& state, const SockJsSocket& socket) {
    std::shared_ptr<BridgeSocket> entry;
    {
        std::lock_guard guard(state.mutex);
        auto it = state.sockets.find(&socket);
        if (it == state.sockets.end()) return;
        entry = std::move(it->second);
        state.sockets.erase(it);
    }
    std::map<std::string, control::EventBus::Subscription, std::less<>> registrations;
    {
        std::lock_guard guard(entry->mutex);
        registrations.swap(entry->registrations);
    }
}

}  // namespace

EventBusBridge::EventBusBridge(control::EventBus& bus, control::Logger& logger, EventBusBridgeOptions options)
    : state_(std::make_shared<State>(bus, logger, std::move(options))) {}

EventBusBridge::~EventBusBridge() {
    // The server goes first, before the remaining entries are collected. The keys are copied
    // because forgetSocket() locks the mutex itself and erases from the map, which would break a
    // loop over it.
    sockJs_.reset();
    std::vector<const SockJsSocket*> open;
    {
        std::lock_guard guard(state_->mutex);
        for (const auto& [socket, entry] : state_->sockets) open.push_back(socket);
    }
    for (const auto* socket : open) forgetSocket(*state_, *socket);
}

void EventBusBridge::mount(Router& router, std::string prefix, control::Clock& clock, SockJsOptions sockJs) {
    state_->clock = &clock;
    SockJsCallbacks callbacks;
    callbacks.onOpen = [state = state_](const std::shared_ptr<SockJsSocket>& socket) {
        auto entry = std::make_shared<BridgeSocket>();
        entry->socket = socket;
        entry->id = socket->id();
        // Opening counts as a sign of life, which gives a new socket the full time-out for its
        // first ping. The entry is filled completely before it is published under the lock.
        entry->lastSeen.store(state->clock->now().time_since_epoch().count());
        std::lock_guard guard(state->mutex);
        state->sockets[socket.get()] = std::move(entry);
    };
    callbacks.onMessage = [state = state_](SockJsSocket& socket, std::string text) {
        handleMessage(state, socket, text);
    };
    callbacks.onClose = [state = state_](SockJsSocket& socket) { forgetSocket(*state, socket); };
    // Replaces any onSweep the caller put into the options.
    sockJs.onSweep = [weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) closeSilentSockets(*state);
    };
    sockJs_ =
        std::make_unique<SockJsServer>(std::move(prefix), std::move(callbacks), clock, std::move(sockJs));
    sockJs_->mount(router);
}

std::size_t EventBusBridge::socketCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->sockets.size();
}

}  // namespace mervane::common::boundary
