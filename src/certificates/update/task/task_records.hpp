#pragma once

// The update tasks' audit records: the English text of a message key with its arguments.

#include <string>
#include <string_view>
#include <vector>

#include "certificates/update/task/task_wiring.hpp"
#include "common/control/logger.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::update::task {

inline void record(const TaskWiring& w, common::control::Level level, std::string_view code,
                   std::string_view key, const std::vector<std::string>& arguments,
                   std::string_view className) {
    w.logger.log(level, code,
                 arguments.empty()
                     ? w.messages.getEnglishMessage(key)
                     : w.messages.getEnglishMessage(key, common::control::MessageArgs(arguments)),
                 className);
}

}  // namespace mervane::certificates::update::task
