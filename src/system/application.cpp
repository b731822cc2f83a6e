/*
 * Assembles the HTTPS server process, runs it and takes it down again. The constructor wires
 * filters, logging, error answers and the frame's own routes into one dispatcher; start() then
 * checks the settings, obtains the TLS identity and opens the listener. waitForShutdown() blocks
 * until requestShutdown() sets a flag, which happens from the /shutdown route or from a thread
 * watching for signals, and then runs the graceful stop. The flags shared between these threads
 * are guarded by one mutex. The listener exists only from start() on, so whatever depends on the
 * real port is worked out on demand.
 */
#include "system/application.hpp"

#include <charconv>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "common/boundary/api_answers.hpp"
#include "common/boundary/exception_mapper.hpp"
#include "common/boundary/host_check_filter.hpp"
#include "common/boundary/openapi_resource.hpp"
#include "common/boundary/origin_check_filter.hpp"
#include "common/control/ascii.hpp"
#include "common/control/json_shape.hpp"
#include "common/control/metadata_manager.hpp"
#include "configuration/frame_log.hpp"
#include "configuration/mdc_decorator_completable_future.hpp"
#include "configuration/rest_log_provider.hpp"
#include "configuration/system_properties.hpp"
#include "configuration/url_mapping_filter.hpp"
#include "logs/audit_sink.hpp"
#include "logs/mervane_logger.hpp"
#include "system/system_resource.hpp"
#include "system/tls_key_store.hpp"

namespace mervane::system {

using common::boundary::HttpRequest;
using common::boundary::HttpResponse;

namespace {

constexpr std::uint32_t DEFAULT_PORT = 61000;
constexpr std::int64_t DEFAULT_HTTP_SHUTDOWN_TIMEOUT_MS = 17000;

// An unset or empty setting gives `fallback`, which is not itself checked against the range. Both
// bounds are inclusive.
std::int64_t numberSetting(const configuration::MervaneConfigurator& configurator, std::string_view key,
                           std::int64_t fallback, std::int64_t min, std::int64_t max) {
    const std::string text = configurator.readProperty(key);
    if (text.empty()) return fallback;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "80x" parses as 80 but stops at the "x" and is refused.
    // So are a leading space or plus sign, which from_chars does not accept, and a value too large
    // for 64 bits.
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw std::invalid_argument("Invalid value of " + std::string(key) + ": " + text);
    }
    return value;
}

// The files of the npm package swagger-ui-dist: the setting "server.swagger-ui.directory", else
// the install layout beside the program (../share/mervane/swagger-ui-dist), else the source tree
// the program was built from (web/swagger-ui, installed by scripts/setup).
std::filesystem::path swaggerUiDirectory(const configuration::MervaneConfigurator& configurator) {
    const std::string configured = configurator.readProperty("server.swagger-ui.directory", false);
    if (!configured.empty()) return configured;
    // The error_code overloads keep a failed lookup from throwing, so the search falls through to
    // the next place.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two steps up from the executable: a program at /opt/m/bin/app gives
        // /opt/m/share/mervane/swagger-ui-dist.
        const auto installed = program.parent_path().parent_path() / "share" / "mervane" / "swagger-ui-dist";
        if (std::filesystem::is_directory(installed, error)) return installed;
    }
#ifdef MERVANE_SWAGGER_UI_SOURCE_DIR
    // Like the configured directory, this path is returned without checking that it exists.
    return MERVANE_SWAGGER_UI_SOURCE_DIR;
#else
    return {};
#endif
}

// The listener's threads, limits and deadlines (milliseconds); what is not set keeps the
// listener's own default.
common::boundary::HttpsServerOptions serverOptions(const configuration::MervaneConfigurator& configurator,
                                                   std::uint16_t port) {
    common::boundary::HttpsServerOptions options;
    options.port = port;
    // The field's present value, the listener's default, serves as the fallback. The result is
    // cast to the field's own type, so `max` must fit that type or a large setting would be cut
    // silently.
    const auto count = [&](std::string_view key, auto& value, std::int64_t min, std::int64_t max) {
        value = static_cast<std::remove_reference_t<decltype(value)>>(
            numberSetting(configurator, key, static_cast<std::int64_t>(value), min, max));
    };
    // Zero is refused for every deadline; the upper bound of INT32_MAX milliseconds is about 24
    // days.
    const auto duration = [&](std::string_view key, std::chrono::milliseconds& value) {
        value = std::chrono::milliseconds(numberSetting(configurator, key, value.count(), 1, INT32_MAX));
    };
    count("server.io-threads", options.ioThreads, 1, 64);
    count("server.worker-threads", options.workerThreads, 1, 1024);
    count("server.max-connections", options.maxConnections, 1, 1000000);
    duration("server.tls.handshake-timeout", options.handshakeTimeout);
    duration("server.http.request-head-timeout", options.requestHeadTimeout);
    count("server.http.body-min-rate", options.bodyMinBytesPerSecond, 0, INT32_MAX);
    duration("server.http.keep-alive-timeout", options.keepAliveTimeout);
    duration("server.http.write-timeout", options.writeTimeout);
    duration("server.websocket.ping-timeout", options.webSocketPingTimeout);
    count("server.http.max-header-bytes", options.maxHeaderBytes, 1024, INT32_MAX);
    count("server.http.max-body-bytes", options.maxBodyBytes, 0, INT64_MAX);
    return options;
}

// Everything but "true" in any letter case counts as false, the empty text of an unset property
// included.
bool truthValue(const std::string& text) { return common::control::ascii::equalsIgnoringCase(text, "true"); }

HttpResponse withNoCache(HttpResponse response) {
    response.setHeader("Cache-Control", "no-cache, no-store");
    return response;
}

// Set by the handler in whichever thread the signal lands on; the watcher polls it.
volatile std::sig_atomic_t terminationSignal = 0;

// Does no more than store the number, because locking a mutex or notifying a condition variable is
// not allowed in a signal handler. The watcher thread does the rest.
extern "C" void onTerminationSignal(int number) { terminationSignal = number; }

// Serves both to install the handler and to put SIG_DFL back. SA_RESTART lets many interrupted
// system calls resume instead of failing with EINTR.
void setTerminationHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

Application::Application(std::shared_ptr<configuration::MervaneConfigurator> configurator,
                         logs::LogBackend& backend, common::control::Clock& clock, Options options)
    : configurator_(std::move(configurator)),
      clock_(clock),
      options_(options),
      frameLog_(configuration::FrameLog::toBackend(backend)),
      dispatcher_(std::make_shared<common::boundary::RequestDispatcher>()) {
    const auto httpTimeout = numberSetting(*configurator_, "kavro.shutdown.timeout.http",
                                           DEFAULT_HTTP_SHUTDOWN_TIMEOUT_MS, 0, INT32_MAX);
    // The dispatcher and, later, the ShutdownObserver in waitForShutdown() share this one filter,
    // so the observer acts on the same object that requests pass through.
    shutdownFilter_ = std::make_shared<configuration::ShutdownHttpFilter>(
        std::chrono::milliseconds(httpTimeout), frameLog_);

    // Order matters: a request for another host is no request of ours; then refuse during
    // shutdown, then the browser redirects, then the origin check.
    dispatcher_->addHttpFilter(
        std::make_shared<common::boundary::HostCheckFilter>([this] { return ownHosts(); }));
    dispatcher_->addHttpFilter(shutdownFilter_);
    dispatcher_->addHttpFilter(std::make_shared<configuration::URLMappingFilter>());
    // Host and origin checks take a callback, not a fixed list, because the listener's port is
    // unknown until start() has run.
    dispatcher_->addHttpFilter(std::make_shared<common::boundary::OriginCheckFilter>(
        [this] { return ownOrigins(); }, &dispatcher_->router()));

    // The lambdas below capture through this reference and so refer to the member itself, not to
    // the local name; they stay valid as long as the Application does.
    auto& metadata = metadata_;
    dispatcher_->addRequestFilter(std::make_shared<configuration::RestLogProviderBefore>(
        [&metadata](std::string_view id) { metadata.setCorrelationId(id); },
        [this]() -> std::optional<std::string> {
            // Looked up for each call, so the source of the user name can be set after
            // construction; until then there is no name to log.
            if (!requestUserName_) return std::nullopt;
            return requestUserName_();
        }));
    dispatcher_->addResponseFilter(std::make_shared<configuration::RestLogProviderAfter>());

    // Audit records wait in the pending sink until the log store is connected.
    logs::LoggerHooks hooks;
    hooks.englishMessage = [&metadata](std::string_view key, const std::vector<std::string>& arguments) {
        return metadata.getEnglishMessage(key, common::control::MessageArgs(arguments));
    };
    logger_ = std::make_shared<logs::MervaneLogger>(
        configurator_->getLoggingLevel(), configurator_->readProperty("logging.prefix"), std::move(hooks),
        std::make_shared<logs::PendingAuditSink>(), backend);
    // This is the configured port, since no listener exists yet. start() reads the same setting
    // with the same default and range, and the two calls must stay alike.
    const auto configuredPort = numberSetting(*configurator_, "server.https.port", DEFAULT_PORT, 0, 65535);
    // Starts with the frame's answers; the composition root adds every feature's.
    errorMapper_ = std::make_shared<common::boundary::MervaneExceptionMapper>(
        *logger_, metadata, clock_, "https://localhost:" + std::to_string(configuredPort) + "/");
    common::boundary::installErrorHandling(*dispatcher_, errorMapper_);

    registerFrameResources();
}

Application::~Application() {
    {
        // Tells a signal watcher to end even though nobody asked for a shutdown. The lock is
        // released before the server is stopped, because a /shutdown request still running needs
        // the same mutex.
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    if (server_) server_->stop();
}

void Application::registerFrameResources() {
    auto& router = dispatcher_->router();
    // The answer and its documented shape both come from this object, so they cannot disagree.
    const nlohmann::json health{{"status", "UP"}};
    router.get(
        "/health", [health](const HttpRequest&) { return HttpResponse::json(200, health.dump()); },
        common::boundary::RouteOptions{
            .documentation = {
                .tag = "system",
                .summary = "Whether the server serves requests",
                .answerShape = common::control::JsonShape::of(health).describe("\"UP\""),
                .answers = common::boundary::api::answers({common::boundary::api::unexpectedFailures()})}});
    common::boundary::openapi::registerRoutes(
        router,
        common::boundary::OpenApiSettings{
            .title = "Mervane", .version = "1.0", .viewerDirectory = swaggerUiDirectory(*configurator_)});
    router.post(
        "/shutdown",
        [this](const HttpRequest&) {
            // Read at each request and not at registration: the route exists and is documented
            // even while switched off, and then answers 405.
            if (!truthValue(configurator_->readProperty("shutdown.endpoint.enabled"))) {
                return withNoCache(HttpResponse::text(405, "Method Not Allowed"));
            }
            // Only raises the flag and returns, so this request can still be answered. Stopping
            // the server from here would make it wait for the very handler that is stopping it.
            requestShutdown();
            return withNoCache(HttpResponse::text(200, "Shutdown initiated."));
        },
        common::boundary::RouteOptions{
            .documentation = {.tag = "system",
                              .summary = "Stops the server once the requests in flight are answered",
                              .answerMediaTypes = {"text/plain"},
                              .answerDescription = "\"Shutdown initiated.\"",
                              .answers = common::boundary::api::answers(
                                  {{common::boundary::api::text(405, "The shutdown is not enabled")},
                                   common::boundary::api::foreignOrigin(),
                                   common::boundary::api::unexpectedFailures()})}});
}

// waitForShutdown() copies this list once the shutdown has been asked for and runs it in the order
// added. No lock guards it, so additions belong before that point.
void Application::addSchedulerStop(std::function<void()> stop) { schedulerStops_.push_back(std::move(stop)); }

// Settings are checked and the identity obtained before the hook, the signal handler and the
// listener, so a wrong setting fails before any of these has taken effect.
void Application::start() {
    const auto port = static_cast<std::uint16_t>(
        numberSetting(*configurator_, "server.https.port", DEFAULT_PORT, 0, 65535));
    const std::string type = configurator_->readProperty("server.ssl.key-store-file-type");
    // An empty type passes as P12; the comparison is exact, so "p12" is refused.
    if (!type.empty() && type != "P12") throw std::invalid_argument("Unsupported key-store type: " + type);
    const std::string keyStore = configurator_->readProperty("server.ssl.key-store-file");
    if (keyStore.empty())
        throw std::invalid_argument("No key-store file configured: server.ssl.key-store-file");
    const std::string password = configurator_->readProperty("server.ssl.key-store-password", false);
    auto identity = tls_key_store::loadOrCreate(keyStore, password, clock_.wallNow());
    // Runs to its end before the listener opens, so no request can arrive ahead of what it sets
    // up. An exception from it keeps the server from starting.
    if (startupHook_) startupHook_();

    // A handler rather than a blocked mask: the start-up has already started workers, and a
    // signal that lands on one of them would otherwise end the process at once.
    if (options_.handleSignals) setTerminationHandler(onTerminationSignal);

    server_ = std::make_unique<common::boundary::HttpsServer>(serverOptions(*configurator_, port),
                                                              std::move(identity), dispatcher_, clock_);
    server_->start();
    // Reports the port the listener actually has, not the one in the settings.
    frameLog_.write(common::control::Level::INFO, "Application",
                    "Listening on https://127.0.0.1:" + std::to_string(server_->port()) + " (key store " +
                        keyStore + ")");
}

std::uint16_t Application::port() const { return server_ ? server_->port() : 0; }

// Gives the origin of the sign-on home page, or nothing when no host is set, the page's address is
// unusable or the origin comes out empty. Callers then fall back on the loopback names alone.
std::optional<std::string> Application::signOnOrigin() const {
    // Without a sign-on host the home page is on localhost, which the loopback names hold.
    const auto signOnHost = configuration::SystemProperties::get(node_server::SIGN_ON_HOST_PROPERTY);
    if (!signOnHost || signOnHost->empty()) return std::nullopt;
    try {
        std::string origin = common::boundary::OriginCheckFilter::originOf(
            node_server::getClientHomepage(HttpRequest{}, port()));
        // Browsers leave the default port out of "Origin" and "Host".
        if (origin.ends_with(":443")) origin.resize(origin.size() - 4);
        if (!origin.empty()) return origin;
    } catch (const std::invalid_argument&) {
        // A port that is no number: the single-sign-on login reports it when it runs.
    }
    return std::nullopt;
}

std::vector<std::string> Application::ownOrigins() const {
    auto origins = common::boundary::OriginCheckFilter::loopbackOrigins(port());
    if (auto signOn = signOnOrigin()) origins.push_back(std::move(*signOn));
    return origins;
}

std::vector<std::string> Application::ownHosts() const {
    auto hosts = common::boundary::HostCheckFilter::loopbackHosts(port());
    // The "Host" header carries no scheme, so the text up to and including "://" is cut off,
    // leaving for example "host:8443". This relies on the origin containing "://".
    if (auto signOn = signOnOrigin()) hosts.push_back(signOn->substr(signOn->find("://") + 3));
    return hosts;
}

// Setting the flag under the mutex keeps the waiting thread from testing it and then missing the
// notification. Further calls change nothing, as the flag is never reset here.
void Application::requestShutdown() {
    {
        std::lock_guard guard(mutex_);
        shutdownRequested_ = true;
    }
    shutdownAsked_.notify_all();
}

int Application::waitForShutdown() {
    std::thread signalWatcher;
    bool watching = options_.handleSignals;
    if (watching) {
        signalWatcher = std::thread([this] {
            for (;;) {
                {
                    // The lock lasts for this check only: requestShutdown() below takes the same
                    // mutex, and holding it through the sleep would block other callers.
                    std::lock_guard guard(mutex_);
                    if (shutdownRequested_ || stopped_) return;
                }
                if (terminationSignal != 0) {
                    // A second signal during the graceful stop ends the process at once.
                    setTerminationHandler(SIG_DFL);
                    frameLog_.write(common::control::Level::INFO, "Application",
                                    "Termination signal received");
                    requestShutdown();
                    return;
                }
                // The handler cannot wake this thread, so a signal is noticed up to about 200 ms
                // late.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    {
        std::unique_lock guard(mutex_);
        // The predicate covers a request made before this point, when the notification has already
        // passed: the wait then returns at once.
        shutdownAsked_.wait(guard, [this] { return shutdownRequested_; });
    }
    // The flag is set by now, so the watcher ends at its next check. It must be joined, as
    // destroying a joinable std::thread terminates the process.
    if (signalWatcher.joinable()) signalWatcher.join();

    // Takes a copy of the stop functions, so the observer does not depend on the member list while
    // it runs them.
    configuration::ShutdownObserver observer(
        shutdownFilter_,
        [stops = schedulerStops_] {
            for (const auto& stop : stops) stop();
        },
        nullptr, configuration::ShutdownObserver::OVERALL_TIMEOUT, frameLog_);
    observer.onShutdown();
    // The listener closes only after the observer has finished, so requests in flight can still be
    // answered and new ones refused by the filter in the meantime.
    if (server_) server_->stop();
    frameLog_.write(common::control::Level::INFO, "Application", "Server stopped");
    return 0;
}

// An exception from start() leaves here before any waiting begins; after a graceful stop the
// result is 0.
int Application::run() {
    start();
    return waitForShutdown();
}

}  // namespace mervane::system
