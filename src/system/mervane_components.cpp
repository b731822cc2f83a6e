/*
 * Builds the server's object graph in one constructor, in order of dependency, and runs its start
 * and its stop. Services built earlier are passed on by reference or captured as raw pointers; a
 * service built later is reached through a lambda over `this` that looks at the member when it is
 * called. The constructor opens and migrates the database, wires users, certificates, logs,
 * settings, PKI client and REST routes, and last packs the start-up actions into a StartupSteps
 * value. start() lets the engine run those steps and then makes the backup timer. The stop hook
 * given to the application and the destructor both halt retries, timers and the pool, because
 * their threads work on the objects held here.
 */
#include "system/mervane_components.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "certificates/boundary/mervane_certificates_resource.hpp"
#include "certificates/boundary/mervane_certificates_resource_v1_v2.hpp"
#include "certificates/boundary/mervane_certificates_resource_v3.hpp"
#include "certificates/boundary/mervane_certificates_resource_v4.hpp"
#include "certificates/control/cronjob/certificates_clean_up.hpp"
#include "certificates/control/cronjob/certificates_cron_jobs.hpp"
#include "certificates/control/csv/certificate_to_csv_exporter.hpp"
#include "certificates/control/importing/certificates_components.hpp"
#include "certificates/control/tools/certificate_sign_request_engine.hpp"
#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/control/tools/sign_coding_data_engine.hpp"
#include "certificates/entity/entity_environment.hpp"
#include "certificates/integration/dravik/mervane_dravik_pki_esi.hpp"
#include "certificates/integration/pki_components.hpp"
#include "certificates/replacement/replacement_components.hpp"
#include "certificates/repository/filter.hpp"
#include "certificates/service/secocis_certificate_manifest_service.hpp"
#include "certificates/service/store_components.hpp"
#include "certificates/service/store_service_tasks.hpp"
#include "certificates/update/task/pre_supply_vin_service.hpp"
#include "certificates/update/task/update_components.hpp"
#include "certificates/update/update_session.hpp"
#include "common/boundary/websocket_controller.hpp"
#include "common/control/ascii.hpp"
#include "common/control/event_bus.hpp"
#include "common/control/host_name.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/metadata_manager.hpp"
#include "common/control/thread_pool.hpp"
#include "common/control/tls_trust.hpp"
#include "configuration/frame_log.hpp"
#include "configuration/general_properties_manager.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "configuration/proxy_selector.hpp"
#include "configuration/settings_components.hpp"
#include "db/migration.hpp"
#include "db/transaction.hpp"
#include "logs/audit_logging.hpp"
#include "logs/log_components.hpp"
#include "logs/mervane_logger.hpp"
#include "system/backup_archive.hpp"
#include "system/backup_recovery.hpp"
#include "system/backup_timer.hpp"
#include "system/configuration_checker.hpp"
#include "system/coupling_keys.hpp"
#include "system/coupling_store.hpp"
#include "system/coupling_store_check.hpp"
#include "system/entry_point.hpp"
#include "system/runtime_secret.hpp"
#include "system/system_error_answers.hpp"
#include "system/system_resource.hpp"
#include "users/users_components.hpp"

namespace mervane::system {

namespace {

// The name under which start() writes its closing line to the frame log.
constexpr std::string_view CLASS_NAME = "MervaneComponents";

// "system_data_backup_time" counts hours ("3h" or "3"); the configuration check has refused
// anything else before the timer is made.
std::chrono::milliseconds backupInterval(const SettingReader& read) {
    // Each 'h' is erased wherever it stands, then the rest must be plain digits: "3h" and "3" both
    // give 3 hours, "12h" gives 12. An empty text, a sign or another letter leaves the preset 3
    // hours.
    std::string text = read("system_data_backup_time");
    text.erase(std::remove(text.begin(), text.end(), 'h'), text.end());
    long hours = 3;
    // At most six digits pass, so std::stol cannot go out of range and the largest value, 999999
    // hours, is about 3.6e12 milliseconds, which still fits the return type. Seven digits or more
    // fall back to 3 hours.
    if (!text.empty() &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }) &&
        text.size() < 7) {
        // A setting of "0" becomes one hour, so the timer does not get an interval of zero.
        hours = std::max(1L, std::stol(text));
    }
    // The conversion from hours to milliseconds is implicit and exact: 3 hours leave here as
    // 10,800,000 ms.
    return std::chrono::hours(hours);
}

// The store service's view of the coupling store.
class CouplingStoreKeys final : public certificates::service::CouplingKeys {
public:
    // Keeps a reference and reads nothing yet. The adapter is made while the coupling store is
    // still unconnected; each getter asks the manager at the moment of the call, so the getters
    // depend on the connectCouplingStore step having run. The manager must outlive the adapter.
    explicit CouplingStoreKeys(SystemCouplingManager& manager) : manager_(manager) {}
    common::control::Secret getPrivateKey() const override {
        // Both private key getters wrap what the manager returns in a Secret, whereas the public
        // key further down travels as an ordinary string.
        return common::control::Secret(manager_.getPrivateKey());
    }
    std::shared_ptr<const crypto::ec::SigningKey> getSigningKey() const override {
        return manager_.getSigningKey();
    }
    common::control::Secret getX25519PrivateKey() const override {
        return common::control::Secret(manager_.getX25519PrivateKey());
    }
    std::string getX25519PublicKey() const override { return manager_.getX25519PublicKey(); }

private:
    SystemCouplingManager& manager_;
};

// The store service's view of the PKI client chosen at its first use.
class ProvidedPkiBackend final : public certificates::service::PkiBackend {
public:
    // Holds the PKI components, not a client: each method calls provide() for itself, so building
    // this adapter does not choose a client. The components must outlive it.
    explicit ProvidedPkiBackend(certificates::integration::PkiComponents& pki) : pki_(pki) {}
    std::vector<certificates::integration::BackendIdentifier> getBackendIdentifiers() override {
        return pki_.provider.provide().getBackendIdentifiersInternal(false, std::nullopt);
    }
    std::vector<std::string> getCertificatesChain(
        const std::vector<certificates::integration::BackendIdentifier>& identifiers) override {
        return pki_.provider.provide().getCertificatesChain(identifiers);
    }
    std::string fetchManifestSignature(const std::string& manifestHash) override {
        // The two manifest downloads pass on just the body of the CDN's answer; the store service
        // does not see the rest of it.
        return pki_.provider.provide().fetchSignatureFromCDN(manifestHash).body;
    }
    std::string fetchManifestCertificate(const std::string& manifestHash) override {
        return pki_.provider.provide().fetchCertificateFromCDN(manifestHash).body;
    }
    certificates::entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string& packageId,
        const certificates::integration::PkiRRPDetailsHolderRequest& holder) override {
        return pki_.provider.provide().downloadRRPDetails(packageId, holder);
    }

private:
    certificates::integration::PkiComponents& pki_;
};

}  // namespace

// Needs an application and a secret holder that outlive this object, with the runtime secret
// already available through the configurator, since the database is opened here. An exception from
// any part, for example the database, the dravik settings or the upload limit, leaves the
// constructor and ends the start in program::main. The order of the blocks matters: a member used
// directly must have been built further up.
MervaneComponents::MervaneComponents(Application& application, SecretHolder& secrets,
                                     ComponentsOptions options)
    : application_(application),
      secrets_(secrets),
      clock_(application.clock()),
      startupLog_(application.logger().backend()),
      modelEnvironment_(clock_),
      outboundTls_(std::make_unique<common::control::OutboundTls>()) {
    // Many lambdas below capture these names by reference and run long after the constructor has
    // returned. That works because such a capture binds to the application's own objects, not to
    // the local names, so the lambdas stay valid as long as the application does.
    auto& configurator = application.configurator();
    auto& logger = application.logger();
    auto& metadata = application.metadata();
    // The reader that most of the wiring uses. It passes false as readProperty's second argument,
    // unlike the calls for the status names, "pki.logout.url" and the trust store switch, which
    // leave the argument out. Callers treat an empty string as "not set".
    read_ = [&configurator](std::string_view key) { return configurator.readProperty(key, false); };

    // Every feature's error answers, before any of its operations can raise one.
    system::addErrorAnswers(application.errorMapper().answers());

    // The database, at the newest schema version before anything reads it.
    const DataFiles files = DataFiles::fromSettings(read_);
    // The overload with an error code does not throw, and a directory that is already there is no
    // error. In the launched process prepareStart has by now created and probed the data
    // directory.
    std::error_code ignored;
    std::filesystem::create_directories(files.directory(), ignored);
    // The page cache, the statements kept per connection and the lock wait come from the
    // setting "datasource.properties" (CACHE_SIZE, QUERY_CACHE_SIZE, LOCK_TIMEOUT).
    db::Database::Options databaseOptions;
    databaseOptions.connection = db::connectionOptionsFrom(read_("datasource.properties"));
    // The file key may come from the runtime secret, so that secret has to be loaded before this
    // constructor runs; program::main does it in prepareStart and connects the holder with
    // setSecretSource. The initializeDynamicSecret step further down runs too late to serve this
    // call.
    database_ = db::openMigrated(
        files.database(),
        std::string(databaseFileKey(read_, [&configurator] { return configurator.getSecret(); }).text()),
        clock_, databaseOptions);
    // One transaction manager for the whole composition: users, certificates, logs, settings, PKI
    // and store services all receive this same object, so their work can share a transaction.
    transactions_ = std::make_unique<db::TransactionManager>(database_, clock_);

    // Made here so that features can register jobs on it during construction. Its start() follows
    // in the cleanOldLogs step, when the services the jobs use have been built.
    scheduler_ = std::make_unique<common::control::IntervalScheduler>(
        5,
        [&logger](const std::string& job, const std::exception_ptr& failure) {
            logger.logToFileOnly("IntervalScheduler", "Job " + job + " failed", failure);
        },
        clock_);
    // The pool for asynchronous work: one thread a processor.
    asyncPool_ = std::make_unique<common::control::ThreadPool>(common::control::ThreadPool::Options{
        .threads = common::control::ThreadPool::processors(),
        .report = [&logger](const std::exception_ptr& failure) {
            // A pooled task has no caller waiting for its exception, so this report is where the
            // failure becomes visible.
            logger.logToFileOnly("SharedAsyncPool", "Asynchronous task failed", failure);
        }});

    // The in-process event bus: the push channel's messages and the events between features.
    eventBus_ = std::make_unique<common::control::EventBus>(
        [&logger](const std::string& address, const std::exception_ptr& failure) {
            logger.logToFileOnly("EventBus", "A consumer of " + address + " failed", failure);
        });
    // The details the push channel sends of the current user: the user service's, under its
    // user lock.
    websocket_ = std::make_unique<common::boundary::WebsocketController>(
        *eventBus_, logger, [this] { return users_->service.getCurrentUserDetails(); });
    // Adds the push channel to the router while users_ is still empty. The details callback given
    // above dereferences users_ without a check, so it must not be called before the user
    // components exist. The own origins are asked for at use and not copied here.
    websocket_->init(application.dispatcher().router(), clock_,
                     {.ownOrigins = [&application] { return application.ownOrigins(); }});

    // program::main sets this to true. It marks the user session as started and is what the log
    // components get as their "launched" answer.
    const bool launched = options.launched;
    users::UsersOptions usersOptions;
    usersOptions.hostName = [&logger] { return common::control::host::getHostName(logger); };
    // Just the exact text "true" switches this on; "TRUE" or "1" leaves it off. The value is used
    // twice: for the user options here and for the choice of the PKI route below.
    const bool dravikEnabled = read_("dravik.enabled") == "true";
    usersOptions.dravikEnabled = dravikEnabled;
    // Copied once, and the lambdas below carry the copy. An empty profile has no common fallback:
    // the certificate model sees no value, the backend header says "rd", and the clean-up
    // tolerance is read from "application.properties".
    const std::string profile = configurator.settings().profile();
    if (!profile.empty()) usersOptions.activeProfile = profile;

    // A backup replaces the coupling archive only with a copy that passes the store's check.
    couplingRepository_ = std::make_unique<SystemCouplingRepository>(
        logger, [&configurator](const std::filesystem::path& copy) {
            // The secret is fetched for each check rather than captured. Without one the copy
            // cannot be opened, so a verdict with the state Undecryptable is put together by hand
            // and takes the same refusal path as a verdict from the real inspection.
            const auto secret = configurator.getSecret();
            const CouplingStoreVerdict verdict =
                secret ? inspectCouplingStore(copy, secret->text())
                       : CouplingStoreVerdict{CouplingStoreState::Undecryptable, "no runtime secret"};
            if (!verdict.sound()) {
                // Throwing is how the refusal reaches the repository: the callback has no return
                // value, so coming back normally means that the copy passed.
                throw ArchiveException("The copy of the coupling DB fails its check: " + verdict.reason);
            }
        });
    // Building the manager does not connect it; connectToStore() follows in a start-up step. The
    // host name is handed over as a function and looked up when it is needed.
    couplingManager_ = std::make_unique<SystemCouplingManager>(
        *couplingRepository_, configurator, logger,
        [&logger] { return common::control::host::getHostName(logger); });
    // The database lambda carries its own copy of the handle, while the secret is asked for again
    // at each call.
    recovery_ = std::make_unique<MervaneSystemRecovery>(
        read_, logger, clock_, *couplingRepository_, [database = database_] { return database; },
        [&configurator] { return configurator.getSecret(); });
    // A raw pointer is captured because recovery_ exists by now, and the same form is used below
    // for websocket_ and updateSession_. It relies on these members not being replaced while the
    // features hold the pointer. What is built later has no pointer yet and is therefore reached
    // through `this`.
    usersOptions.scheduleBackup = [recovery = recovery_.get()] { recovery->scheduleBackup(); };
    // The one session of the certificate update: the PKI client counts its retries there, the
    // import and the idle logout read its status, the browser is told each change.
    {
        certificates::update::UpdateSessionSettings updateSettings;
        const std::string retries = read_("pki.update.max.retries");
        // Up to nine digits are taken, so the largest value, 999999999, fits an int and std::stoi
        // cannot overflow. "12" sets 12 retries; "-1", "5x" or a number of ten digits are passed
        // over without an error, and the default of UpdateSessionSettings stays.
        if (!retries.empty() && retries.size() < 10 &&
            std::all_of(retries.begin(), retries.end(),
                        [](unsigned char c) { return c >= '0' && c <= '9'; })) {
            updateSettings.maxRetries = std::stoi(retries);
        }
        // The interval is handed on as text, without parsing it here; an empty setting keeps the
        // default.
        const std::string interval = read_("pki.update.time.interval");
        if (!interval.empty()) updateSettings.retryInterval = interval;
        updateSession_ = std::make_unique<certificates::update::UpdateSession>(
            logger, metadata, clock_, std::move(updateSettings),
            certificates::update::UpdateSessionPeers{
                websocket_.get(), [recovery = recovery_.get()] { recovery->scheduleBackup(); }});
    }
    // The identity provider is reached through the PKI client's HTTP client (the outbound TLS
    // trust and the proxy choice), built below; nothing calls it before the start-up is through.
    usersOptions.idpExchange = [this](const users::IdpRequest& request) {
        // pki_ is empty until the PKI components are made near the middle of this constructor. A
        // call before that point gets this exception instead of dereferencing a null pointer.
        if (!pki_) throw common::control::KAVROException(std::string("The HTTP client is not ready yet."));
        certificates::integration::HttpCall call;
        // Two methods are told apart: "GET" is sent as GET and any other text as POST. The body is
        // copied for POST alone, so a body that comes with a GET request is left out of the call.
        call.method = request.method == "GET" ? certificates::integration::HttpMethod::GET
                                              : certificates::integration::HttpMethod::POST;
        call.url = request.url;
        for (const auto& [name, value] : request.headers) call.headers.add(name, value);
        if (call.method == certificates::integration::HttpMethod::POST) call.body = request.body;
        const certificates::integration::HttpAnswer answer = pki_->http.exchange(call);
        return users::IdpAnswer{answer.status, answer.body};
    };
    // These peers lead back into the very object that the options are used to build. They capture
    // `this` and look up users_ when called, so the user components must not call them from their
    // own constructor, where users_ is still empty.
    usersOptions.peers.requestNewTokens = [this](const std::string& refreshToken) {
        return users_->identityProvider.requestNewTokensFromIdp(refreshToken).body;
    };
    usersOptions.peers.revokeToken = [this](const std::string& token) {
        users_->authentificator.revokeToken(token);
    };
    usersOptions.peers.destroySessions = [this] { users_->sessionHolder.destroySessions(); };
    // The settings are wired after the users. Until then the call does nothing, which the null
    // check makes explicit; several hooks below treat their late-built peers in the same way.
    usersOptions.setPkiEnvironmentProperties = [this] {
        if (settings_) settings_->pkiManager.setPkiEnvironmentProperties();
    };
    usersOptions.homepage = [&application](const common::boundary::HttpRequest& request) {
        return node_server::getClientHomepage(request, application.port());
    };
    // An empty request is passed on purpose of the origin: the result depends on the application
    // and its port, not on the headers of whichever browser request is being handled. The port is
    // asked for at the call, not at construction.
    usersOptions.callbackOrigin = [&application] {
        return users::OidcSettings::originOf(
            node_server::getClientHomepage(common::boundary::HttpRequest{}, application.port()));
    };
    // The integrity result lives with the certificate components, built right after the users.
    usersOptions.peers.clearSystemIntegrityCheckResult = [this] {
        if (certificates_) certificates_->integrityResult.clear();
    };
    // What the browser is told: who logged out, that accounts were deleted, the moved deadline.
    usersOptions.pushes.logout = [push = websocket_.get()](const users::UserDetailsWithSession& details,
                                                           bool ssoLogout) {
        push->logout(details, ssoLogout);
    };
    usersOptions.pushes.login = [push = websocket_.get()](const users::LoginResponse& response) {
        push->login(response);
    };
    usersOptions.pushes.triggerClientUpdate = [push = websocket_.get()] { push->triggerClientUpdate(); };
    usersOptions.pushes.timerResetEvent = [push = websocket_.get()] { push->timerResetEvent(); };
    // The idle logout: "idleEvent" on the bus, handled on the pool; it waits while an update
    // runs and while an import holds the import lock.
    usersOptions.eventBus = eventBus_.get();
    usersOptions.asyncPool = asyncPool_.get();
    usersOptions.idleOptions.checkPeriod = options.idleCheckPeriod;
    usersOptions.idlePeers.updateRunning = [session = updateSession_.get()] {
        // Read once into a local, so that both comparisons judge the same value even when an
        // update changes the status in between.
        const auto status = session->status();
        return status == certificates::update::UpdateStatus::RUNNING ||
               status == certificates::update::UpdateStatus::PAUSED;
    };
    // The update after a login, through the update control (built below; it runs on the
    // caller's thread and its refusals and errors reach the login's caller).
    usersOptions.updates.isPaused = [session = updateSession_.get()] {
        return session->status() == certificates::update::UpdateStatus::PAUSED;
    };
    // Without update_ the login's request for an update is dropped silently, and the login goes
    // on. The same holds for the full update below.
    usersOptions.updates.differential = [this](const std::string& clientId) {
        if (update_) update_->control.differentialCertificatesUpdate(clientId);
    };
    usersOptions.updates.full = [this](const std::string& clientId) {
        if (update_) update_->control.fullCertificatesUpdate(clientId);
    };
    // Before the certificate components exist no import can hold the lock, so the answer is false.
    usersOptions.idlePeers.importRunning = [this] {
        return certificates_ && certificates_->importSession.isRunning();
    };
    // A password login cleans the user's expired certificates, in the login's transaction.
    usersOptions.loginHooks.cleanUpCertificates = [this](const users::UserPtr& user) {
        if (cleanUp_) cleanUp_->cleanUpCertificates(user);
    };
    // The options are moved in here, so each hook and peer has to be set above this line; a later
    // assignment to usersOptions would not reach the user components.
    users_ = std::make_unique<users::UsersComponents>(*transactions_, configurator, logger, metadata, clock_,
                                                      std::move(usersOptions));
    users_->session.setApplicationStarted(launched);
    // Every request's log lines and audit records name the session's user.
    application.setRequestUserName(
        [session = &users_->session]() -> std::optional<std::string> { return session->userNameForLogs(); });
    // From here on the logger asks the session for the user id. The hook holds a pointer into
    // users_, which is why the destructor puts hooks without a session in its place before the
    // members go.
    logger.setHooks(
        logs::messageHooks(metadata, [session = &users_->session] { return session->getUserId(); }));

    // What the certificate model reads of the running system.
    modelEnvironment_.logger = &logger;
    modelEnvironment_.profile = [profile]() -> std::optional<std::string> {
        return profile.empty() ? std::nullopt : std::optional(profile);
    };
    modelEnvironment_.properties = [&configurator](const std::string& resource, const std::string& key) {
        return configuration::AbstractConfigurator::loadProperty(resource, key,
                                                                 configurator.settings().frameLog());
    };
    // The same alerts_ object is handed to the system resources at the end of the constructor, so
    // message ids added by the certificate model arrive where the system resource can work with
    // them.
    modelEnvironment_.alerts = [alerts = &alerts_](const std::string& id) { alerts->addMessageId(id); };
    // The certificate rows this composition loads write their records to its logger.
    transactions_->bind(certificates::entity::ModelLog(logger));
    // The wiring is filled by position, so the entries must follow the order of the struct's
    // fields. The model environment and zkNumbers_ go in as addresses of members: the certificate
    // components see what is set in them later, and both must outlive the components.
    certificates_ = std::make_unique<certificates::control::importing::CertificatesComponents>(
        certificates::control::importing::CertificatesWiring{
            *transactions_, metadata, logger, users_->session, users_->repository, users_->crypto,
            configurator, certificates::update::chainStatusSource(*updateSession_),
            // The log store is wired below; an import runs only after start-up.
            [this]() -> std::shared_ptr<void> {
                // Without a log store the import gets a null pointer, which stands for "no group".
                // Otherwise the shared_ptr<void> hides the type but keeps the right deleter: the
                // group is destroyed when the importer lets go of its last copy.
                if (!logs_) return nullptr;
                return std::make_shared<logs::LogsRepository::Group>(logs_->repository().group());
            },
            eventBus_.get(), &modelEnvironment_, &zkNumbers_});
    // The certificate table's counts read a copy in memory; filling it now spares the first count.
    certificates_->storeQueries.prepareTableCopy(database_);
    // One adapter over the user session serves both the signing request engine and the sign-coding
    // engine below.
    csrSession_ =
        std::make_unique<certificates::control::tools::CsrSessionAdapter<users::Session>>(users_->session);
    csrEngine_ = std::make_unique<certificates::control::tools::CertificateSignRequestEngine>(
        certificates::control::tools::CertificateSignRequestEngine::Services{
            *csrSession_, certificates_->searchEngine, certificates_->repository, certificates_->policy,
            logger, metadata, users_->crypto, *transactions_});
    certificateTools_ = std::make_unique<certificates::control::tools::CertificateToolsProvider>(
        certificates::control::tools::certificateTools(*certificates_, metadata));
    // The provider exists before its engines, so they are added afterwards as plain pointers that
    // it does not own. Both this one and signCodingDataEngine must be set before the update and
    // store components below receive the provider.
    certificateTools_->certificateSignRequestEngine = csrEngine_.get();
    signingEngine_ = std::make_unique<certificates::control::tools::MervaneSignCodingDataEngine>(
        certificates::control::tools::MervaneSignCodingDataEngine::Services{
            *csrSession_, certificates_->searchEngine, certificates_->factory, logger, metadata,
            users_->crypto});
    certificateTools_->signCodingDataEngine = signingEngine_.get();

    logs::LogComponentsOptions logOptions;
    logOptions.readProperty = read_;
    logOptions.secret = [&configurator] { return configurator.getSecret(); };
    logOptions.launched = [launched] { return launched; };
    logOptions.currentUserName = [session = &users_->session]() -> std::optional<std::string> {
        // An exception while asking for the current user becomes a missing name, so the log
        // components get an empty optional and not an error from the session.
        try {
            return session->getCurrentUser()->getUserName();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    logOptions.resetTimerOnUserInteraction = [interaction = &users_->interaction] {
        interaction->resetTimerOnUserInteraction();
    };
    logOptions.defaultUserName = [session = &users_->session] { return session->getDefaultUserName(); };
    // The log export carries the installation details as the system resource lists them.
    logOptions.installationDetails = [this] {
        // Before systemResources_ is built the map stays empty. The map orders the details by
        // property name, not in the order of the system resource's list, and if a property came
        // twice the later value would replace the earlier one.
        std::map<std::string, std::optional<std::string>> details;
        if (systemResources_) {
            for (auto& detail : systemResources_->service().getInstallationDetails())
                details[detail.property] = std::move(detail.value);
        }
        return details;
    };
    // The log export archive carries the current user's certificate list, read in a transaction
    // of its own on the export's thread.
    auto certificateList = std::make_shared<certificates::control::csv::CertificateToCSVExporter>(
        users_->session, certificates_->repository, logger, clock_,
        certificates::entity::StatusNameMapper(
            [&configurator](std::string_view key) { return configurator.readProperty(key); }));
    // This lambda and the next share one exporter through a shared_ptr, which therefore lives as
    // long as either of them, although the local variable ends with the constructor.
    logOptions.certificateListFileName = [certificateList] { return certificateList->getFileName(); };
    logOptions.exportCertificates = [certificateList, transactions = transactions_.get()](std::ostream& out) {
        transactions->run(db::Propagation::Required, [&] { certificateList->exportCertificates(out); });
    };
    logs_ = std::make_unique<logs::LogComponents>(*transactions_, logger, metadata, clock_,
                                                  std::move(logOptions));

    // All routes are registered during construction. program::main calls application.run() after
    // that, so no request is dispatched while the table is still growing.
    auto& router = application.dispatcher().router();
    logs_->registerRoutes(router);
    logs_->scheduleJobs(*scheduler_);
    users_->registerRoutes(router, metadata,
                           [&configurator] { return configurator.readProperty("pki.logout.url"); });

    configuration::ConfigurationsResourcePeers settingsPeers;
    settingsPeers.triggerClientUpdate = [push = websocket_.get()] { push->triggerClientUpdate(); };
    settingsPeers.resetTimerOnUserInteraction = [interaction = &users_->interaction] {
        interaction->resetTimerOnUserInteraction();
    };
    // A new schedule replaces the job; switching DELETE_EXPIRED_CERTS on cleans the current user.
    configuration::CertificatesCleanUpHooks cleanUpHooks;
    // The cron jobs and the clean-up are built long after the settings; a change of a setting
    // before that finds null pointers and does nothing.
    cleanUpHooks.scheduleDeleteExpiredCertificatesForAllUsers = [this] {
        if (cronJobs_) cronJobs_->scheduleDeleteExpiredCertificatesForAllUsers();
    };
    cleanUpHooks.cleanUpCertificatesCurrentUser = [this] {
        if (cleanUp_) cleanUp_->cleanUpCertificatesCurrentUser();
    };
    settings_ = configuration::SettingsComponents::wire(
        configuration::SettingsWiring{*transactions_, metadata, logger, users_->session, configurator, router,
                                      std::move(settingsPeers), std::move(cleanUpHooks)});

    // An empty file option leaves the choice of file to the manager's own default; a given one
    // overrides it.
    generalProperties_ =
        options.generalPropertiesFile.empty()
            ? std::make_unique<configuration::MervaneGeneralPropertiesManager>(logger, configurator)
            : std::make_unique<configuration::MervaneGeneralPropertiesManager>(logger, configurator,
                                                                               options.generalPropertiesFile);
    FullMervaneConfigurationChecker::Peers checkerPeers;
    checkerPeers.validateProxyHostAndPort = [proxy = &settings_->proxyManager](std::string_view host,
                                                                               std::string_view port) {
        proxy->validateProxyHostAndPort(host, port);
    };
    checker_ = std::make_unique<FullMervaneConfigurationChecker>(
        configurator, logger, metadata, *generalProperties_, clock_, std::move(checkerPeers));

    // The session drops the backend login when a token cannot be refreshed.
    invalidState_ = eventBus_->consumer<std::string>("applicationInvalidState",
                                                     [session = &users_->session](const std::string& reason) {
                                                         session->applicationInvalidState(reason);
                                                     });

    const PkiHttpTimeouts timeouts = RestTemplateConfig(*generalProperties_, logger).createRestTemplate();
    // The TLS trust and the proxy choice are handed over as functions, not as values. outboundTls_
    // is configured in the applyStartUpSettings step, after this wiring is made, so a value copied
    // here would be the one from before the configuration.
    certificates::integration::PkiWiring pkiWiring{
        *transactions_,
        logger,
        metadata,
        users_->session,
        *eventBus_,
        settings_->pkiProperties,
        certificates_->repository,
        certificates_->factory,
        certificates::integration::HttpClientSettings{timeouts.connect, timeouts.read},
        certificates::integration::OutboundConnection{
            [tls = outboundTls_.get()] { return tls->current(); },
            [selector = &settings_->proxyManager.selector()](CURL* handle, std::string_view url) {
                configuration::proxy_selection::applyTo(*selector, handle, url);
            }},
        common::control::BackendHeaderSources{
            [&configurator]() -> std::optional<std::string> {
                // A missing build version becomes an empty optional, so the header source can tell
                // "no version" from a version text.
                std::string version = configurator.readProperty("info.build.version", false);
                if (version.empty()) return std::nullopt;
                return version;
            },
            [profile] { return profile.empty() ? std::string("rd") : profile; }}};
    pkiWiring.dravikEnabled = dravikEnabled;
    if (dravikEnabled) {
        // Checked here so that a wrong address stops the start, not the first update.
        certificates::integration::dravik::DravikSettings dravik;
        // Address, port and destination each replace the default of DravikSettings when set; an
        // empty setting keeps it.
        if (const std::string address = read_("dravik.address"); !address.empty()) dravik.address = address;
        if (const std::string port = read_("dravik.port"); !port.empty()) {
            int value = 0;
            const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
            // The whole text must be a number from 1 to 65535. "8443" passes. "80a" stops the
            // parser before the end of the text, "+80" and " 80" are not accepted by
            // std::from_chars, and "0" and "70000" are out of range; each of these throws and
            // stops the start.
            if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
                throw common::control::KAVROException("dravik.port must be a port number, not: " + port);
            dravik.port = value;
        }
        if (const std::string destination = read_("dravik.destination.send"); !destination.empty())
            dravik.destination = destination;
        // Stands after the overrides and outside their conditions, so the default address is
        // checked as well as a configured one.
        certificates::integration::dravik::requireLoopbackAddress(dravik.address);
        // The settings are captured by copy, because the local variable ends with this block while
        // the route is used later, when the PKI components make their client.
        pkiWiring.dravikRoute = [dravik](certificates::integration::PkiCollaborators collaborators,
                                         const certificates::integration::PkiClientParts& parts) {
            return std::make_unique<certificates::integration::dravik::MervaneDravikPkiESI>(
                collaborators, parts.settings, parts.statusChanger, parts.certificateFactory,
                parts.certificateChainExchange, dravik);
        };
    }
    pkiWiring.certificateChainExchange = read_("feature.certificate.chain.exchange");
    pkiWiring.updateSession = updateSession_.get();
    // Once this member is set, the identity provider exchange defined above can work. The wiring
    // is moved in, so its optional fields have to be filled before this line.
    pki_ = std::make_unique<certificates::integration::PkiComponents>(std::move(pkiWiring));
    // The PKI client is passed as a function that calls provide() at use, so building the
    // replacement components does not force the choice of a client. The update components below
    // get it in the same way.
    replacement_ = std::make_unique<certificates::replacement::ReplacementComponents>(
        certificates::replacement::ReplacementWiring{
            *transactions_, metadata, logger, users_->session, *certificates_,
            [pki = pki_.get()]() -> certificates::control::importing::PkiCertificateDownloads& {
                return pki->provider.provide();
            }});
    // The import stores the ETM root replacement packages of a signature-module package through these.
    certificates_->importer.setRrpServices(replacement_->rrpImportServices(certificates_->lookups));

    // The update sequences and the update control; the update runs on the caller's thread.
    {
        // Lowered before the comparison with "true", so "True" and "TRUE" switch the packages on
        // too, unlike "dravik.enabled" above.
        const std::string rrps = common::control::ascii::lowerCase(read_("mervane.update.rrps"));
        update_ = std::make_unique<certificates::update::task::UpdateComponents>(
            certificates::update::task::UpdateWiring{
                *transactions_, logger, metadata, *updateSession_, *eventBus_, *asyncPool_, users_->session,
                *certificates_, *certificateTools_,
                [pki = pki_.get()]() -> certificates::integration::MervanePublicKeyInfrastructureEsi& {
                    return pki->provider.provide();
                },
                [this] { certificates_->integrityResult.clear(); },
                read_("feature.certificate.chain.exchange"), rrps == "true", read_, replacement_.get()});
        // Works with the task wiring and two of the tasks that update_ holds, so it must be built
        // after update_.
        preSupplyVins_ = std::make_unique<certificates::update::task::MervanePreSupplyVinService>(
            update_->taskWiring, update_->createCSRsUnderBackendDifferential,
            update_->updatePreSupplyConfigurations,
            [push = websocket_.get()](std::int32_t completed, std::int32_t total) {
                push->progressOfPreSupplyVins(completed, total);
            });
        // The settings resource was wired before this service existed and therefore gets it
        // through a setter, as a pointer it does not own.
        settings_->resource.setPreSupplyVins(preSupplyVins_.get());
    }

    // The store's use cases, built once; building them installs the ZK-number pattern.
    couplingKeys_ = std::make_unique<CouplingStoreKeys>(*couplingManager_);
    storePki_ = std::make_unique<ProvidedPkiBackend>(*pki_);
    updateTasksOnDemand_ = std::make_unique<certificates::service::StoreServiceUpdateTasks>(*update_);
    // Filled by position again, mostly with references, so the services named here must outlive
    // the store components. The update tasks come through an adapter over update_, and the one
    // zkNumbers_ object also goes to the importer and to the REST resources.
    storeServices_ = std::make_unique<certificates::service::StoreComponents>(
        certificates::service::StoreWiring{*transactions_,
                                           logger,
                                           metadata,
                                           configurator,
                                           users_->session,
                                           certificates_->environment,
                                           certificates_->repository,
                                           certificates_->lookups,
                                           certificates_->storeQueries,
                                           certificates_->packages,
                                           *certificateTools_,
                                           certificates_->importSession,
                                           certificates_->policy,
                                           *asyncPool_,
                                           users_->backendLoginCheck,
                                           *couplingKeys_,
                                           *storePki_,
                                           *updateTasksOnDemand_,
                                           certificates::update::chainStatusSource(*updateSession_),
                                           [recovery = recovery_.get()] { recovery->scheduleBackup(); },
                                           zkNumbers_,
                                           &replacement_->packageFactory,
                                           &replacement_->targetDetermination,
                                           &certificates_->integrityResult});
    auto& store = *storeServices_;
    manifestData_ = std::make_unique<certificates::repository::ManifestDataRepository>(*transactions_);
    // Uses the same storePki_ adapter as the store components, so both obtain the PKI client
    // through the same provider.
    manifestService_ = std::make_unique<certificates::service::SecocisCertificateManifestService>(
        certificates::service::SecocisCertificateManifestService::Collaborators{
            *transactions_, logger, metadata, users_->session, certificates_->repository,
            certificates_->lookups, *manifestData_, certificates_->chainOfTrust, certificates_->factory,
            *storePki_});
    // The certificate REST resources over the store's use cases and the update control.
    const certificates::boundary::StoreUseCasesV3 v3UseCases{store.listing,
                                                             store.imports,
                                                             store.deletionAndExport,
                                                             store.zkNoMapping,
                                                             store.validationSwitch,
                                                             store.ecuCertificates,
                                                             store.signing,
                                                             store.diagnosticSelection,
                                                             store.enhancedRights,
                                                             store.timeCertificates,
                                                             store.secocisCertificates,
                                                             store.replacementPackages,
                                                             store.etmRootReplacementPackages};
    // deletions_ is passed both here and to the browser resource below, so the two work on one
    // deletion object. The v3 resource is also the base of the forwarders and of the v1 and v2
    // resources, which keep a hold on it and so have to be built after it.
    certificatesV3_ = std::make_unique<certificates::boundary::MervaneCertificatesResourceV3>(
        certificates::boundary::CertificatesResourceWiring{logger, metadata, users_->interaction, v3UseCases,
                                                           update_->control, certificates_->factory,
                                                           zkNumbers_},
        deletions_);
    certificatesV3_->registerRoutes(router);
    certificatesForwarders_ =
        std::make_unique<certificates::boundary::AbstractMervaneCertificatesResource>(*certificatesV3_);
    certificatesForwarders_->registerRoutes(router);
    certificatesV4_ = std::make_unique<certificates::boundary::MervaneCertificatesResourceV4>(
        certificates::boundary::CertificatesResourceV4Wiring{
            logger, metadata, users_->interaction, store.secOcKavro, store.secOcEtm, *manifestService_,
            store.imports, store.etmVsmSimulation, zkNumbers_});
    certificatesV4_->registerRoutes(router);
    // /v1 and /v2: the plain answers of the same operations.
    {
        using PlainResource = certificates::boundary::MervaneCertificatesResourceV1V2;
        const certificates::boundary::CertificatesResourceV1V2Wiring wiring{
            logger, metadata, users_->interaction,
            certificates::boundary::StoreUseCasesV1V2{store.diagnosticSelection, store.signing,
                                                      store.ecuCertificates, store.deletionAndExport,
                                                      store.replacementPackages, store.enhancedRights,
                                                      store.timeCertificates, store.secocisCertificates}};
        // Both old versions use the same wiring and the same v3 resource; the Version argument
        // alone tells them apart.
        certificatesV1_ =
            std::make_unique<PlainResource>(wiring, *certificatesV3_, PlainResource::Version::V1);
        certificatesV2_ =
            std::make_unique<PlainResource>(wiring, *certificatesV3_, PlainResource::Version::V2);
        certificatesV1_->registerRoutes(router);
        certificatesV2_->registerRoutes(router);
    }
    // The browser interface's own certificate paths; uploads up to "certificates.upload.max-bytes".
    {
        certificates::boundary::BrowserResourceSettings browserSettings;
        const std::string limit = read_("certificates.upload.max-bytes");
        if (!limit.empty()) {
            // At most twelve digits are accepted, which keeps std::stoull far from overflowing:
            // "10485760" sets a limit of 10 MiB. "10M", "-1" or thirteen digits throw and stop the
            // start, whereas a malformed "pki.update.max.retries" above is passed over. An empty
            // setting keeps the default of the browser settings.
            if (limit.size() > 12 || !std::all_of(limit.begin(), limit.end(),
                                                  [](unsigned char c) { return c >= '0' && c <= '9'; }))
                throw std::invalid_argument("Invalid value of certificates.upload.max-bytes: " + limit);
            browserSettings.maxUploadBytes = std::stoull(limit);
        }
        certificatesBrowser_ = std::make_unique<certificates::boundary::MervaneCertificatesResource>(
            certificates::boundary::CertificatesResourceWiring{logger, metadata, users_->interaction,
                                                               v3UseCases, update_->control,
                                                               certificates_->factory, zkNumbers_},
            store.activeForTesting, deletions_, browserSettings);
        certificatesBrowser_->registerBrowserRoutes(router);
    }

    // The clean-up of expired certificates: "not yet valid" allows for the validity check's clock
    // tolerance (minutes, from the profile's built-in file, as the validity check reads it).
    {
        certificates::control::cronjob::CleanUpWiring cleanUpWiring{certificates_->deleteEngine,
                                                                    certificates_->lookups,
                                                                    users_->repository,
                                                                    users_->session,
                                                                    logger,
                                                                    metadata,
                                                                    certificates_->packages,
                                                                    *transactions_,
                                                                    clock_};
        // A function, so the tolerance is looked up when the clean-up asks for it. It goes through
        // the model environment, whose properties source is already set above.
        cleanUpWiring.validityTolerance = [profile,
                                           environment = &modelEnvironment_]() -> std::chrono::milliseconds {
            // The profile "rd" leads to "application-rd.properties"; no profile leads to the
            // general file.
            const std::string resource = profile.empty() ? std::string("application.properties")
                                                         : "application-" + profile + ".properties";
            const auto value = environment->loadProperty(resource, "VALIDITY_CHECK_TIME_TOLERANCE");
            // An unreadable value gives no allowance, as in the validity check.
            if (!value) return std::chrono::milliseconds(0);
            try {
                std::size_t used = 0;
                const long minutes = std::stol(*value, &used);
                // std::stol stops at the first character that is no digit, so the count of
                // characters used must equal the length: "5" gives 5 minutes, but "5 min" uses one
                // character of five and gives 0. Zero and negative numbers also give 0, and a text
                // without a number, or one too large, throws and ends in the empty catch with the
                // same result.
                if (used == value->size() && minutes > 0) return std::chrono::minutes(minutes);
            } catch (const std::exception&) {
            }
            return std::chrono::milliseconds(0);
        };
        certificates::control::cronjob::MervaneCleanUpPeers cleanUpPeers;
        cleanUpPeers.updateStatus = [session = updateSession_.get()] {
            // Translates between two enums that share a name, the update session's and the one the
            // certificate chain code uses. A status other than RUNNING and PAUSED, including one
            // added later, counts as NOT_RUNNING.
            switch (session->status()) {
                case certificates::update::UpdateStatus::RUNNING:
                    return certificates::control::chain::UpdateStatus::RUNNING;
                case certificates::update::UpdateStatus::PAUSED:
                    return certificates::control::chain::UpdateStatus::PAUSED;
                default:
                    return certificates::control::chain::UpdateStatus::NOT_RUNNING;
            }
        };
        // No null check is needed here, unlike in the idle logout's peer above: certificates_ was
        // built before this peer.
        cleanUpPeers.importRunning = [this] { return certificates_->importSession.isRunning(); };
        cleanUpPeers.maxAgeCerts = read_("MAX_AGE_VSM_CERTS");
        // From this point the hooks given to the users and the settings above find a clean-up. The
        // cron jobs capture its raw pointer, so it has to be built before them.
        cleanUp_ = std::make_unique<certificates::control::cronjob::MervaneCertificatesCleanUp>(
            std::move(cleanUpWiring), std::move(cleanUpPeers));
        cronJobs_ = std::make_unique<certificates::control::cronjob::CertificatesCronJobs>(
            certificates::control::cronjob::CronJobsWiring{
                *scheduler_, logger, users_->session, *generalProperties_, metadata, *transactions_,
                [cleanUp = cleanUp_.get()] { cleanUp->executeCronJobTask(); }});
    }

    // Once this is set, the log export's installation details are no longer empty. The shutdown is
    // passed as a request to the application, not carried out by the resource itself.
    systemResources_ = std::make_unique<MervaneSystemResources>(SystemResourceWiring{
        configurator, logger, metadata, users_->session, *couplingManager_, *recovery_, *generalProperties_,
        [&application] { application.requestShutdown(); }, alerts_});
    systemResources_->registerRoutes(router);

    // Collects functions and runs none of them. The engine decides the order in which they are
    // called; the order of the assignments here has no effect.
    StartupSteps steps;
    // The composition's own settings: its data directory and its file key.
    steps.initializeDynamicSecret = [this, &configurator] {
        // Fills the same holder that program::main connected to the configurator, this time with
        // the settings of this composition. The result, the file of a newly made secret, is not
        // used here; in prepareStart the recovery check takes it.
        const std::string profile = configurator.settings().profile();
        loadRuntimeSecret(startup::getProperties(configuration::profileFileName(profile)),
                          read_("program.data.path"), SecretReader::readFileKey(configurator), secrets_,
                          startupLog_);
    };
    steps.connectCouplingStore = [this] { couplingManager_->connectToStore(); };
    steps.startLogStore = [this] { logs_->startLogStore(); };
    steps.cleanOldLogs = [this] {
        logs_->cleanOldLogs();
        // Started after the first cleaning, so a scheduled log job does not overlap with it.
        scheduler_->start();
    };
    steps.checkOverridingOfGeneralProperties = [this] { checker_->checkOverridingOfGeneralProperties(); };
    steps.checkConfiguration = [this] { checker_->checkConfiguration(); };
    steps.startDefaultUser = [this] {
        // Must be asked before startDefaultUser: afterwards the user exists in either case. The
        // answer is kept in a member because the clean-up step below needs it, so that step has to
        // run after this one.
        defaultUserCreated_ = !users_->session.userExists(std::string(users::DEFAULT_USER_NAME));
        users::startDefaultUser(users_->session, users_->factory, users_->repository, users_->settings);
        // LOGOFF_NO_USER_ACTION has passed the configuration check by now.
        users_->startIdleTimer();
    };
    // The default user's expired certificates, in the background, unless its store is new; then
    // the clean-up job.
    steps.cleanUpCertificatesCurrentUser = [this] {
        if (!defaultUserCreated_) cleanUp_->cleanUpCertificatesCurrentUser();
    };
    steps.background = [pool = asyncPool_.get()](std::function<void()> task) {
        pool->submit(std::move(task));
    };
    steps.scheduleDeleteExpiredCertificatesForAllUsers = [this] {
        cronJobs_->scheduleDeleteExpiredCertificatesForAllUsers();
    };
    steps.applyStartUpSettings = [this, &configurator, &logger] {
        // The SSLValidation object is temporary. What remains of it is the state it writes into
        // outboundTls_, which the PKI client's connection reads through current().
        settings_->applyStartUp([&] {
            common::control::SSLValidation(
                configurator.readProperty("security.enable.ssl.truststore.internal"), logger,
                configurator.settings().profile(), nullptr, {},
                configurator.settings().deploymentValue(
                    common::control::SSLValidation::TEST_TRUSTED_CA_FILE_KEY))
                .configure(*outboundTls_);
        });
    };
    // The start's backup holds the database as it is before the port opens, but writes its copy
    // beside the server: the copy of a large store takes seconds.
    steps.doBackup = [this] { asyncPool_->submit(recovery_->beginBackup()); };
    // The steps are moved in, so they must be complete by now. Building the engine does not start
    // it; that is left to start().
    engine_ = std::make_unique<MervaneStartupEngine>(std::move(steps), logger, options.exitProcess,
                                                     options.exitDelay);

    // The order counts. The waiting retry is interrupted first, so that the pool does not have to
    // sit it out; the sources of new work, cron jobs, scheduler and idle timer, stop before the
    // pool; the logs close last, so the others can still write to them. backupTimer_ is empty
    // until start() has made it.
    application.addSchedulerStop([this] {
        // A certificate update waiting to retry the backend gives up at once.
        if (pki_) pki_->pause.interrupt();
        if (cronJobs_) cronJobs_->shutdown();
        if (scheduler_) scheduler_->stop();
        if (users_) users_->idleTimer.cleanUp();
        if (asyncPool_) asyncPool_->stop();
        if (backupTimer_) backupTimer_->stop();
        if (logs_) logs_->close();
    });
}

// Repeats most stops of the hook above, so it also covers an end in which the hook did not run.
// When both run, the services are stopped twice, and their stop calls have to tolerate that.
MervaneComponents::~MervaneComponents() {
    if (pki_) pki_->pause.interrupt();
    // The session ends with this composition; the frame's logger outlives it.
    application_.setRequestUserName({});
    // Replaces the hooks that point into the user session with ones that know the metadata alone,
    // before users_ is destroyed.
    application_.logger().setHooks(logs::messageHooks(application_.metadata()));
    if (scheduler_) scheduler_->stop();
    // The idle checks hand their logout to the pool.
    if (users_) users_->idleTimer.cleanUp();
    // Queued work may use any feature below; it ends before they do.
    if (asyncPool_) asyncPool_->stop();
    // So are the bus's deliveries (the deletion under backends works on the store).
    if (eventBus_) eventBus_->close();
    // The timer's callback holds a raw pointer to recovery_, so it has to be stopped before the
    // members are destroyed.
    if (backupTimer_) backupTimer_->stop();
}

// Called from the application's start-up hook. When a step throws, the exception passes straight
// through: no backup timer is made, and program::main asks the engine whether a delayed exit is
// scheduled.
void MervaneComponents::start() {
    engine_->onApplicationEvent();
    auto& logger = application_.logger();
    // Made after the steps because the interval setting has been through the configuration check
    // by then. A failed backup is written to the log file by the error callback.
    backupTimer_ = std::make_unique<BackupTimer>(
        backupInterval(read_), [recovery = recovery_.get()] { recovery->doScheduledBackup(); },
        [&logger](std::exception_ptr error) {
            logger.logToFileOnly("AbstractSystemRecovery", "Scheduled backup failed", error);
        },
        clock_);
    // Written last, so this line in the log shows that the steps have passed and the backup timer
    // exists.
    application_.frameLog().write(common::control::Level::INFO, std::string(CLASS_NAME),
                                  "Start-up sequence completed");
}

}  // namespace mervane::system
