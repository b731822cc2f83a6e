#pragma once

// The update pushes as the browser would get them: a WebSocket controller on an event bus, and a
// recorder registered for the four update addresses that keeps each payload in the order sent.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/boundary/websocket_controller.hpp"
#include "common/control/event_bus.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::update::test {

struct Pushed {
    std::string address;
    nlohmann::json payload;
};

class PushRecorder {
public:
    PushRecorder()
        : controller_(bus_, logger_, [] {
              common::boundary::UserDetailsWithSession details;
              details.userName = "TESTUSER";
              return details;
          }) {
        for (const char* address : {"/topic/certsUpdateStarted", "/topic/newCertsUpdateStep",
                                    "/topic/certsUpdateRetry", "/topic/certsUpdateStopped"}) {
            subscriptions_.push_back(
                bus_.consumer<std::string>(address, [this, address](const std::string& text) {
                    std::lock_guard lock(mutex_);
                    pushed_.push_back({address, nlohmann::json::parse(text)});
                }));
        }
    }

    common::boundary::WebsocketController& controller() { return controller_; }
    common::control::EventBus& bus() { return bus_; }

    // Everything sent so far.
    std::vector<Pushed> pushed() {
        bus_.drain();
        std::lock_guard lock(mutex_);
        return pushed_;
    }
    std::vector<std::string> addresses() {
        std::vector<std::string> out;
        for (const auto& p : pushed()) out.push_back(p.address);
        return out;
    }
    void clear() {
        pushed();
        std::lock_guard lock(mutex_);
        pushed_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Pushed> pushed_;
    mervane::testing::SilentLogger logger_;
    common::control::EventBus bus_;
    common::boundary::WebsocketController controller_;
    std::vector<common::control::EventBus::Subscription> subscriptions_;
};

}  // namespace mervane::certificates::update::test
