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
  // Without the wide line the narrow arguments are still better than none.
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  args.reserve(n > 1 ? static_cast<size_t>(n - 1) : 0);
  for (int i = 1; i < n; ++i) args.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace kavrin::platform
