#include "certificates/control/importing/import_session.hpp"

#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::importing {

namespace {
constexpr const char* kClass = "ImportSession";
constexpr const char* kRunningKey = "operationNotAllowedImportIsRunning";
}  // namespace

void ImportSession::run() {
    std::lock_guard lock(mutex_);
    if (running_.load(std::memory_order_relaxed)) {
        logger_.log(common::control::Level::WARNING, "000367", messages_.getEnglishMessage(kRunningKey),
                    kClass);
        throw common::control::StoreModificationNotAllowed(messages_.getMessage(kRunningKey), kRunningKey);
    }
    logger_.log(common::control::Level::INFO, "000279", "Import session started", kClass);
    owner_ = std::this_thread::get_id();
    running_.store(true, std::memory_order_release);
}

void ImportSession::setNotRunning() {
    std::lock_guard lock(mutex_);
    if (!running_.load(std::memory_order_relaxed) || owner_ != std::this_thread::get_id()) return;
    logger_.log(common::control::Level::INFO, "000279", "Import session stopped", kClass);
    owner_.reset();
    running_.store(false, std::memory_order_release);
}

}  // namespace mervane::certificates::control::importing
