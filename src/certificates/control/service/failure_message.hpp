#pragma once

// The text of a failure, for the records and answers of the store service that name their cause.

#include <exception>
#include <string>

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::control::service {

// A KAVROException's own message, else what(); empty without a failure or for a foreign one.
inline std::string messageOf(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const common::control::KAVROException& e) {
        return e.getMessage();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

}  // namespace mervane::certificates::control::service
