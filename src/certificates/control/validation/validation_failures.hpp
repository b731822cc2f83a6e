#pragma once

// Building, recording and delivering the errors of the input checks: the error carries the text
// of the key in the request's language and the key; the WARNING audit record carries the
// English text, the code and the error's simple class name.

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "certificates/control/validation/validation_failure_output.hpp"
#include "common/control/error_text.hpp"
#include "common/control/kavro_exception.hpp"
#include "common/control/logger.hpp"
#include "common/control/message_args.hpp"
#include "common/control/metadata_manager.hpp"

namespace mervane::certificates::control::validation::failures {

inline std::string localised(const common::control::MetadataManager& m, std::string_view key,
                             const common::control::MessageArgs& args) {
    return args.empty() ? m.getMessage(key) : m.getMessage(key, args);
}

inline std::string english(const common::control::MetadataManager& m, std::string_view key,
                           const common::control::MessageArgs& args) {
    return args.empty() ? m.getEnglishMessage(key) : m.getEnglishMessage(key, args);
}

// The error of the key, after its record has been written.
template <class E>
E recorded(std::string_view key, const common::control::MessageArgs& args, std::string_view code,
           const common::control::MetadataManager& m, common::control::Logger& logger) {
    E error(localised(m, key, args), std::string(key));
    logger.log(common::control::Level::WARNING, code, english(m, key, args),
               common::control::simpleClassName(typeid(E)));
    return error;
}

template <class E>
[[noreturn]] void raise(std::string_view key, const common::control::MessageArgs& args, std::string_view code,
                        const common::control::MetadataManager& m, common::control::Logger& logger) {
    throw recorded<E>(key, args, code, m, logger);
}

template <class E>
void deliver(std::string_view key, const common::control::MessageArgs& args, std::string_view code,
             const common::control::MetadataManager& m, common::control::Logger& logger,
             ValidationFailureOutput& output) {
    output.outputFailure(std::make_exception_ptr(recorded<E>(key, args, code, m, logger)));
}

}  // namespace mervane::certificates::control::validation::failures
