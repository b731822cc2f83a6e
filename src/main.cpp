/*
 * Passes the arguments after the program name to program::main and returns its result.
 */
#include <string>
#include <vector>

#include "system/entry_point.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return mervane::system::program::main(arguments);
}
