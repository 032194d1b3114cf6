#include "platform/detached_process.h"

#include "platform/win/command_line.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

// The application starts outside Kavrin's jobs, without Kavrin's console, with no handle of
// Kavrin's; like every other child it gets none of the secret variables.
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv) {
  std::wstring cmdline = win::build_command_line(argv);
  std::wstring env = win::build_environment(false, false, {});
  std::wstring app = win::widen(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
                CREATE_BREAKAWAY_FROM_JOB;
  if (!::CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, FALSE, flags, env.data(),
                        nullptr, &si, &pi)) {
    // Not allowed to leave a job Kavrin itself runs in: start inside it instead.
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    if (!::CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, FALSE, flags, env.data(),
                          nullptr, &si, &pi))
      return {-1, static_cast<int>(::GetLastError())};
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {static_cast<int>(pi.dwProcessId), 0};
}

std::string start_error_reason(int error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "file not found";
  if (error == ERROR_ACCESS_DENIED) return "access denied";
  return win::error_text(static_cast<DWORD>(error));
}

}  // namespace kavrin::platform
