#include "common/control/lack_of_space.hpp"

#include <cerrno>
#include <system_error>

#include "common/control/kavro_exception.hpp"

namespace mervane::common::control {

namespace {

bool saysLackOfSpace(const std::exception& error) {
    if (dynamic_cast<const LackOfSpace*>(&error) != nullptr) return true;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_code& code = system->code();
        return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
               isLackOfSpaceErrno(code.value());
    }
    return false;
}

}  // namespace

bool isLackOfSpaceErrno(int error) { return error == ENOSPC || error == EDQUOT; }

bool isLackOfSpace(const std::exception& error) {
    if (saysLackOfSpace(error)) return true;
    return isLackOfSpace(KAVROException::directCause(error));
}

bool isLackOfSpace(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    // A cause chain is short; the bound only guards against one that loops.
    for (int depth = 0; current && depth < 32; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (saysLackOfSpace(e)) return true;
            current = KAVROException::directCause(e);
        } catch (...) {
            return false;
        }
    }
    return false;
}

}  // namespace mervane::common::control
