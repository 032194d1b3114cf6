#include "platform/dir_lock.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "platform/dir_entry.h"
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

base::Result<void> DirLock::remove_dir_and_unlock(const std::filesystem::path& dir) && {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> links, others;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != kLockFileName)
      (is_link(it->path()) ? links : others).push_back(it->path());
  // A link inside goes as an entry, where it leads never entered; the links go first, so one
  // the system will not remove stops the removal before the session's files went.
  TreeRemoval removal;
  for (const auto* group : {&links, &others})
    for (const auto& entry : *group)
      if (!ec && removal.ok()) removal = remove_tree(entry);
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::exchange(fd_, -1)));
  if (ec || !removal.ok()) {
    ::CloseHandle(h);
    if (ec) return base::Error("cannot list " + base::path_text(dir) + ": " + ec.message());
    const std::error_code& why = removal.error;
    return base::Error("cannot remove " + base::path_text(removal.failed_at) + ": " +
                       (why.category() == std::system_category()
                            ? win::error_text(static_cast<DWORD>(why.value()))
                            : why.message()));
  }
  // The handle was opened with FILE_SHARE_DELETE: the file is marked now, so nobody opens it
  // again, and goes when the handle closes; only then can the directory go.
  ::DeleteFileW((dir / kLockFileName).c_str());
  ::CloseHandle(h);
  if (!::RemoveDirectoryW(dir.c_str())) return base::Error(win::error_text(::GetLastError()));
  return base::ok();
}

DirLock::~DirLock() {
  // Closing the handle releases the lock.
  if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)));
}

}  // namespace kavrin::platform
