#pragma once

// The event loop of one test double: an io_context run by a few threads, stopped and joined
// once. Internal to the doubles (it brings Boost.Asio into the including file).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervane::testing::doubles {

class IoRunner {
public:
    explicit IoRunner(int threads) : threads_(threads < 1 ? 1 : threads) {}
    ~IoRunner() { stop(); }
    IoRunner(const IoRunner&) = delete;
    IoRunner& operator=(const IoRunner&) = delete;

    boost::asio::io_context& context() { return context_; }

    void start() {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { context_.run(); });
    }

    // Stops the loop and joins its threads; handlers not yet run are dropped with the context.
    void stop() {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        guard_.reset();
        context_.stop();
        for (auto& worker : workers_) worker.join();
        workers_.clear();
    }

    // The processor time its threads have used so far (what the double itself costs a benchmark).
    std::chrono::nanoseconds cpuTime() {
        std::lock_guard lock(mutex_);
        std::chrono::nanoseconds total{0};
        for (auto& worker : workers_) {
            clockid_t clock{};
            timespec used{};
            if (pthread_getcpuclockid(worker.native_handle(), &clock) == 0 && clock_gettime(clock, &used) == 0)
                total += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
        }
        return total;
    }

private:
    int threads_;
    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{
        context_.get_executor()};
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    bool started_ = false;
    bool stopped_ = false;
};

// Opens, binds and listens on 127.0.0.1:port (0: a free port) and returns the port; throws
// std::runtime_error naming the double when the port cannot be had.
std::uint16_t listenOnLoopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port,
                               const std::string& name);

}  // namespace mervane::testing::doubles
