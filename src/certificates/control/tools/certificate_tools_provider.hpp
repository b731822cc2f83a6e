#pragma once

// The engines that the certificate-update tasks are built with, handed out together. Set once
// by the composition root; the references outlive every task.
//
//   CertificateToolsProvider tools = certificateTools(certificatesComponents, metadata);
//   SomeUpdateTask task(tools.searchEngine, tools.importer);

#include "certificates/control/chain/chain_services.hpp"
#include "certificates/control/importing/certificates_components.hpp"

namespace mervane::certificates::control::tools {

// The signing-request and signing engines (set by the composition root beside these tools).
class CertificateSignRequestEngine;
class MervaneSignCodingDataEngine;

struct CertificateToolsProvider {
    importing::ImportCertificatesEngine& importer;
    search::SearchEngine& searchEngine;
    search::ValidityFilters& validityFilters;
    search::CertificateSelection& selection;
    search::EnhancedRightsSelection& enhancedRights;
    search::DynamicPermissionRanking& permissionRanking;
    importing::SystemIntegrityChecker& systemIntegrityCheck;
    importing::AbstractCertificateFactory& factory;
    const common::control::MetadataManager& i18n;
    chain::DeleteCertificatesEngine& deleteCertificatesEngine;
    // Set by the composition root once the engine is built.
    CertificateSignRequestEngine* certificateSignRequestEngine = nullptr;
    MervaneSignCodingDataEngine* signCodingDataEngine = nullptr;
};

// The signing engine of the tools (std::logic_error while none is set).
MervaneSignCodingDataEngine& signingEngineOf(const CertificateToolsProvider& tools);

// The tools of the wired chain of trust and import pipeline.
inline CertificateToolsProvider certificateTools(importing::CertificatesComponents& components,
                                                 const common::control::MetadataManager& messages) {
    return {components.engine,
            components.searchEngine,
            components.validityFilters,
            components.selection,
            components.enhancedRights,
            components.permissionRanking,
            components.integrityChecker,
            components.factory,
            messages,
            components.deleteEngine};
}

}  // namespace mervane::certificates::control::tools
