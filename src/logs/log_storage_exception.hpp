#pragma once

// The audit-log store failed: not opened, already open, unreadable, or a damaged record.

#include "common/control/kavro_exception.hpp"

namespace mervane::logs {

MERVANE_KAVRO_ERROR(LogStorageException, common::control::KAVROException)

}  // namespace mervane::logs
