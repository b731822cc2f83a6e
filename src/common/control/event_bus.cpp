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
    // Deliveries to blocking consumers, handed over by the worker.
    std::deque<Delivery> blockingQueue;
    std::uint64_t nextId = 1;
    bool busy = false;
    bool blockingBusy = false;
    bool blockingStarted = false;
    bool closed = false;
    bool workerDone = false;
};

EventBus::EventBus(ErrorHook onError) : state_(std::make_shared<State>()), onError_(std::move(onError)) {
    worker_ = std::thread([this] { run(); });
}

EventBus::~EventBus() { close(); }

EventBus::Subscription EventBus::add(const std::string& address, std::type_index type,
                                     std::function<void(const std::any&)> handler, bool blocking) {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->nextId++;
    state_->consumers[address].push_back(
        std::make_shared<Consumer>(Consumer{id, type, std::move(handler), blocking}));
    if (blocking && !state_->blockingStarted && !state_->closed) {
        state_->blockingStarted = true;
        blockingWorker_ = std::thread([this] { runBlocking(); });
    }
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
    state_->wake.notify_all();
    return true;
}

void EventBus::deliver(const Delivery& delivery, bool blocking) {
    for (const auto& target : delivery.targets) {
        if (target->blocking != blocking) continue;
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
}

void EventBus::run() {
    std::unique_lock lock(state_->mutex);
    for (;;) {
        state_->wake.wait(lock, [this] { return state_->closed || !state_->queue.empty(); });
        if (state_->queue.empty()) {
            if (state_->closed) break;
            continue;
        }
        Delivery delivery = std::move(state_->queue.front());
        state_->queue.pop_front();
        const bool anyBlocking = std::any_of(delivery.targets.begin(), delivery.targets.end(),
                                             [](const auto& t) { return t->blocking; });
        if (anyBlocking) state_->blockingQueue.push_back(delivery);
        state_->busy = true;
        state_->wake.notify_all();
        lock.unlock();
        deliver(delivery, false);
        lock.lock();
        state_->busy = false;
        state_->idle.notify_all();
    }
    state_->workerDone = true;
    state_->wake.notify_all();
}

void EventBus::runBlocking() {
    std::unique_lock lock(state_->mutex);
    for (;;) {
        state_->wake.wait(lock, [this] { return state_->workerDone || !state_->blockingQueue.empty(); });
        if (state_->blockingQueue.empty()) return;  // the worker has ended and handed in everything
        Delivery delivery = std::move(state_->blockingQueue.front());
        state_->blockingQueue.pop_front();
        state_->blockingBusy = true;
        lock.unlock();
        deliver(delivery, true);
        lock.lock();
        state_->blockingBusy = false;
        state_->idle.notify_all();
    }
}

void EventBus::drain() {
    // A handler waiting on itself would never return.
    const auto self = std::this_thread::get_id();
    if (self == worker_.get_id()) return;
    std::unique_lock lock(state_->mutex);
    if (state_->blockingStarted && self == blockingWorker_.get_id()) return;
    state_->idle.wait(lock, [this] {
        return state_->queue.empty() && !state_->busy && state_->blockingQueue.empty() &&
               !state_->blockingBusy;
    });
}

void EventBus::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->wake.notify_all();
    }
    const auto self = std::this_thread::get_id();
    if (worker_.joinable() && self != worker_.get_id()) worker_.join();
    std::thread blocking;
    {
        std::lock_guard lock(state_->mutex);
        if (blockingWorker_.joinable() && self != blockingWorker_.get_id())
            blocking = std::move(blockingWorker_);
    }
    if (blocking.joinable()) blocking.join();
}

}  // namespace mervane::common::control
