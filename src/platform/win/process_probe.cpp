#include "platform/process_probe.h"

#include "platform/win/win_util.h"

namespace kavrin::platform {

bool process_exists(int pid) {
  if (pid <= 0) return false;
  win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return ::GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

}  // namespace kavrin::platform
