/*
 * Stands in for the steps of an update so that a test can watch their order, feed them results and
 * hold one of them midway. An update gets the set from taskSet(); each step passes through
 * called(), which notes the call under a mutex and then runs the hook the test stored under that
 * step's name. Steps that return a value read it from the public fields after the hook has run.
 * Gate is made for such hooks: the step stops in arriveAndWait() while the test thread uses
 * awaitArrival() and open(). Fill the fields and the script before the update starts, because they
 * are read without the lock.
 */
#pragma once

// A task set whose tasks record their calls (name and run) and do what the test scripts: throw,
// block, or run a hook. Results are the test's fields.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "certificates/update/update_tasks.hpp"

namespace mervane::certificates::update::test {

// Owns the task objects, and each of them keeps a reference back to this object. It must therefore
// outlive each update that uses its task set. The mutex member rules out copying and moving, which
// would leave those references pointing at the old object.
class ScriptedTasks {
public:
    struct Call {
        std::string task;
        UpdateRun run;
        // The thread that ran the task, so a test can tell whether a step ran on its own thread or
        // on another one.
        std::thread::id thread;
    };

    // Results handed out.
    std::vector<Permission> permissions = [] {
        // One permission with nothing but its enrollment id set, which is enough to recognise it
        // when it is handed on.
        Permission p;
        p.enrollmentId = std::string("enrollment-1");
        return std::vector<Permission>{p};
    }();
    // One imported backend whose subject and authority key identifiers are equal, as in a
    // self-issued certificate. The second argument of the result stays empty.
    DownloadBackendsResult backends = [] {
        auto row = std::make_shared<entity::ImportResult>();
        row->subjectKeyIdentifier = std::string("AB-CD");
        row->authorityKeyIdentifier = std::string("AB-CD");
        return DownloadBackendsResult({row}, {});
    }();
    BackendMapping mapping = emptyBackendMapping();
    DownloadedCertificates downloaded;

    // What a task does when called, before giving its result (may throw).
    std::map<std::string, std::function<void(const UpdateRun&)>> script;
    // Link task arguments as received.
    UpdateRootAndBackendsResult linkRoots, linkBackends;

    // Returns a copy made under the lock, so a test can look at the calls while an update on
    // another thread is still adding to them.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Works on the copy from calls(), so the lock is not held while the names are gathered. The
    // names come in the order the calls were recorded.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c.task);
        return out;
    }

    // The entries are matched by position, so this list must keep the order in which UpdateTaskSet
    // takes its tasks.
    UpdateTaskSet taskSet() {
        return {permissionsTask_,  backendsTask_, csrs_,        download_,       enhancedCsrs_,
                downloadEnhanced_, collect_,      timeSecocis_, updateBackends_, links_,
                nonVsm_,           markers_,      rrp_,         preSupply_};
    }

private:
    // Notes the call first and runs the hook second, so a step whose hook throws or blocks is
    // already visible in calls().
    void called(const std::string& task, const UpdateRun& run) {
        {
            // The inner block releases the lock before the hook runs. A hook waiting at a Gate
            // would otherwise block calls() in the test thread, and a hook that asks for calls()
            // itself would deadlock.
            std::lock_guard lock(mutex_);
            calls_.push_back({task, run, std::this_thread::get_id()});
        }
        // A task without an entry simply goes on. An entry holding an empty std::function is
        // skipped too, since calling it would throw std::bad_function_call.
        const auto found = script.find(task);
        if (found != script.end() && found->second) found->second(run);
    }

    // One task with two operations, recorded under two different names so that a test can script
    // and count them separately.
    struct Permissions : DownloadPermissionsTask {
        ScriptedTasks& t;
        explicit Permissions(ScriptedTasks& t) : t(t) {}
        std::vector<Permission> savePermissionsToDB(const UpdateRun& run) override {
            t.called("savePermissions", run);
            // Read after the hook has returned, so a hook can still change what this call hands
            // out.
            return t.permissions;
        }
        void deleteRevokedPermissionsFromDB(const UpdateRun& run, const std::vector<Permission>&) override {
            t.called("deleteRevokedPermissions", run);
        }
    };
    struct Backends : DownloadBackendsTask {
        ScriptedTasks& t;
        explicit Backends(ScriptedTasks& t) : t(t) {}
        DownloadBackendsResult execute(const UpdateRun& run, bool, const std::vector<Permission>&) override {
            t.called("downloadBackends", run);
            return t.backends;
        }
    };
    struct Csrs : CreateCSRsUnderBackendTask {
        ScriptedTasks& t;
        explicit Csrs(ScriptedTasks& t) : t(t) {}
        PkiRequests execute(const UpdateRun& run, const std::vector<std::shared_ptr<entity::ImportResult>>&,
                            std::vector<Permission>&) override {
            t.called("createCSRs", run);
            // One blank request rather than an empty list, so the step that receives the requests
            // has something to work on.
            return {std::make_shared<PKICertificateRequest>()};
        }
    };
    struct Download : DownloadCertificatesUnderBackendTask {
        ScriptedTasks& t;
        explicit Download(ScriptedTasks& t) : t(t) {}
        DownloadedCertificates execute(const UpdateRun& run, const PkiRequests&) override {
            t.called("downloadCertificates", run);
            return t.downloaded;
        }
    };
    struct EnhancedCsrs : CreateEnhancedCSRsTask {
        ScriptedTasks& t;
        explicit EnhancedCsrs(ScriptedTasks& t) : t(t) {}
        PkiEnhancedRequests execute(const UpdateRun& run,
                                    const std::vector<std::shared_ptr<entity::ImportResult>>&,
                                    std::vector<Permission>&) override {
            t.called("createEnhancedCSRs", run);
            return {};
        }
    };
    struct DownloadEnhanced : DownloadEnhancedCertificatesTask {
        ScriptedTasks& t;
        explicit DownloadEnhanced(ScriptedTasks& t) : t(t) {}
        void execute(const UpdateRun& run, const PkiEnhancedRequests&) override {
            t.called("downloadEnhanced", run);
        }
    };
    struct Collect : CollectTimeAndSecocisCSRsTask {
        ScriptedTasks& t;
        explicit Collect(ScriptedTasks& t) : t(t) {}
        HolderRequests execute(const UpdateRun& run,
                               const std::vector<std::shared_ptr<entity::ImportResult>>&) override {
            t.called("collectTimeAndSecocis", run);
            return {};
        }
    };
    struct TimeSecocis : DownloadTimeAndSecocisTask {
        ScriptedTasks& t;
        explicit TimeSecocis(ScriptedTasks& t) : t(t) {}
        void execute(const UpdateRun& run, const PkiRequests&, const PkiEnhancedRequests&) override {
            t.called("downloadTimeAndSecocis", run);
        }
    };
    struct UpdateBackends : UpdateBackendsTask {
        ScriptedTasks& t;
        explicit UpdateBackends(ScriptedTasks& t) : t(t) {}
        BackendMapping execute(const UpdateRun& run, const std::vector<BackendIdentifier>&) override {
            t.called("updateBackends", run);
            return t.mapping;
        }
    };
    struct Links : DownloadLinkCertificatesTask {
        ScriptedTasks& t;
        explicit Links(ScriptedTasks& t) : t(t) {}
        void execute(const UpdateRun& run, const UpdateRootAndBackendsResult& roots,
                     const UpdateRootAndBackendsResult& backends) override {
            // The arguments are stored before the hook runs, so the hook can inspect them and they
            // remain even when it throws. They are written without the lock; read them from a hook
            // or after the update has ended.
            t.linkRoots = roots;
            t.linkBackends = backends;
            t.called("downloadLinks", run);
        }
    };
    struct NonVsm : DownloadNonVsmECUCertificateTask {
        ScriptedTasks& t;
        explicit NonVsm(ScriptedTasks& t) : t(t) {}
        void execute(const UpdateRun& run, const UpdateRootAndBackendsResult&) override {
            t.called("downloadNonVsm", run);
        }
    };
    struct Markers : UpdateEcuLinkMarkersTask {
        ScriptedTasks& t;
        explicit Markers(ScriptedTasks& t) : t(t) {}
        void execute(const UpdateRun& run, const BackendMapping&, const DownloadBackendsResult&) override {
            t.called("ecuLinkMarkers", run);
        }
    };
    struct Rrp : DownloadETMRRPTask {
        ScriptedTasks& t;
        explicit Rrp(ScriptedTasks& t) : t(t) {}
        void downloadListWithDetails(const UpdateRun& run, const std::vector<Permission>&,
                                     const DownloadedCertificates&) override {
            t.called("downloadRRPs", run);
        }
    };
    struct PreSupply : UpdatePreSupplyConfigurationsTask {
        ScriptedTasks& t;
        explicit PreSupply(ScriptedTasks& t) : t(t) {}
        void updatePreSupplyVINsStatus(const UpdateRun& run) override { t.called("preSupply", run); }
    };

    // Mutable so that the const calls() can lock it. It guards calls_ and nothing else.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    // The tasks receive *this while the object is still being built. That works because their
    // constructors merely store the reference.
    Permissions permissionsTask_{*this};
    Backends backendsTask_{*this};
    Csrs csrs_{*this};
    Download download_{*this};
    EnhancedCsrs enhancedCsrs_{*this};
    DownloadEnhanced downloadEnhanced_{*this};
    Collect collect_{*this};
    TimeSecocis timeSecocis_{*this};
    UpdateBackends updateBackends_{*this};
    Links links_{*this};
    NonVsm nonVsm_{*this};
    Markers markers_{*this};
    Rrp rrp_{*this};
    PreSupply preSupply_{*this};
};

// A gate a task waits at until the test opens it.
class Gate {
public:
    // Announces the arrival and blocks until open(). Both flags stay true once set, so a gate
    // serves one stop: when it is already open, a later arrival passes straight through.
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        // Both sides wait on the same condition variable, hence notify_all and a predicate for
        // each wait. The predicate also covers spurious wake-ups and a signal sent before the wait
        // began.
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Returns at once if the task has already arrived, so it does not matter which thread gets
    // here first.
    void awaitArrival() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

}  // namespace mervane::certificates::update::test
