#include "platform/dir_lock.h"

#include <thread>

#include "base/path_text.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

// The lock is LockFileEx on a file inside the directory: Windows locks byte ranges of files,
// not directories. The descriptor slot holds the handle.
base::Result<DirLock> DirLock::acquire(const std::filesystem::path& dir,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  std::filesystem::path lock_file = dir / L".lock";
  win::Handle h(::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!h) return win::last_error("cannot open " + base::path_text(dir));
  while (true) {
    OVERLAPPED ov{};
    if (::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
      return DirLock(static_cast<int>(reinterpret_cast<intptr_t>(h.release())));
    DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING)
      return base::Error("cannot lock " + base::path_text(dir) + ": " + win::error_text(err));
    if (std::chrono::steady_clock::now() >= deadline)
      return base::Error("另一个 Kavrin 进程正在写入该会话（等待 " +
                         std::to_string(timeout.count() / 1000) + " 秒后放弃）：" +
                         base::path_text(dir));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

DirLock::~DirLock() {
  // Closing the handle releases the lock.
  if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)));
}

}  // namespace kavrin::platform
