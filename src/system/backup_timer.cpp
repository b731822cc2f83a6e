#include "system/backup_timer.hpp"

#include <charconv>
#include <string>

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "system/backup_recovery.hpp"
#include "system/system_exceptions.hpp"

namespace mervane::system {

std::optional<std::chrono::milliseconds> parseInterval(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    long long amount = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), amount);
    if (ec != std::errc() || end == text.data() || amount <= 0) return std::nullopt;
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    long long factor = 0;
    if (unit.empty() || unit == "ms")
        factor = 1;
    else if (unit == "s")
        factor = 1000;
    else if (unit == "m")
        factor = 60'000;
    else if (unit == "h")
        factor = 3'600'000;
    else if (unit == "d")
        factor = 86'400'000;
    else
        return std::nullopt;
    if (amount > std::chrono::milliseconds::max().count() / factor) return std::nullopt;
    return std::chrono::milliseconds(amount * factor);
}

BackupTimer::BackupTimer(std::chrono::milliseconds interval, std::function<void()> job,
                         std::function<void(std::exception_ptr)> onError, common::control::Clock& clock)
    : interval_(interval),
      job_(std::move(job)),
      onError_(std::move(onError)),
      clock_(clock),
      next_(clock.now() + interval),
      thread_([this] { run(); }) {}

BackupTimer::~BackupTimer() { stop(); }

void BackupTimer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BackupTimer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopping_ && clock_.now() < next_) clock_.waitUntil(wake_, lock, next_);
        if (stopping_) return;
        lock.unlock();
        try {
            job_();
        } catch (...) {
            if (onError_) onError_(std::current_exception());
        }
        lock.lock();
        next_ += interval_;
        const auto now = clock_.now();
        if (next_ < now) next_ = now;  // a run longer than the interval starts the next at once
    }
}

std::unique_ptr<BackupTimer> scheduleBackupJob(MervaneSystemRecovery& recovery, const SettingReader& settings,
                                               common::control::Logger& logger,
                                               common::control::Clock& clock) {
    std::string text = settings("system_data_backup_time");
    if (text.empty()) text = "3h";
    const auto interval = parseInterval(text);
    if (!interval) {
        throw system::ConfigurationCheckException(
            "The configuration is not valid. system_data_backup_time \"" + text + "\" is no duration.");
    }
    return std::make_unique<BackupTimer>(
        *interval, [&recovery] { recovery.doScheduledBackup(); },
        [&logger](std::exception_ptr error) {
            logger.logToFileOnly("AbstractSystemRecovery", "Scheduled backup failed", error);
        },
        clock);
}

}  // namespace mervane::system
