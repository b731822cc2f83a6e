#pragma once

// The composition root: every feature built once over the frame's settings, logger and
// router, and the start-up engine that brings them into service.
//
//   Application application(configurator, backend, clock, options);
//   MervaneComponents components(application, secrets);  // database, providers, features, routes
//   application.setStartupHook([&] { components.start(); });
//   application.run();

#include <filesystem>
#include <memory>

#include "certificates/entity/entity_environment.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/operation_synchronizer_lock.hpp"
#include "common/control/scheduler.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"
#include "system/application.hpp"
#include "system/recovery_database.hpp"
#include "system/recovery_start_log.hpp"
#include "system/startup_engine.hpp"
#include "system/system_resource.hpp"

namespace mervane::common::control {
class EventBus;
class OutboundTls;
class ThreadPool;
}  // namespace mervane::common::control
namespace mervane::common::boundary {
class WebsocketController;
}
namespace mervane::db {
class Database;
class TransactionManager;
}  // namespace mervane::db
namespace mervane::logs {
class LogComponents;
}
namespace mervane::users {
class UsersComponents;
}
namespace mervane::certificates::control::importing {
class CertificatesComponents;
}
namespace mervane::certificates::integration {
class PkiComponents;
}
namespace mervane::certificates::replacement {
class ReplacementComponents;
}

namespace mervane::certificates::update {
class UpdateSession;
}
namespace mervane::certificates::update::task {
class UpdateComponents;
class MervanePreSupplyVinService;
}  // namespace mervane::certificates::update::task
namespace mervane::certificates::control::cronjob {
class MervaneCertificatesCleanUp;
class CertificatesCronJobs;
}  // namespace mervane::certificates::control::cronjob
namespace mervane::certificates::service {
struct StoreComponents;
class SecocisCertificateManifestService;
class CouplingKeys;
class PkiBackend;
class UpdateTasksOnDemand;
}  // namespace mervane::certificates::service
namespace mervane::certificates::boundary {
class MervaneCertificatesResourceV3;
class MervaneCertificatesResourceV4;
class MervaneCertificatesResourceV1V2;
class AbstractMervaneCertificatesResource;
class MervaneCertificatesResource;
}  // namespace mervane::certificates::boundary
namespace mervane::certificates::repository {
class ManifestDataRepository;
}
namespace mervane::certificates::control::tools {
struct CertificateToolsProvider;
class CertificateSignRequestEngine;
class CsrSession;
class MervaneSignCodingDataEngine;
}  // namespace mervane::certificates::control::tools

namespace mervane::configuration {
struct SettingsComponents;
class MervaneGeneralPropertiesManager;
}  // namespace mervane::configuration

namespace mervane::system {

class SystemCouplingRepository;
class SystemCouplingManager;
class MervaneSystemRecovery;
class BackupTimer;
class FullMervaneConfigurationChecker;
class MervaneSystemResources;
class SecretHolder;

struct ComponentsOptions {
    // The process got through the start before the frame (the entry point); until then the
    // session refuses a current user and the log store counts as closed.
    bool launched = false;
    // The override file; empty: the default place.
    std::filesystem::path generalPropertiesFile;
    // How the delayed exit ends the process (tests replace it).
    MervaneStartupEngine::ExitProcess exitProcess;
    std::chrono::milliseconds exitDelay{2000};
    // The fixed delay between two checks of the idle logout (tests shorten it).
    std::chrono::milliseconds idleCheckPeriod{10000};
};

class MervaneComponents {
public:
    // `secrets` is the composition's runtime secret holder (the start-up sequence fills it anew).
    MervaneComponents(Application& application, SecretHolder& secrets, ComponentsOptions options = {});
    ~MervaneComponents();
    MervaneComponents(const MervaneComponents&) = delete;
    MervaneComponents& operator=(const MervaneComponents&) = delete;

    // The start-up sequence, then the job scheduler; rethrows a failed step.
    void start();

    MervaneStartupEngine& startupEngine() { return *engine_; }
    db::TransactionManager& transactions() { return *transactions_; }
    users::UsersComponents& users() { return *users_; }
    configuration::SettingsComponents& settings() { return *settings_; }
    // The trust of this composition's outgoing HTTPS connections.
    common::control::OutboundTls& outboundTls() { return *outboundTls_; }
    logs::LogComponents& logs() { return *logs_; }
    SystemCouplingManager& coupling() { return *couplingManager_; }
    // The coupling store itself, as the manager and the backups use it.
    SystemCouplingRepository& couplingStore() { return *couplingRepository_; }
    certificates::control::importing::CertificatesComponents& certificates() { return *certificates_; }
    certificates::control::cronjob::CertificatesCronJobs& cronJobs() { return *cronJobs_; }
    // The PKI backend client (made at its first use) and the HTTP client it shares.
    certificates::integration::PkiComponents& pki() { return *pki_; }
    // Certificate, chain and ETM root replacement packages.
    certificates::replacement::ReplacementComponents& replacement() { return *replacement_; }
    // The pool for asynchronous work of this composition.
    common::control::ThreadPool& asyncPool() { return *asyncPool_; }
    // The engines the certificate-update tasks are built with.
    certificates::control::tools::CertificateToolsProvider& certificateTools() { return *certificateTools_; }
    // The use cases of the certificate store that the REST resources call.
    certificates::service::StoreComponents& storeServices() { return *storeServices_; }
    certificates::boundary::MervaneCertificatesResourceV3& certificatesResourceV3() {
        return *certificatesV3_;
    }
    // The lock that lets one REST deletion of all certificates or of listed pairs run at a time.
    common::control::OperationSynchronizer& deletionLock() { return deletions_; }
    // The SecOC-IS manifest data of the version-4 manifest requests.
    certificates::service::SecocisCertificateManifestService& manifestService() { return *manifestService_; }
    // The in-process event bus, and the push channel to the browser over it.
    common::control::EventBus& eventBus() { return *eventBus_; }
    common::boundary::WebsocketController& websocket() { return *websocket_; }
    // The alert ids pending for the browser interface.
    AlertMessage& alerts() { return alerts_; }
    const certificates::entity::EntityEnvironment& modelEnvironment() const { return modelEnvironment_; }
    common::control::Clock& clock() { return clock_; }

private:
    Application& application_;
    SecretHolder& secrets_;
    // The composition's one clock (the application's), handed to everything that reads the time.
    common::control::Clock& clock_;
    StartupFileLogger startupLog_;
    SettingReader read_;
    AlertMessage alerts_;
    common::control::OperationSynchronizer deletions_;
    // What the certificate model reads of this composition: its clock, settings, alerts and log.
    certificates::entity::EntityEnvironment modelEnvironment_;
    // The one ZK-number test of this composition; the store service installs its pattern.
    provider::pkcs12::ZkNoValidator zkNumbers_;
    std::unique_ptr<common::control::OutboundTls> outboundTls_;
    std::shared_ptr<db::Database> database_;
    std::unique_ptr<db::TransactionManager> transactions_;
    std::unique_ptr<common::control::EventBus> eventBus_;
    std::unique_ptr<common::control::IntervalScheduler> scheduler_;
    std::unique_ptr<common::control::ThreadPool> asyncPool_;
    std::unique_ptr<common::boundary::WebsocketController> websocket_;
    std::unique_ptr<logs::LogComponents> logs_;
    std::unique_ptr<SystemCouplingRepository> couplingRepository_;
    std::unique_ptr<SystemCouplingManager> couplingManager_;
    std::unique_ptr<MervaneSystemRecovery> recovery_;
    std::unique_ptr<BackupTimer> backupTimer_;
    std::unique_ptr<certificates::update::UpdateSession> updateSession_;
    std::unique_ptr<users::UsersComponents> users_;
    std::unique_ptr<certificates::control::importing::CertificatesComponents> certificates_;
    std::unique_ptr<certificates::control::tools::CsrSession> csrSession_;
    std::unique_ptr<certificates::control::tools::CertificateSignRequestEngine> csrEngine_;
    std::unique_ptr<certificates::control::tools::MervaneSignCodingDataEngine> signingEngine_;
    std::unique_ptr<certificates::control::tools::CertificateToolsProvider> certificateTools_;
    std::unique_ptr<configuration::SettingsComponents> settings_;
    std::unique_ptr<configuration::MervaneGeneralPropertiesManager> generalProperties_;
    std::unique_ptr<FullMervaneConfigurationChecker> checker_;
    std::unique_ptr<MervaneSystemResources> systemResources_;
    std::unique_ptr<certificates::integration::PkiComponents> pki_;
    std::unique_ptr<certificates::update::task::UpdateComponents> update_;
    // The pre-supply VINs of /configurations/presupply.
    std::unique_ptr<certificates::update::task::MervanePreSupplyVinService> preSupplyVins_;
    std::unique_ptr<certificates::replacement::ReplacementComponents> replacement_;
    // The store's use cases and what they reach above their feature or on demand.
    std::unique_ptr<certificates::service::CouplingKeys> couplingKeys_;
    std::unique_ptr<certificates::service::PkiBackend> storePki_;
    std::unique_ptr<certificates::service::UpdateTasksOnDemand> updateTasksOnDemand_;
    std::unique_ptr<certificates::service::StoreComponents> storeServices_;
    // Built before the resources that call it, so it outlives them.
    std::unique_ptr<certificates::repository::ManifestDataRepository> manifestData_;
    std::unique_ptr<certificates::service::SecocisCertificateManifestService> manifestService_;
    // The certificate REST resources: /v3 and the unversioned paths that forward to it.
    std::unique_ptr<certificates::boundary::MervaneCertificatesResourceV3> certificatesV3_;
    std::unique_ptr<certificates::boundary::AbstractMervaneCertificatesResource> certificatesForwarders_;
    // /v1 and /v2: the plain answers of the same operations.
    std::unique_ptr<certificates::boundary::MervaneCertificatesResourceV1V2> certificatesV1_, certificatesV2_;
    std::unique_ptr<certificates::boundary::MervaneCertificatesResource> certificatesBrowser_;
    // /v4, over the store's and the manifest services above (so it goes first).
    std::unique_ptr<certificates::boundary::MervaneCertificatesResourceV4> certificatesV4_;
    // The clean-up of expired certificates and its job (which the scheduler above outlives).
    std::unique_ptr<certificates::control::cronjob::MervaneCertificatesCleanUp> cleanUp_;
    std::unique_ptr<certificates::control::cronjob::CertificatesCronJobs> cronJobs_;
    // The default user was made by this start: its store is new, nothing to clean up.
    bool defaultUserCreated_ = false;
    common::control::EventBus::Subscription invalidState_;
    std::unique_ptr<MervaneStartupEngine> engine_;
};

}  // namespace mervane::system
