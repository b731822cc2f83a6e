#pragma once

// Certificate and chain replacement packages for the current user: the selection setting, the
// request of each interface version, the target of version 3, ZK numbers turned into key
// identifiers, and one record before and one after each search.
//
//   ReplacementPackagesService packages({frame, logger, messages, factory, target, ...});
//   auto result = packages.getCertificateReplacementPackageWithTargetDetermination(request);

#include <string>

#include "certificates/control/tools/backend_identifiers.hpp"
#include "certificates/entity/request_records.hpp"
#include "certificates/service/store_settings.hpp"
#include "provider/pkcs12/pkcs12_manager.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
}  // namespace mervane::common::control
namespace mervane::certificates::replacement {
class ReplacementPackageFactory;
class ReplacementTargetDetermination;
}  // namespace mervane::certificates::replacement

namespace mervane::certificates::service {

class StoreFrame;

// "backend [x], ecu [ ], link [ ], root [x]" and "root [x], backend [x], link [ ]".
std::string getReplacementLoggingString(const entity::CertificateReplacementPackageExtendedResult& result);
std::string getChainReplacementLoggingMessage(const entity::ChainReplacementPackageResult& result);

class ReplacementPackagesService {
public:
    struct Collaborators {
        StoreFrame& frame;
        common::control::Logger& logger;
        const common::control::MetadataManager& messages;
        const provider::pkcs12::ZkNoValidator& zkNumbers;
        control::tools::BackendIdentifiers& backendIdentifiers;
        const StoreServiceSettings& settings;
        // Certificate and chain replacement packages and the target of version 3 (std::logic_error
        // at the first use without them).
        replacement::ReplacementPackageFactory* packageFactory = nullptr;
        replacement::ReplacementTargetDetermination* targetDetermination = nullptr;
    };

    explicit ReplacementPackagesService(Collaborators collaborators) : c_(collaborators) {}

    // Versions 2 and 3: the package for the request's target, built automatically or from the
    // certificates marked for testing as CERT_SELECTION says; one record before and one after.
    entity::CertificateReplacementPackageExtendedResult getCertificateReplacementPackage(
        const entity::AbstractCertificateReplacementPackageInput& request, bool chainExchange);
    // Version 1 only under manual selection (KAVROCertificateException "certificateNotFound").
    entity::CertificateReplacementPackageExtendedResult getCertificateReplacementPackageV1(
        const entity::CertificateReplacementPackageV1Input& request);
    // Version 3: the target determined and stored in the request; a VIN of the wrong length is
    // recorded (000192X) and used.
    entity::CertificateReplacementPackageExtendedResult
    getCertificateReplacementPackageWithTargetDetermination(
        entity::CertificateReplacementPackageV3Input& request);
    entity::ChainReplacementPackageResult getChainReplacementPackage(
        entity::ChainReplacementPackageInput& request);

private:
    replacement::ReplacementPackageFactory& packageFactory();
    // The package as getCertificateReplacementPackage answers it, in the caller's transaction.
    entity::CertificateReplacementPackageExtendedResult replacementPackage(
        const entity::AbstractCertificateReplacementPackageInput& request, bool chainExchange);

    Collaborators c_;
};

}  // namespace mervane::certificates::service
