#pragma once

// The store service's PKI port over the PKI client of a test, for fixtures that run the client
// against the PKI backend and content server doubles.

#include <string>
#include <vector>

#include "certificates/integration/mervane_public_key_infrastructure_esi.hpp"
#include "certificates/service/service_ports.hpp"

namespace mervane::certificates::service::testing {

// The store service's view of the PKI client, as the composition root gives it.
class ClientPki : public PkiBackend {
public:
    explicit ClientPki(integration::MervanePublicKeyInfrastructureEsi& client) : client_(client) {}
    std::vector<integration::BackendIdentifier> getBackendIdentifiers() override {
        return client_.getBackendIdentifiersInternal(false, std::nullopt);
    }
    std::vector<std::string> getCertificatesChain(
        const std::vector<integration::BackendIdentifier>& identifiers) override {
        return client_.getCertificatesChain(identifiers);
    }
    std::string fetchManifestSignature(const std::string& hash) override {
        return client_.fetchSignatureFromCDN(hash).body;
    }
    std::string fetchManifestCertificate(const std::string& hash) override {
        return client_.fetchCertificateFromCDN(hash).body;
    }
    entity::RootReplacementPackageDetailsResult downloadRRPDetails(
        const std::string& packageId, const integration::PkiRRPDetailsHolderRequest& holder) override {
        return client_.downloadRRPDetails(packageId, holder);
    }

private:
    integration::MervanePublicKeyInfrastructureEsi& client_;
};

}  // namespace mervane::certificates::service::testing
