#pragma once

// A small fixed-rate timer for the scheduled backup: one thread that runs the job every interval
// (first run one interval after construction) until it is stopped, so that two backups never
// overlap. A job's failure is handed to the error callback and the timer goes on. Time comes from
// the given clock: the composition's, or a test's own.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/control/clock.hpp"
#include "system/recovery_database.hpp"

namespace mervane::common::control {
class Logger;
}

namespace mervane::system {

class MervaneSystemRecovery;

// "3h", "90m", "30s", "500ms", "1d" or plain milliseconds; nothing for anything else.
std::optional<std::chrono::milliseconds> parseInterval(std::string_view text);

class BackupTimer {
public:
    BackupTimer(std::chrono::milliseconds interval, std::function<void()> job,
                std::function<void(std::exception_ptr)> onError, common::control::Clock& clock);
    // Stops and waits for a running job.
    ~BackupTimer();
    BackupTimer(const BackupTimer&) = delete;
    BackupTimer& operator=(const BackupTimer&) = delete;

    void stop();

private:
    void run();

    std::chrono::milliseconds interval_;
    std::function<void()> job_;
    std::function<void(std::exception_ptr)> onError_;
    common::control::Clock& clock_;
    common::control::Clock::TimePoint next_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs recovery.doScheduledBackup() every "system_data_backup_time" (default "3h"); a failed
// run is written to the file log and the timer goes on. ConfigurationCheckException for an
// interval that is no duration.
std::unique_ptr<BackupTimer> scheduleBackupJob(MervaneSystemRecovery& recovery, const SettingReader& settings,
                                               common::control::Logger& logger,
                                               common::control::Clock& clock);

}  // namespace mervane::system
