#pragma once

// A small typed in-process publish/subscribe bus. Consumers register for an address and the
// message type they accept; `publish` delivers to every consumer of the address, `send` to one
// of them (in turn). Delivery never runs on the caller's thread: one worker thread runs every
// handler in the order the messages were handed in.
//
//   EventBus bus;
//   auto sub = bus.consumer<IdleEvent>("idleEvent", [](const IdleEvent& e) { ... });
//   bus.publish("idleEvent", IdleEvent{});
//
// A consumer whose type differs from the message's is skipped for that message. A handler
// that throws is logged through the error hook and does not stop the bus.
//
// A blocking consumer (store work, anything that waits) runs on a second worker of its own,
// started with the first such consumer, so that it never holds up the others; its deliveries
// run one at a time in the order they were handed in.

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

namespace mervane::common::control {

class EventBus {
public:
    using ErrorHook = std::function<void(const std::string& address, std::exception_ptr error)>;

    // Unregisters its consumer when destroyed or reset (safe after the bus is gone).
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                cancel_ = std::move(other.cancel_);
            }
            return *this;
        }
        ~Subscription() { reset(); }
        void reset() {
            if (cancel_) {
                auto cancel = std::move(cancel_);
                cancel_ = nullptr;
                cancel();
            }
        }
        explicit operator bool() const { return static_cast<bool>(cancel_); }

    private:
        friend class EventBus;
        explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
        std::function<void()> cancel_;
    };

    explicit EventBus(ErrorHook onError = {});
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    template <class T>
    [[nodiscard]] Subscription consumer(const std::string& address, std::function<void(const T&)> handler) {
        return add(address, std::type_index(typeid(T)), [h = std::move(handler)](const std::any& message) {
            h(std::any_cast<const T&>(message));
        });
    }

    template <class T>
    [[nodiscard]] Subscription blockingConsumer(const std::string& address,
                                                std::function<void(const T&)> handler) {
        return add(
            address, std::type_index(typeid(T)),
            [h = std::move(handler)](const std::any& message) { h(std::any_cast<const T&>(message)); }, true);
    }

    // To every consumer of the address that takes T; false when there was none.
    template <class T>
    bool publish(const std::string& address, T message) {
        return post(address, std::type_index(typeid(T)), std::any(std::move(message)), true);
    }
    // To one consumer of the address that takes T, the consumers taking turns; false when
    // there was none.
    template <class T>
    bool send(const std::string& address, T message) {
        return post(address, std::type_index(typeid(T)), std::any(std::move(message)), false);
    }

    // Waits until every message handed in so far has been handled, by blocking consumers too.
    void drain();
    // Stops the worker after the queued messages; later messages are refused.
    void close();

private:
    struct Consumer {
        std::uint64_t id;
        std::type_index type;
        std::function<void(const std::any&)> handler;
        bool blocking = false;
    };
    struct Delivery {
        std::string address;
        std::vector<std::shared_ptr<Consumer>> targets;
        std::shared_ptr<const std::any> message;
    };
    struct State;

    Subscription add(const std::string& address, std::type_index type,
                     std::function<void(const std::any&)> handler, bool blocking = false);
    bool post(const std::string& address, std::type_index type, std::any message, bool toAll);
    void run();
    void runBlocking();
    void deliver(const Delivery& delivery, bool blocking);

    std::shared_ptr<State> state_;
    ErrorHook onError_;
    std::thread worker_;
    std::thread blockingWorker_;
};

}  // namespace mervane::common::control
