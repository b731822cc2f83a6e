#pragma once

// Ties the fields of a signing request to the requested certificate kind. Every broken rule is
// collected; one KAVROCertificateException (key certificateSignReqFailed) listing them all is
// recorded ("000105X", English) and handed once to the caller's output: the throwing output for
// requests of the REST interface, a CSRValidationFailureOutput for CSRs built from downloaded
// permissions (which marks request and permission invalid and returns).

#include <functional>
#include <string>

#include "certificates/control/validation/validation_failure_output.hpp"
#include "certificates/entity/certificate_sign_request.hpp"
#include "certificates/entity/validation_state.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::validation {

namespace sign_request {

inline constexpr const char* kNoncePattern = "^([a-zA-Z0-9]+){2}(-([a-zA-Z0-9]+){2}){31}";

// A kind text that names no kind raises CertificateType::valueFromString's error before any
// rule; a time-certificate nonce that is not Base64 raises the decoder's std::invalid_argument.
void validate(const entity::CertificateSignRequest& request, common::control::Logger& logger,
              const common::control::MetadataManager& messages, ValidationFailureOutput& output);

}  // namespace sign_request

// Records a failed CSR validation of a request built from a permission: permission and request
// become invalid, one WARNING "000317X" names the permission, nothing is thrown.
class CSRValidationFailureOutput final : public ValidationFailureOutput {
public:
    // PermissionT is a ValidationState with its own setValid and a text form toString().
    template <class PermissionT>
    CSRValidationFailureOutput(entity::ValidationState& state, PermissionT& permission,
                               common::control::Logger& logger)
        : state_(state),
          setPermissionValid_([&permission](bool valid) { permission.setValid(valid); }),
          permissionText_([&permission] { return std::string(permission.toString()); }),
          logger_(logger) {}

    CSRValidationFailureOutput(entity::ValidationState& state, std::function<void(bool)> setPermissionValid,
                               std::function<std::string()> permissionText, common::control::Logger& logger)
        : state_(state),
          setPermissionValid_(std::move(setPermissionValid)),
          permissionText_(std::move(permissionText)),
          logger_(logger) {}

    void outputFailure(const std::exception_ptr& error) override;

private:
    entity::ValidationState& state_;
    std::function<void(bool)> setPermissionValid_;
    std::function<std::string()> permissionText_;
    common::control::Logger& logger_;
};

}  // namespace mervane::certificates::control::validation
