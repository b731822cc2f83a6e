#pragma once

// What every update task shares: the logger and the messages, and the renewal test of the
// differential CSR tasks.

#include <string_view>

#include "certificates/entity/certificate.hpp"
#include "certificates/update/update_records.hpp"

namespace mervane::common::control {
class Clock;
class Logger;
class MetadataManager;
}  // namespace mervane::common::control

namespace mervane::certificates::update {

class UpdateTask {
public:
    // The renewal test goes by `clock`.
    UpdateTask(common::control::Logger& logger, const common::control::MetadataManager& messages,
               const common::control::Clock& clock)
        : logger_(logger), messages_(messages), clock_(clock) {}

    // True when the certificate's end of validity is at or before now plus the renewal period;
    // otherwise INFO 000278 under `className` and false. The period's parse error passes through.
    bool isCertificateValidityExceeded(UpdateType type, const entity::Certificate& certificate,
                                       std::string_view renewal, std::string_view className) const;

protected:
    common::control::Logger& logger_;
    const common::control::MetadataManager& messages_;
    const common::control::Clock& clock_;
};

}  // namespace mervane::certificates::update
