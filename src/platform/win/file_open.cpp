#include "platform/win/file_open.h"

#include <fcntl.h>
#include <io.h>

#include "platform/dir_entry.h"
#include "platform/fd_read.h"
#include "platform/fs.h"
#include "platform/win/win_util.h"

namespace kavrin::platform::win {

base::Result<int> open_read_fd(const std::filesystem::path& path, bool regular_only, size_t* size,
                               bool follow_link) {
  // The entry's own attributes first: a handle opened on a link may still report the target's
  // (wine opens what a Linux link leads to).
  if (!follow_link && is_link(path)) return base::Error("is a symbolic link");
  // Backup semantics let a directory open, so it is refused by kind rather than by access.
  HANDLE h = ::CreateFileW(
      long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Error(error_text(::GetLastError()));
  // Not GetFileInformationByHandle: it asks for the volume's serial number too, which wine
  // fetches from its mount manager, several times the cost of the rest of a small file's read.
  FILE_STANDARD_INFO info{};
  bool have_info = ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!follow_link && ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      attributes_mean_link(tag.FileAttributes, tag.ReparseTag)) {
    ::CloseHandle(h);
    return base::Error("is a symbolic link");
  }
  if (regular_only) {
    bool dir = have_info && info.Directory;
    if (::GetFileType(h) != FILE_TYPE_DISK || dir || !have_info) {
      ::CloseHandle(h);
      // A folder is said as one, in the words the Linux build uses, not as a bad name.
      return base::Error((dir ? error_code_text(std::make_error_code(std::errc::is_a_directory))
                              : error_text(ERROR_INVALID_FUNCTION)) +
                         ": not a regular file");
    }
  }
  if (size && have_info) *size = static_cast<size_t>(info.EndOfFile.QuadPart);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return base::Error(error_text(ERROR_TOO_MANY_OPEN_FILES));
  }
  return fd;
}

}  // namespace kavrin::platform::win
