#include "common/control/message_tool.hpp"

#include "common/control/metadata_manager.hpp"

namespace mervane::common::control {

int runMessageTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() < 2) {
        err << "usage: mervane-msg KEY LANG [ARGS...]\n";
        return 2;
    }
    const std::vector<std::string> values(arguments.begin() + 2, arguments.end());
    const MetadataManager messages;
    out << messages.getMessage(arguments[0], MessageArgs(values), arguments[1]) << '\n';
    return 0;
}

}  // namespace mervane::common::control
