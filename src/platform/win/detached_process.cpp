#include "platform/detached_process.h"

#include <algorithm>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

// What the program wrote before it ended: only what is already in the pipe, so a grandchild
// that keeps the pipe open cannot make this wait.
std::string drain_detached_pipe(HANDLE read_end) {
  std::string out;
  while (out.size() < kDetachedOutputCap) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
    DWORD want = static_cast<DWORD>(std::min<size_t>(avail, kDetachedOutputCap - out.size()));
    std::string piece(want, '\0');
    DWORD n = 0;
    if (!::ReadFile(read_end, piece.data(), want, &n, nullptr) || n == 0) break;
    out.append(piece.data(), n);
  }
  return out;
}

}  // namespace

// The application starts outside Kavrin's jobs, without Kavrin's console, with no handle of
// Kavrin's; like every other child it gets none of the secret variables. With a watch its
// output goes to a pipe of kDetachedOutputCap bytes that is read only if it ends within the
// watch; once the watch is over the pipe is closed and later writes fail.
DetachedStart start_detached(const std::string& program, const std::vector<std::string>& argv,
                             std::chrono::milliseconds watch,
                             const std::function<bool(int pid)>& settled) {
  std::wstring cmdline = win::build_command_line(argv);
  std::wstring env = win::build_environment(false, false, {});
  std::wstring app = win::widen(program);
  const bool watched = watch.count() > 0;

  win::Handle read_end, write_end, null_in;
  std::vector<char> attr_buf;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  HANDLE inherit[2] = {nullptr, nullptr};
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (watched) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, static_cast<DWORD>(kDetachedOutputCap)))
      return {-1, static_cast<int>(::GetLastError())};
    read_end = win::Handle(r);
    write_end = win::Handle(w);
    ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    null_in = win::Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &sa, OPEN_EXISTING, 0, nullptr));
    if (!null_in) return {-1, static_cast<int>(::GetLastError())};
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = write_end.get();
    si.StartupInfo.hStdError = write_end.get();
    // Only these two handles are inherited, whatever other spawns have open meanwhile.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_buf.resize(size);
    attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    inherit[0] = null_in.get();
    inherit[1] = write_end.get();
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                     sizeof inherit, nullptr, nullptr))
      return {-1, static_cast<int>(::GetLastError())};
    si.lpAttributeList = attrs;
  }
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
                CREATE_BREAKAWAY_FROM_JOB | (watched ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  auto create = [&] {
    return ::CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, watched ? TRUE : FALSE,
                            flags, env.data(), nullptr, &si.StartupInfo, &pi);
  };
  bool started = create();
  if (!started) {
    // Not allowed to leave a job Kavrin itself runs in: start inside it instead.
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    started = create();
  }
  DWORD start_error = started ? 0 : ::GetLastError();
  if (attrs) ::DeleteProcThreadAttributeList(attrs);
  if (!started) return {-1, static_cast<int>(start_error)};
  ::CloseHandle(pi.hThread);
  win::Handle process(pi.hProcess);
  write_end.reset();
  null_in.reset();
  DetachedStart result{static_cast<int>(pi.dwProcessId), 0};
  if (!watched) return result;
  const auto until = std::chrono::steady_clock::now() + watch;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto slice = settled ? std::min(left, kDetachedWatchSlice) : left;
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(slice.count())) == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(process.get(), &code);
      result.early_exit = ExitStatus{static_cast<int>(code), 0};
      result.early_output = drain_detached_pipe(read_end.get());
      break;
    }
    if (settled && settled(result.pid)) break;
  }
  return result;
}

// The Windows launch does not watch for windows, so the program's own pid is all that is asked.
bool started_by(int64_t pid, int started) {
  return pid == started;
}

std::string start_error_reason(int error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "file not found";
  if (error == ERROR_ACCESS_DENIED) return "access denied";
  return win::error_text(static_cast<DWORD>(error));
}

}  // namespace kavrin::platform
