#pragma once

// The developer command "mervane-msg KEY LANG [ARGS...]": prints the text the message API
// gives for the key in the language, with the arguments (texts) put into its placeholders.

#include <ostream>
#include <string>
#include <vector>

namespace mervane::common::control {

// arguments: KEY LANG [ARGS...] (without the program name). Returns the exit code.
int runMessageTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace mervane::common::control
