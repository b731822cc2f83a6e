#pragma once

// Errors of the start-up checks and of the system coupling. Their REST answers are registered by
// addErrorAnswers (system_error_answers.hpp).

#include "common/control/kavro_exception.hpp"

namespace mervane::system {

// A setting or file that stops the start.
MERVANE_KAVRO_ERROR(ConfigurationCheckException, common::control::KAVROException)
MERVANE_KAVRO_ERROR(SysCouplingKeyNotFound, common::control::KAVROException)
MERVANE_KAVRO_ERROR(SysCouplingMetadataNotFoundException, common::control::KAVROException)
// The coupling store or its keys failed (500).
MERVANE_KAVRO_ERROR(SystemCouplingException, common::control::KAVROException)

}  // namespace mervane::system
