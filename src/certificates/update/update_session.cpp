#include "certificates/update/update_session.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "certificates/update/update_errors.hpp"
#include "common/boundary/websocket_controller.hpp"
#include "common/control/decimal.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::update {

namespace {

using common::control::Level;

constexpr std::string_view SESSION_CLASS = "UpdateSession";
constexpr std::string_view DEFAULT_SESSION_CLASS = "DefaultUpdateSession";

}  // namespace

UpdateSession::UpdateSession(common::control::Logger& logger,
                             const common::control::MetadataManager& messages,
                             const common::control::Clock& clock, UpdateSessionSettings settings,
                             UpdateSessionPeers peers)
    : logger_(logger),
      messages_(messages),
      clock_(clock),
      settings_(std::move(settings)),
      peers_(std::move(peers)) {}

// A failed push never changes the outcome of the operation that sent it.
template <class Send>
void UpdateSession::push(Send&& send) {
    if (!peers_.push) return;
    try {
        send(*peers_.push);
    } catch (const std::exception& error) {
        logger_.logToFileOnly(SESSION_CLASS, "Could not push the certificate update's state", error);
    }
}

std::uint64_t UpdateSession::run(const std::string& logMessage) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (status_.load() != UpdateStatus::RUNNING) {
            resetLocked();
            generation = ++generation_;
            status_.store(UpdateStatus::RUNNING);
        }
    }
    if (generation == 0) {
        logger_.log(Level::WARNING, "000282", messages_.getEnglishMessage("updateOperationNotAllowed"),
                    SESSION_CLASS);
        throw common::control::StoreModificationNotAllowed(messages_.getMessage("updateOperationNotAllowed"),
                                                           std::string("updateOperationNotAllowed"));
    }
    logger_.log(Level::INFO, "000279", logMessage, DEFAULT_SESSION_CLASS);
    push([](common::boundary::WebsocketController& ws) { ws.startCertificatesUpdate(); });
    return generation;
}

void UpdateSession::resetLocked() {
    nonVsmIdentifiersFailed_ = false;
    linkCertificatesFailed_ = false;
    didFailAllRetries_ = false;
    nextRetryTime_ = 0;
    detailsQueue_.clear();
    currentStep_ = UpdateSteps::RETRIEVE_BACKEND_IDENTIFIERS;
    pendingRequests_.clear();
    pendingPlaces_.clear();
    stepResults_.clear();
    if (status_.load() == UpdateStatus::NOT_RUNNING) currentRetry_ = 0;
}

UpdateSession::Ended UpdateSession::endLocked() {
    Ended ended;
    if (status_.load() == UpdateStatus::RUNNING) {
        status_.store(UpdateStatus::NOT_RUNNING);
        currentStep_ = UpdateSteps::NONE;
        pendingRequests_.clear();
        pendingPlaces_.clear();
        stepResults_.clear();
        ended.ended = true;
    }
    if (currentDetails_) ended.details = *currentDetails_;
    ended.type = updateType_;
    ended.didFailAllRetries = didFailAllRetries_;
    return ended;
}

void UpdateSession::afterEnd(const Ended& ended) {
    if (ended.ended) {
        logger_.log(Level::INFO, "000279", ENDED_MESSAGE, DEFAULT_SESSION_CLASS);
        if (peers_.scheduleBackup) peers_.scheduleBackup();
    }
    if (status_.load() == UpdateStatus::RUNNING) return;
    push([&ended](common::boundary::WebsocketController& ws) {
        const std::optional<std::string_view> type =
            ended.type ? std::optional<std::string_view>(toString(*ended.type)) : std::nullopt;
        ws.stopCertificatesUpdate(ended.details ? &*ended.details : nullptr, type, ended.didFailAllRetries);
    });
}

void UpdateSession::setNotRunning() {
    Ended ended;
    {
        std::lock_guard lock(mutex_);
        ended = endLocked();
    }
    afterEnd(ended);
}

void UpdateSession::setNotRunning(const UpdateRun& run) {
    Ended ended;
    {
        std::lock_guard lock(mutex_);
        if (run.generation != generation_) return;
        ended = endLocked();
    }
    afterEnd(ended);
}

void UpdateSession::setStatusNotRunning(const UpdateRun& run) {
    std::lock_guard lock(mutex_);
    if (run.generation == generation_) status_.store(UpdateStatus::NOT_RUNNING);
}

void UpdateSession::cancel() {
    if (status_.load() == UpdateStatus::NOT_RUNNING) {
        throw update::UpdateNotRunningException(std::string(NOT_RUNNING_CANCEL_MESSAGE));
    }
    setNotRunning();
    logger_.log(Level::INFO, "000376", "Update was canceled", SESSION_CLASS);
}

bool UpdateSession::isRunning(const UpdateRun& run) const {
    std::lock_guard lock(mutex_);
    return status_.load() == UpdateStatus::RUNNING && run.generation == generation_;
}

void UpdateSession::pushStep(const UpdateDetails& details, UpdateType type) {
    push([&](common::boundary::WebsocketController& ws) {
        ws.newCertificatesUpdateStep(&details, toString(type));
    });
}

void UpdateSession::updateStep(UpdateSteps step, std::string message, UpdateType type, bool error) {
    auto details =
        std::make_shared<const UpdateDetails>(UpdateDetails{step, std::move(message), std::nullopt, error});
    {
        std::lock_guard lock(mutex_);
        currentStep_ = step;
        updateType_ = type;
        currentDetails_ = details;
        detailsQueue_.push_back(details);
    }
    pushStep(*details, type);
}

void UpdateSession::updateStep(const UpdateRun& run, UpdateSteps step, std::string message, bool error) {
    auto details =
        std::make_shared<const UpdateDetails>(UpdateDetails{step, std::move(message), std::nullopt, error});
    {
        std::lock_guard lock(mutex_);
        if (run.generation != generation_) return;
        currentStep_ = step;
        updateType_ = run.type;
        currentDetails_ = details;
        detailsQueue_.push_back(details);
    }
    pushStep(*details, run.type);
}

std::optional<UpdateDetails> UpdateSession::getCurrentDetails() {
    std::lock_guard lock(mutex_);
    if (detailsQueue_.empty()) return std::nullopt;
    const UpdateDetails head = *detailsQueue_.front();
    const bool remove =
        currentRetry_ == 0 || detailsQueue_.size() >= 2 || status_.load() == UpdateStatus::NOT_RUNNING;
    if (remove) detailsQueue_.pop_front();
    return head;
}

int UpdateSession::currentRetry() const {
    std::lock_guard lock(mutex_);
    return currentRetry_;
}

int UpdateSession::retry(const std::string& endpoint) {
    int count = 0;
    std::shared_ptr<const UpdateDetails> details;
    std::int64_t timestamp = 0;
    {
        std::lock_guard lock(mutex_);
        count = ++currentRetry_;
        endpoint_ = endpoint;
        if (currentDetails_) detailsQueue_.push_back(currentDetails_);
        details = currentDetails_;
        timestamp = nextRetryTimestamp_;
    }
    push([&](common::boundary::WebsocketController& ws) {
        ws.certsUpdateRetry(details.get(), count, settings_.maxRetries, endpoint, timestamp);
    });
    return count;
}

std::int32_t UpdateSession::computeRetryDelay(std::int32_t intervalMillis, int retry) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int32_t>::min();
    std::int64_t product = intervalMillis;
    if (retry >= 2) {
        // Doubling beyond 2^31 only pushes the product further past the cap.
        const int doublings = std::min(retry - 1, 32);
        for (int i = 0; i < doublings && product <= MAX && product >= MIN; ++i) product *= 2;
    }
    product = std::clamp(product, MIN, MAX);
    return static_cast<std::int32_t>(product / 1000);
}

std::int32_t UpdateSession::computeNextRetryTime() const {
    const std::string_view text = settings_.retryInterval;
    const auto interval = common::control::decimal::parse<std::int32_t>(text);
    if (!interval) {
        throw common::control::MervaneConfigurationException(common::control::decimal::forInputString(text) +
                                                             " (pki.update.time.interval)");
    }
    return computeRetryDelay(*interval, currentRetry());
}

std::chrono::seconds UpdateSession::setNextRetryTimeInterval() {
    const std::int32_t delay = computeNextRetryTime();
    const std::int64_t nowMillis = clock_.epochMillis();
    {
        std::lock_guard lock(mutex_);
        nextRetryTime_ = delay;
        nextRetryTimestamp_ = nowMillis + std::int64_t{delay} * 1000;
    }
    return std::chrono::seconds(delay);
}

void UpdateSession::setDidFailAllRetries(bool failed) {
    std::lock_guard lock(mutex_);
    didFailAllRetries_ = failed;
}

void UpdateSession::setNonVsmIdentifiersFailed(bool failed) {
    std::lock_guard lock(mutex_);
    nonVsmIdentifiersFailed_ = failed;
}

void UpdateSession::setLinkCertificatesFailed(bool failed) {
    std::lock_guard lock(mutex_);
    linkCertificatesFailed_ = failed;
}

bool UpdateSession::didFailAllRetries() const {
    std::lock_guard lock(mutex_);
    return didFailAllRetries_;
}

bool UpdateSession::nonVsmIdentifiersFailed() const {
    std::lock_guard lock(mutex_);
    return nonVsmIdentifiersFailed_;
}

bool UpdateSession::linkCertificatesFailed() const {
    std::lock_guard lock(mutex_);
    return linkCertificatesFailed_;
}

std::vector<std::shared_ptr<integration::PKICertificateRequest>> UpdateSession::pendingRequests() const {
    std::lock_guard lock(mutex_);
    return {pendingRequests_.begin(), pendingRequests_.end()};
}

void UpdateSession::removePendingRequests(
    const std::vector<std::shared_ptr<integration::PKICertificateRequest>>& requests) {
    std::lock_guard lock(mutex_);
    // Every pending entry of each request goes (requests compare by the object they share).
    for (const auto& request : requests) {
        const auto [first, last] = pendingPlaces_.equal_range(request.get());
        for (auto place = first; place != last; ++place) pendingRequests_.erase(place->second);
        pendingPlaces_.erase(first, last);
    }
}

void UpdateSession::addPendingRequests(
    const std::vector<std::shared_ptr<integration::PKICertificateRequest>>& requests) {
    std::lock_guard lock(mutex_);
    for (const auto& request : requests)
        pendingPlaces_.emplace(request.get(), pendingRequests_.insert(pendingRequests_.end(), request));
}

void UpdateSession::resetRetries() {
    std::lock_guard lock(mutex_);
    currentRetry_ = 0;
    endpoint_ = std::string();
}

void UpdateSession::addStepResult(UpdateSteps step, std::any result) {
    std::lock_guard lock(mutex_);
    stepResults_[step] = std::move(result);
}

std::any UpdateSession::stepResult(UpdateSteps step) const {
    std::lock_guard lock(mutex_);
    const auto found = stepResults_.find(step);
    return found == stepResults_.end() ? std::any() : found->second;
}

UpdateSessionState UpdateSession::state() const {
    std::lock_guard lock(mutex_);
    UpdateSessionState state;
    state.status = status_.load();
    state.currentStep = currentStep_;
    if (currentDetails_) state.currentDetails = *currentDetails_;
    state.queuedEntries = detailsQueue_.size();
    state.updateType = updateType_;
    state.currentRetry = currentRetry_;
    state.maxRetries = settings_.maxRetries;
    state.endpoint = endpoint_;
    state.nextRetryTime = nextRetryTime_;
    state.nextRetryTimestamp = nextRetryTimestamp_;
    state.didFailAllRetries = didFailAllRetries_;
    state.nonVsmIdentifiersFailed = nonVsmIdentifiersFailed_;
    state.linkCertificatesFailed = linkCertificatesFailed_;
    return state;
}

control::chain::UpdateStatusSource chainStatusSource(const UpdateSession& session) {
    return [&session] {
        switch (session.status()) {
            case UpdateStatus::RUNNING:
                return control::chain::UpdateStatus::RUNNING;
            case UpdateStatus::PAUSED:
                return control::chain::UpdateStatus::PAUSED;
            case UpdateStatus::NOT_RUNNING:
                break;
        }
        return control::chain::UpdateStatus::NOT_RUNNING;
    };
}

}  // namespace mervane::certificates::update
