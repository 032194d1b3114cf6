#include "platform/dir_lock.h"

#include <system_error>
#include <thread>
#include <utility>

#include "base/path_text.h"
#include "platform/dir_entry.h"
#include "platform/fs.h"
#include "platform/win/tree_removal.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

const wchar_t kLockFileName[] = L".lock";

}  // namespace

// The lock is LockFileEx on a file inside the directory: Windows locks byte ranges of files,
// not directories. The descriptor slot holds the handle.
base::Result<DirLock> DirLock::acquire(const std::filesystem::path& dir,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  std::filesystem::path lock_file = dir / kLockFileName;
  win::Handle h(::CreateFileW(win::long_path(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE,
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

// The tree goes by handle as `remove_tree` removes it, all but the lock file; that file,
// opened with FILE_SHARE_DELETE, is marked for deletion (nobody opens it again) and goes as its
// handle closes; only then can the directory go.
base::Result<void> DirLock::remove_dir_and_unlock(const std::filesystem::path& dir) && {
  win::Handle lock(reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::exchange(fd_, -1))));
  auto failed = [](const std::filesystem::path& at, const std::error_code& why) {
    return base::Error("cannot remove " + base::path_text(at) + ": " + error_code_text(why));
  };
  std::error_code ec;
  win::Handle folder = win::open_dir_for_removal(dir, ec);
  if (!folder) return failed(dir, ec);
  TreeRemoval removal;
  win::remove_contents(folder.get(), dir, kLockFileName, removal);
  if (!removal.ok()) return failed(removal.failed_at, removal.error);
  ::DeleteFileW(win::long_path(dir / kLockFileName).c_str());
  lock.reset();
  if (auto gone = win::delete_open_entry(folder.get())) return failed(dir, gone);
  return base::ok();
}

DirLock::~DirLock() {
  // Closing the handle releases the lock.
  if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)));
}

}  // namespace kavrin::platform
