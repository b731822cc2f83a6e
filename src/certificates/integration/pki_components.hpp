#pragma once

// The PKI backend client wired once, for the composition root:
//
//   certificates::integration::PkiComponents pki(PkiWiring{...});
//   auto& client = pki.provider.provide();     // at first use
//   pki.pause.interrupt();                      // at shutdown: ends every retry wait
//
// The HTTP client is shared with the other outbound clients of the composition (the identity
// provider's token endpoint, the diagnostic product's route).

#include <functional>
#include <optional>
#include <string>

#include "certificates/integration/public_key_infrastructure_provider.hpp"
#include "certificates/integration/status_changer.hpp"
#include "common/control/cdn_exception_handler.hpp"

namespace mervane::db {
class TransactionManager;
}

namespace mervane::certificates::integration {

struct PkiWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& metadata;
    users::Session& session;
    common::control::EventBus& eventBus;
    configuration::MervanePkiAndOidcPropertiesManager& settings;
    repository::CertificateRepository& certificates;
    control::importing::AbstractCertificateFactory& certificateFactory;
    HttpClientSettings http;
    OutboundConnection connection;
    // What the header set of the backend requests names.
    common::control::BackendHeaderSources headers;
    bool dravikEnabled = false;
    std::string certificateChainExchange = "false";
    // The certificate update's session; none: no update ever runs.
    PkiUpdateSession* updateSession = nullptr;
    PublicKeyInfrastructureProvider::DravikRoute dravikRoute = {};
};

class PkiComponents {
public:
    explicit PkiComponents(PkiWiring wiring);
    PkiComponents(const PkiComponents&) = delete;
    PkiComponents& operator=(const PkiComponents&) = delete;

    HttpClient http;
    common::control::HttpHeaderFactory headers;
    common::control::HttpEntityFactory entities;
    common::control::CDNExceptionHandler cdn;
    RetryPause pause;
    StatusChanger statusChanger;
    NoUpdateSession noUpdate;
    PublicKeyInfrastructureProvider provider;
};

}  // namespace mervane::certificates::integration
