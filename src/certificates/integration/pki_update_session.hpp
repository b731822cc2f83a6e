#pragma once

// What the PKI backend client needs of the certificate update's session: whether an update
// runs, the one retry budget of the update that all its backend requests share, the failure
// flags the client sets, and the signing requests still waiting for their certificates. The
// update feature's session implements it; the client never opens or ends an update.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "certificates/integration/pki_records.hpp"

namespace mervane::certificates::integration {

enum class UpdateStatus { RUNNING, NOT_RUNNING, PAUSED };

class PkiUpdateSession {
public:
    virtual ~PkiUpdateSession() = default;

    virtual UpdateStatus status() const = 0;

    virtual int currentRetry() const = 0;
    // The setting pki.update.max.retries.
    virtual int maxRetries() const = 0;
    // Counts one more retry of the request to `endpoint`, announces it and returns the new count.
    virtual int retry(const std::string& endpoint) = 0;
    // Computes the delay of the retry just counted (and when it will be made) and returns it.
    virtual std::chrono::seconds setNextRetryTimeInterval() = 0;

    virtual void setDidFailAllRetries(bool failed) = 0;
    virtual void setNonVsmIdentifiersFailed(bool failed) = 0;
    virtual void setLinkCertificatesFailed(bool failed) = 0;

    // The signing requests of the running update not yet answered, in the order they were added.
    // The update thread adds and removes them while REST workers remove answered ones, so both
    // operations must be safe to call from several threads at once; this returns a copy.
    virtual std::vector<std::shared_ptr<PKICertificateRequest>> pendingRequests() const = 0;
    // Removes these very objects (compared by identity, not by content); others stay.
    virtual void removePendingRequests(
        const std::vector<std::shared_ptr<PKICertificateRequest>>& requests) = 0;
};

// The session of a composition that runs no certificate update: nothing ever runs, so the
// client's checking forms send nothing and an unreachable backend is never retried.
class NoUpdateSession : public PkiUpdateSession {
public:
    UpdateStatus status() const override { return UpdateStatus::NOT_RUNNING; }
    int currentRetry() const override { return 0; }
    int maxRetries() const override { return 0; }
    int retry(const std::string&) override { return 0; }
    std::chrono::seconds setNextRetryTimeInterval() override { return std::chrono::seconds(0); }
    void setDidFailAllRetries(bool) override {}
    void setNonVsmIdentifiersFailed(bool) override {}
    void setLinkCertificatesFailed(bool) override {}
    std::vector<std::shared_ptr<PKICertificateRequest>> pendingRequests() const override { return {}; }
    void removePendingRequests(const std::vector<std::shared_ptr<PKICertificateRequest>>&) override {}
};

}  // namespace mervane::certificates::integration
