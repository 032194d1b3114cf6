#include "platform/real_path.h"

#include <io.h>

#include <string>

#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

// The name the system reports for an open handle: the one every link and junction leads to.
std::optional<std::filesystem::path> final_path_of(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.assign(n + 1, L'\0');
    if (attempt == 1) return std::nullopt;
  }
  if (buf.rfind(LR"(\\?\UNC\)", 0) == 0) return std::filesystem::path(L"\\\\" + buf.substr(8));
  if (buf.rfind(LR"(\\?\)", 0) == 0) buf.erase(0, 4);
  return std::filesystem::path(buf);
}

}  // namespace

std::optional<std::filesystem::path> real_path(const std::filesystem::path& existing) {
  // Opening with backup semantics gives a handle to a directory as well as a file.
  win::Handle h(::CreateFileW(existing.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  return final_path_of(h.get());
}

std::optional<std::filesystem::path> real_path_of_open_file(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return final_path_of(h);
}

}  // namespace kavrin::platform
