#pragma once

// The per-user switch of the extended validation (VALIDATE_CERTS), as the REST interface sets it.
//
//   ExtendedValidationService switcher({frame, validation});
//   switcher.enableExtendedValidation({true});   // "ON"

#include <string>

#include "certificates/entity/request_records.hpp"

namespace mervane::certificates::control::tools {
class ExtendedValidation;
}

namespace mervane::certificates::service {

class StoreFrame;

class ExtendedValidationService {
public:
    struct Collaborators {
        StoreFrame& frame;
        control::tools::ExtendedValidation& extendedValidation;
    };

    explicit ExtendedValidationService(Collaborators collaborators) : c_(collaborators) {}

    // Writes the current user's VALIDATE_CERTS ("true" or "false", whatever it held) with two
    // INFO 000618 records; "ON" or "OFF".
    std::string enableExtendedValidation(const entity::Enablement& enablement);

private:
    Collaborators c_;
};

}  // namespace mervane::certificates::service
