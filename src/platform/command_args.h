// The arguments the program was started with, as UTF-8 text. Windows hands main() its
// arguments in the ANSI code page, which cannot hold most characters: there they are read again
// from the wide command line.
#pragma once

#include <string>
#include <vector>

namespace kavrin::platform {

// The arguments after the program's name.
std::vector<std::string> command_args(int argc, char** argv);

}  // namespace kavrin::platform
