#pragma once

// The target of a version-3 replacement-package request: ECU when the ECU certificate already
// hangs under the target backend CA, BACKEND when its current backend CA and the target one
// share a root CA, else ROOT.

#include "certificates/replacement/replacement_packages.hpp"

namespace mervane::certificates::replacement {

class ReplacementTargetDetermination {
public:
    ReplacementTargetDetermination(control::search::SearchEngine& search, ReplacementSession session,
                                   common::control::Logger& logger,
                                   const common::control::MetadataManager& messages,
                                   control::importing::AbstractCertificateFactory& factory)
        : search_(search),
          session_(std::move(session)),
          logger_(logger),
          messages_(messages),
          factory_(factory) {}

    // CertificateNotFoundException "determiningTargetCertificateNotFound" when the request
    // certificate does not parse or a CA of the decision is not stored.
    ReplacementTarget basedOn(const entity::CertificateReplacementPackageV3Input& request);

    static constexpr const char* kClassName = "ReplacementTargetDetermination";

private:
    CertificatePtr findCertificate(const OptionalText& skiHex);
    [[noreturn]] void logAndThrowCertNotFound();

    control::search::SearchEngine& search_;
    ReplacementSession session_;
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    control::importing::AbstractCertificateFactory& factory_;
};

}  // namespace mervane::certificates::replacement
