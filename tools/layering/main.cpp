// mervane-layering includes|doc <library map> <path>: checks src/ or docs/architecture.md against
// the link lines of src/CMakeLists.txt (see layering.hpp).

#include <iostream>
#include <string>
#include <vector>

#include "layering.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return mervane::tools::layering::run(arguments, std::cout, std::cerr);
}
