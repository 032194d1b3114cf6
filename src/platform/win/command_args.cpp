#include "platform/command_args.h"

// shellapi.h needs the types of windows.h first.
// clang-format off
#include "platform/win/win_util.h"
#include <shellapi.h>
// clang-format on

namespace kavrin::platform {

std::vector<std::string> command_args(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) {
    // Without the wide line the narrow arguments are still better than none.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  std::vector<std::string> args;
  args.reserve(n > 1 ? static_cast<size_t>(n - 1) : 0);
  for (int i = 1; i < n; ++i) args.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace kavrin::platform
