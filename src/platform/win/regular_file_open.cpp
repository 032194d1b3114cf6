#include "platform/regular_file_open.h"

#include <io.h>

#include "platform/checked_dir.h"
#include "platform/win/file_open.h"
#include "platform/win/win_util.h"

namespace kavrin::platform {

// Opening never blocks on Windows; a pipe or a device is refused by its kind. A name in a held
// folder is opened by the folder's path and the name.
base::Result<int> open_regular_os(const std::filesystem::path& path,
                                  const RegularFileLimits& limits, size_t& size,
                                  const CheckedDir* folder) {
  const std::filesystem::path full = folder ? folder->path() / path : path;
  int fd = KV_TRY(win::open_read_fd(full, true, &size, limits.follow_link));
  if (limits.single_link) {
    FILE_STANDARD_INFO info{};
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
        info.NumberOfLinks > 1) {
      ::_close(fd);
      return hard_links_error(info.NumberOfLinks);
    }
  }
  if (size > limits.max_bytes) {
    ::_close(fd);
    return too_large_error(limits);
  }
  return fd;
}

}  // namespace kavrin::platform
