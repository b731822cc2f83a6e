/*
 * Raises the two error families of the data model from a plain message, so callers include only
 * entity_errors.hpp, not the exception header.
 */
#include "certificates/entity/entity_errors.hpp"

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::entity {

void throwCertificateException(const std::string& message) {
    throw common::control::KAVROCertificateException(message);
}

void throwInvalidInput(const std::string& message) { throw common::control::InvalidInputException(message); }

}  // namespace mervane::certificates::entity
