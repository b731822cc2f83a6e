#pragma once

// The update session as the PKI client sees it, for tests: a status the test sets, the retry
// count and the back-off delays counted as the update's session counts them (interval ms times
// 2^(n-1) from the second retry, whole seconds), the failure flags and the pending requests.

#include <algorithm>
#include <mutex>

#include "certificates/integration/pki_update_session.hpp"
#include "certificates/integration/retry_pause.hpp"

namespace mervane::certificates::integration::test {

class FakeUpdateSession : public PkiUpdateSession {
public:
    UpdateStatus status() const override { return status_; }
    int currentRetry() const override { return currentRetry_; }
    int maxRetries() const override { return maxRetries_; }
    int retry(const std::string& endpoint) override {
        endpoints.push_back(endpoint);
        return ++currentRetry_;
    }
    std::chrono::seconds setNextRetryTimeInterval() override {
        const int factor = currentRetry_ < 2 ? 1 : 1 << (currentRetry_ - 1);
        return std::chrono::seconds(intervalMillis * factor / 1000);
    }
    void setDidFailAllRetries(bool failed) override { didFailAllRetries = failed; }
    void setNonVsmIdentifiersFailed(bool failed) override { nonVsmIdentifiersFailed = failed; }
    void setLinkCertificatesFailed(bool failed) override { linkCertificatesFailed = failed; }
    std::vector<std::shared_ptr<PKICertificateRequest>> pendingRequests() const override {
        std::lock_guard lock(mutex_);
        return pending;
    }
    void removePendingRequests(const std::vector<std::shared_ptr<PKICertificateRequest>>& requests) override {
        std::lock_guard lock(mutex_);
        std::erase_if(pending, [&](const auto& p) {
            return std::find(requests.begin(), requests.end(), p) != requests.end();
        });
    }

    void run(int maxRetries = 5, int currentRetry = 0) {
        status_ = UpdateStatus::RUNNING;
        maxRetries_ = maxRetries;
        currentRetry_ = currentRetry;
    }
    void stop() { status_ = UpdateStatus::NOT_RUNNING; }

    int intervalMillis = 10000;
    bool didFailAllRetries = false;
    bool nonVsmIdentifiersFailed = false;
    bool linkCertificatesFailed = false;
    std::vector<std::string> endpoints;
    std::vector<std::shared_ptr<PKICertificateRequest>> pending;

private:
    UpdateStatus status_ = UpdateStatus::NOT_RUNNING;
    int currentRetry_ = 0;
    int maxRetries_ = 5;
    mutable std::mutex mutex_;
};

// Records the delays instead of waiting them.
class RecordingPause : public RetryPause {
public:
    void sleep(std::chrono::milliseconds delay) override {
        delays.push_back(delay);
        if (interruptNext) throw RetryInterrupted();
    }
    std::vector<std::chrono::milliseconds> delays;
    bool interruptNext = false;
};

}  // namespace mervane::certificates::integration::test
