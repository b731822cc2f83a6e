// mervane-msg KEY LANG [ARGS...]: prints the resolved message text.

#include <iostream>
#include <string>
#include <vector>

#include "common/control/message_tool.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return mervane::common::control::runMessageTool(arguments, std::cout, std::cerr);
}
