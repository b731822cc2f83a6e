#pragma once

// Shared pieces of the validation tests: the real English bundles, a recording logger and
// records built field by field.

#include <memory>
#include <optional>
#include <string>

#include "certificates/entity/certificate.hpp"
#include "common/control/metadata_manager.hpp"
#include "testing/logs_fixtures.hpp"

namespace mervane::certificates::control::validation::test {

using entity::CertificateType;
using entity::MervaneCertificate;
using entity::MervaneCertificatePtr;

inline const common::control::MetadataManager& messages() {
    static const common::control::MetadataManager m;
    return m;
}

// The system's clock, no tolerance setting, alerts dropped.
inline const common::control::SystemClock systemClock;
inline const entity::EntityEnvironment environment{systemClock};

inline MervaneCertificatePtr record(std::optional<CertificateType> type) {
    auto c = std::make_shared<MervaneCertificate>();
    c->store.storedType = type;
    return c;
}

inline std::string repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace mervane::certificates::control::validation::test
