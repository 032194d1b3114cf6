#include "platform/real_path.h"

#include <io.h>
#include <winternl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

// The DOS form of a name the system gives: "\\?\UNC\server\share" as "\\server\share" and
// "\\?\C:\a" (or the object name "\??\C:\a") as "C:\a".
std::optional<std::filesystem::path> dos_form(std::wstring name) {
  if (name.rfind(LR"(\\?\UNC\)", 0) == 0 || name.rfind(LR"(\??\UNC\)", 0) == 0)
    return std::filesystem::path(L"\\\\" + name.substr(8));
  if (name.rfind(LR"(\\?\)", 0) == 0 || name.rfind(LR"(\??\)", 0) == 0) name.erase(0, 4);
  return std::filesystem::path(name);
}

// The object name of an open handle: wine's GetFinalPathNameByHandleW gives up on a name past
// 260 characters, its object name ("\??\Z:\...") does not. On Windows the object name is a
// device path ("\Device\HarddiskVolume3\..."), which is not taken.
std::optional<std::filesystem::path> object_name_of(HANDLE h) {
  constexpr ULONG kBytes = 70000;
  auto buffer = std::make_unique<uint64_t[]>(kBytes / sizeof(uint64_t));
  ULONG got = 0;
  if (::NtQueryObject(h, static_cast<OBJECT_INFORMATION_CLASS>(1), buffer.get(), kBytes, &got) < 0)
    return std::nullopt;
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.get());
  std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
  if (text.rfind(LR"(\??\)", 0) != 0) return std::nullopt;
  return dos_form(std::move(text));
}

// The name the system reports for an open handle: the one every link and junction leads to.
std::optional<std::filesystem::path> final_path_of(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return object_name_of(h);
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.assign(n + 1, L'\0');
    if (attempt == 1) return std::nullopt;
  }
  return dos_form(std::move(buf));
}

}  // namespace

std::optional<std::filesystem::path> win::final_path_of_handle(HANDLE h) {
  return final_path_of(h);
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& existing) {
  // Opening with backup semantics gives a handle to a directory as well as a file.
  win::Handle h(::CreateFileW(win::long_path(existing).c_str(), FILE_READ_ATTRIBUTES,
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
