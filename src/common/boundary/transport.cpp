#include "common/boundary/transport.hpp"

#include <cstdio>
#include <ctime>

namespace mervane::common::boundary::transport {

bool ConnectionRegistry::admit(const std::shared_ptr<Connection>& connection) {
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard guard(mutex_);
        if (entries_.size() >= max_) {
            auto oldest = entries_.end();
            Clock::rep oldestSince = 0;
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                const Clock::rep since = it->first->idleSince.load();
                if (it->second.expired()) {
                    oldest = it;  // ended already: its place is free
                    break;
                }
                if (since != 0 && (oldest == entries_.end() || since < oldestSince)) {
                    oldest = it;
                    oldestSince = since;
                }
            }
            if (oldest == entries_.end()) return false;
            victim = oldest->second.lock();
            entries_.erase(oldest);
        }
        entries_.emplace(connection.get(), connection);
    }
    if (victim) victim->closeGracefully();
    return true;
}

void ConnectionRegistry::remove(const Connection* connection) {
    std::lock_guard guard(mutex_);
    entries_.erase(connection);
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::all() const {
    std::vector<std::shared_ptr<Connection>> connections;
    std::lock_guard guard(mutex_);
    connections.reserve(entries_.size());
    for (const auto& [key, weak] : entries_) {
        if (auto connection = weak.lock()) connections.push_back(std::move(connection));
    }
    return connections;
}

void OutputQueue::attach(std::function<void()> wake) {
    std::lock_guard guard(mutex_);
    if (open_) wake_ = std::move(wake);
}

SendResult OutputQueue::push(std::string text) {
    std::lock_guard guard(mutex_);
    if (!open_ || endRequested_) return SendResult::CLOSED;
    if (queue_.size() >= max_) return SendResult::QUEUE_FULL;
    queue_.push_back(std::move(text));
    if (wake_) wake_();
    return SendResult::QUEUED;
}

std::optional<std::string> OutputQueue::pop() {
    std::lock_guard guard(mutex_);
    if (queue_.empty()) return std::nullopt;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    return text;
}

bool OutputQueue::requestEnd() {
    std::lock_guard guard(mutex_);
    if (!open_ || endRequested_) return false;
    endRequested_ = true;
    if (wake_) wake_();
    return true;
}

bool OutputQueue::endRequested() const {
    std::lock_guard guard(mutex_);
    return endRequested_;
}

bool OutputQueue::isOpen() const {
    std::lock_guard guard(mutex_);
    return open_;
}

void OutputQueue::detach() {
    std::function<void()> wake;
    {
        std::lock_guard guard(mutex_);
        open_ = false;
        queue_.clear();
        wake.swap(wake_);
    }
}

void WebSocketChannel::close(std::uint16_t code, std::string reason) {
    {
        std::lock_guard guard(mutex_);
        if (!closeAsked_) {
            closeAsked_ = true;
            closeFrame_ = WebSocketClose{code, std::move(reason)};
        }
    }
    queue.requestEnd();
}

WebSocketClose WebSocketChannel::closeFrame() const {
    std::lock_guard guard(mutex_);
    return closeFrame_;
}

std::string peerAddress(const Tcp::socket& socket) {
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error) return {};
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::string httpDate(std::chrono::system_clock::time_point at) {
    // Names spelt out: the C library's would follow the process's locale.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const int length = std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                     days[utc.tm_wday], utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900,
                                     utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace mervane::common::boundary::transport
