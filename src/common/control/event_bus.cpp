#include "common/control/event_bus.hpp"

#include <algorithm>

namespace mervane::common::control {

struct EventBus::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::map<std::string, std::vector<std::shared_ptr<Consumer>>> consumers;
    std::map<std::string, std::size_t> nextTurn;
    std::deque<Delivery> queue;
    std::uint64_t nextId = 1;
    bool busy = false;
    bool closed = false;
};

EventBus::EventBus(ErrorHook onError) : state_(std::make_shared<State>()), onError_(std::move(onError)) {
    worker_ = std::thread([this] { run(); });
}

EventBus::~EventBus() { close(); }

EventBus::Subscription EventBus::add(const std::string& address, std::type_index type,
                                     std::function<void(const std::any&)> handler) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->nextId++;
    state_->consumers[address].push_back(std::make_shared<Consumer>(Consumer{id, type, std::move(handler)}));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, address, id] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        auto it = state->consumers.find(address);
        if (it == state->consumers.end()) return;
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& c) { return c->id == id; }),
                   list.end());
        if (list.empty()) state->consumers.erase(it);
    });
}

bool EventBus::post(const std::string& address, std::type_index type, std::any message, bool toAll) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    auto it = state_->consumers.find(address);
    if (it == state_->consumers.end()) return false;
    std::vector<std::shared_ptr<Consumer>> matching;
    for (const auto& c : it->second)
        if (c->type == type) matching.push_back(c);
    if (matching.empty()) return false;
    if (!toAll) {
        std::size_t& turn = state_->nextTurn[address];
        auto chosen = matching[turn % matching.size()];
        ++turn;
        matching = {chosen};
    }
    state_->queue.push_back(
        Delivery{address, std::move(matching), std::make_shared<const std::any>(std::move(message))});
    state_->wake.notify_one();
    return true;
}

void EventBus::run() {
    std::unique_lock lock(state_->mutex);
    for (;;) {
        state_->wake.wait(lock, [this] { return state_->closed || !state_->queue.empty(); });
        if (state_->queue.empty()) {
            if (state_->closed) return;
            continue;
        }
        Delivery delivery = std::move(state_->queue.front());
        state_->queue.pop_front();
        state_->busy = true;
        lock.unlock();
        for (const auto& target : delivery.targets) {
            try {
                target->handler(*delivery.message);
            } catch (...) {
                if (onError_) {
                    try {
                        onError_(delivery.address, std::current_exception());
                    } catch (...) {
                    }
                }
            }
        }
        lock.lock();
        state_->busy = false;
        if (state_->queue.empty()) state_->idle.notify_all();
    }
}

void EventBus::drain() {
    if (std::this_thread::get_id() == worker_.get_id()) return;  // a handler waiting on itself
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->queue.empty() && !state_->busy; });
}

void EventBus::close() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed && !worker_.joinable()) return;
        state_->closed = true;
        state_->wake.notify_all();
    }
    if (worker_.joinable() && std::this_thread::get_id() != worker_.get_id()) worker_.join();
}

}  // namespace mervane::common::control
