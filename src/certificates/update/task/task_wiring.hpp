#pragma once

// What the update tasks are built with, handed to every task alike: a task takes the pieces it
// uses in its constructor, so the composition (update_components.hpp) makes each task from this
// one record in one line.
//
//   MervaneCreateCSRsTask createCSRs{wiring};

#include <functional>
#include <string>
#include <string_view>

#include "certificates/control/tools/certificate_tools_provider.hpp"
#include "certificates/update/update_session.hpp"

namespace mervane::common::control {
class Logger;
class MetadataManager;
class ThreadPool;
}  // namespace mervane::common::control
namespace mervane::db {
class TransactionManager;
}
namespace mervane::users {
class Session;
}
namespace mervane::certificates::integration {
class MervanePublicKeyInfrastructureEsi;
}
namespace mervane::certificates::control::importing {
class CertificatesComponents;
}
namespace mervane::certificates::repository {
class PermissionRepository;
class EnhanceRightsPermissionRepository;
class PreSupplyConfigurationRepository;
}  // namespace mervane::certificates::repository
namespace mervane::certificates::replacement {
class ReplacementComponents;
}

namespace mervane::certificates::update::task {

struct TaskWiring {
    db::TransactionManager& transactions;
    common::control::Logger& logger;
    const common::control::MetadataManager& messages;
    UpdateSession& session;
    users::Session& users;
    // The store's import, search, deletion and policy.
    control::importing::CertificatesComponents& certificates;
    // The same engines with the signing-request engine.
    control::tools::CertificateToolsProvider& tools;
    repository::PermissionRepository& permissionRepository;
    repository::EnhanceRightsPermissionRepository& enhancedPermissionRepository;
    repository::PreSupplyConfigurationRepository& preSupplyRepository;
    // The PKI client (made at first use).
    std::function<integration::MervanePublicKeyInfrastructureEsi&()> pki;
    // A setting's value by key (the empty text when it is set nowhere).
    std::function<std::string(std::string_view)> setting;
    // The ETM root replacement packages' storing and check; none: the package step fails.
    replacement::ReplacementComponents* replacement = nullptr;
};

}  // namespace mervane::certificates::update::task
