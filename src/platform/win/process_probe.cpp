/*
 * Answers three questions about another process by its id: whether it still runs, its program's
 * file name, and a sum of its I/O counters. Each opens the process with limited query rights and
 * gives a negative or empty answer for an id of zero or below or a failed open.
 */
#include "platform/process_probe.h"

#include "platform/win/win_util.h"

namespace kavrin::platform {

bool process_exists(int pid) {
  if (pid <= 0) return false;
  win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // A process that exists but refuses the query still counts as running.
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return ::GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

std::string process_program(int pid) {
  if (pid <= 0) return {};
  win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return {};
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(h.get(), 0, path.data(), &size)) return {};
  path.resize(size);
  size_t slash = path.find_last_of(L"\\/");
  return win::narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

std::optional<uint64_t> process_activity(int pid) {
  if (pid <= 0) return std::nullopt;
  win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return std::nullopt;
  IO_COUNTERS io{};
  if (!::GetProcessIoCounters(h.get(), &io)) return std::nullopt;
  // The four counters are added into one number, so a change between two readings means at least
  // one of them moved.
  return io.ReadOperationCount + io.ReadTransferCount + io.WriteOperationCount +
         io.WriteTransferCount;
}

}  // namespace kavrin::platform
