#pragma once

// The one record of the certificate update in a composition: whether an update runs, its
// progress entries (a queue the browser drains through the metrics), the retry budget that the
// PKI client spends, the failure flags it sets and the signing requests still waiting for their
// certificates. Every change the browser must see is pushed at once through the WebSocket
// controller ("/topic/certsUpdateStarted", "/topic/newCertsUpdateStep", "/topic/certsUpdateRetry",
// "/topic/certsUpdateStopped").
//
//   UpdateRun run{UpdateType::FULL, session.run("Update session is running")};
//   if (session.isRunning(run)) session.updateStep(run, UpdateSteps::CREATE_CSRS, "updateCreateCSRs");
//   session.setNotRunning(run);
//
// Runs and generations: each run() starts a new generation. A task tests isRunning(run), which
// holds only while the update runs *and* is still the one it belongs to, so a cancelled run that
// is still busy with a backend request cannot carry on once a later run has opened; the forms
// taking an UpdateRun do nothing for such a stale run. The forms without one act on whatever
// runs (the PKI client's counting, the user's cancel).
//
// Locking: the status is an atomic that anyone reads without a lock; everything else is under
// the session's mutex. Records and pushes are written after the mutex is released, so a push
// that waits for the current user's details never holds up the update. PAUSED is never set.

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "certificates/control/chain/chain_services.hpp"
#include "certificates/integration/pki_update_session.hpp"
#include "certificates/update/update_records.hpp"
#include "common/control/clock.hpp"

namespace mervane::common::boundary {
class WebsocketController;
}
namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::update {

// One opened update: its kind and the generation run() gave it.
struct UpdateRun {
    UpdateType type = UpdateType::FULL;
    std::uint64_t generation = 0;
};

struct UpdateSessionSettings {
    // pki.update.max.retries
    int maxRetries = 5;
    // pki.update.time.interval: milliseconds as text, parsed at every retry (a value that is no
    // 32-bit decimal number fails that retry).
    std::string retryInterval = "10000";
};

struct UpdateSessionPeers {
    // Receiver of the four update pushes; none sends nothing.
    common::boundary::WebsocketController* push = nullptr;
    // Marks the database for the next scheduled backup.
    std::function<void()> scheduleBackup;
};

// What the metrics read of the session, taken at one moment.
struct UpdateSessionState {
    UpdateStatus status = UpdateStatus::NOT_RUNNING;
    UpdateSteps currentStep = UpdateSteps::NONE;
    std::optional<UpdateDetails> currentDetails;
    // Progress entries the metrics have not taken yet.
    std::size_t queuedEntries = 0;
    std::optional<UpdateType> updateType;
    int currentRetry = 0;
    int maxRetries = 0;
    std::optional<std::string> endpoint;
    std::int32_t nextRetryTime = 0;
    std::int64_t nextRetryTimestamp = 0;
    bool didFailAllRetries = false;
    bool nonVsmIdentifiersFailed = false;
    bool linkCertificatesFailed = false;
};

class UpdateSession : public integration::PkiUpdateSession {
public:
    static constexpr const char* RUNNING_MESSAGE = "Update session is running";
    static constexpr const char* ENDED_MESSAGE = "Update session is ended";
    static constexpr const char* NOT_RUNNING_CANCEL_MESSAGE =
        "Update session cannot be cancelled since is not running";

    // The next retry's moment is taken on `clock`.
    UpdateSession(common::control::Logger& logger, const common::control::MetadataManager& messages,
                  const common::control::Clock& clock, UpdateSessionSettings settings,
                  UpdateSessionPeers peers = {});
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // ---- opening and ending
    // Opens an update and returns its generation: resets the per-update state, RUNNING, INFO
    // 000279 with the message, the start push. While one runs: WARNING 000282 and
    // StoreModificationNotAllowed "updateOperationNotAllowed", nothing changed.
    std::uint64_t run(const std::string& logMessage);
    // Ends the running update (NOT_RUNNING, step NONE, pending requests and step results
    // dropped, INFO 000279, backup mark); then, whenever the status is not RUNNING, the stop
    // push, also when nothing ran.
    void setNotRunning();
    // The same for one run; nothing at all, no push either, when a later run has opened.
    void setNotRunning(const UpdateRun& run);
    // NOT_RUNNING without ending the update (no record, no step reset, no backup mark, no push);
    // the invalid-token paths of the sequence take it. Nothing for a stale run.
    void setStatusNotRunning(const UpdateRun& run);
    // The user's cancel: UpdateNotRunningException when nothing runs; else setNotRunning and
    // INFO 000376 "Update was canceled". The running thread stops at its next test.
    void cancel();

    // ---- tests of the tasks
    bool isRunning() const { return status() == UpdateStatus::RUNNING; }
    // RUNNING and `run` is the update that runs.
    bool isRunning(const UpdateRun& run) const;

    // ---- progress
    // A new entry (current details, queued), then the step push with `type`.
    void updateStep(UpdateSteps step, std::string message, UpdateType type, bool error = false);
    // The same for one run; nothing for a stale run.
    void updateStep(const UpdateRun& run, UpdateSteps step, std::string message, bool error = false);
    // The next entry for the metrics: the oldest is removed, except while a retry is pending
    // (currentRetry >= 1), at most one entry is queued and the status is not NOT_RUNNING, when it
    // is shown again. None when the queue is empty.
    std::optional<UpdateDetails> getCurrentDetails();

    // ---- the PKI client's side (integration::PkiUpdateSession)
    UpdateStatus status() const override { return status_.load(); }
    int currentRetry() const override;
    int maxRetries() const override { return settings_.maxRetries; }
    // One more retry of `endpoint`; the current entry is queued once more; the retry push
    // carries the moment computed at the previous retry.
    int retry(const std::string& endpoint) override;
    std::chrono::seconds setNextRetryTimeInterval() override;
    void setDidFailAllRetries(bool failed) override;
    void setNonVsmIdentifiersFailed(bool failed) override;
    void setLinkCertificatesFailed(bool failed) override;
    std::vector<std::shared_ptr<integration::PKICertificateRequest>> pendingRequests() const override;
    void removePendingRequests(
        const std::vector<std::shared_ptr<integration::PKICertificateRequest>>& requests) override;

    // The signing-request steps append the requests they created.
    void addPendingRequests(const std::vector<std::shared_ptr<integration::PKICertificateRequest>>& requests);
    // Delay in whole seconds for the current retry: interval x (n < 2 ? 1 : 2^(n-1)) / 1000 in
    // 32-bit arithmetic, the product capped at the 32-bit range instead of wrapping.
    // MervaneConfigurationException when the interval is no 32-bit decimal number.
    std::int32_t computeNextRetryTime() const;
    static std::int32_t computeRetryDelay(std::int32_t intervalMillis, int retry);
    // Counter 0 and endpoint "": the requests of a step have been answered.
    void resetRetries();

    // ---- results a step leaves for later ones (dropped when the update ends)
    void addStepResult(UpdateSteps step, std::any result);
    // Empty when the step left none.
    std::any stepResult(UpdateSteps step) const;

    bool didFailAllRetries() const;
    bool nonVsmIdentifiersFailed() const;
    bool linkCertificatesFailed() const;
    UpdateSessionState state() const;

private:
    // Under the mutex, from run() only.
    void resetLocked();
    struct Ended {
        bool ended = false;
        std::optional<UpdateDetails> details;
        std::optional<UpdateType> type;
        bool didFailAllRetries = false;
    };
    Ended endLocked();
    void afterEnd(const Ended& ended);
    void pushStep(const UpdateDetails& details, UpdateType type);
    template <class Send>
    void push(Send&& send);

    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    const common::control::Clock& clock_;
    const UpdateSessionSettings settings_;
    UpdateSessionPeers peers_;

    std::atomic<UpdateStatus> status_{UpdateStatus::NOT_RUNNING};
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    UpdateSteps currentStep_ = UpdateSteps::NONE;
    std::shared_ptr<const UpdateDetails> currentDetails_;
    std::deque<std::shared_ptr<const UpdateDetails>> detailsQueue_;
    std::optional<UpdateType> updateType_;
    int currentRetry_ = 0;
    std::optional<std::string> endpoint_;
    std::int32_t nextRetryTime_ = 0;
    std::int64_t nextRetryTimestamp_ = 0;
    bool didFailAllRetries_ = false;
    bool nonVsmIdentifiersFailed_ = false;
    bool linkCertificatesFailed_ = false;
    // The requests in the order they were added, and where each one is: every answer takes its
    // own request out, and searching the whole list for each made N downloads cost N² steps.
    std::list<std::shared_ptr<integration::PKICertificateRequest>> pendingRequests_;
    std::unordered_multimap<const integration::PKICertificateRequest*,
                            std::list<std::shared_ptr<integration::PKICertificateRequest>>::iterator>
        pendingPlaces_;
    std::map<UpdateSteps, std::any> stepResults_;
};

// The session's status as the chain of trust and the import read it.
control::chain::UpdateStatusSource chainStatusSource(const UpdateSession& session);

}  // namespace mervane::certificates::update
