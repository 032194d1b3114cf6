// Internal to the Windows half of the platform area: UTF-8 <-> UTF-16 for the wide API, the
// system's error texts and an owned handle.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace kavrin::platform::win {

// Invalid UTF-8 becomes U+FFFD; unpaired surrogates likewise on the way back.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The form of a path that the system takes past 260 characters: an absolute path on a drive
// gets the prefix \\?\ (C:\a becomes \\?\C:\a), a share's \\server\share becomes
// \\?\UNC\server\share; it is normalised as text first ("/" made a backslash, "." and ".."
// resolved, doubled separators dropped), since the prefix turns the system's own clean-up off.
// A relative path, or one with a prefix already, is given as it is. The file-system calls of the
// platform layer take their paths through it.
std::wstring long_path(const std::filesystem::path& path);

// Whether an entry with these attributes and reparse tag (FindFirstFileW's dwReserved0, a
// directory listing's EaSize, FileAttributeTagInfo) is a link: platform/reparse_tag.h.
bool attributes_mean_link(DWORD attributes, DWORD reparse_tag);

// The name the system reports for an open handle (every link and junction on the way resolved),
// in real_path's form; nullopt when it cannot be told.
std::optional<std::filesystem::path> final_path_of_handle(HANDLE h);

// "The system cannot find the file specified. (os error 2)".
std::string error_text(DWORD code);
inline base::Error last_error(const std::string& what) {
  return base::Error(what + ": " + error_text(::GetLastError()));
}

// What a failed call did with its path.
enum class PathUse { OpenedAsFile, ListedAsFolder };
// A failure on `path` said by what the path is, where the system's code names another reason:
// a folder opened as a file fails "access denied" (EISDIR here), a file listed as a folder
// "invalid name" or "not a directory name" (ENOTDIR here), as the other system says them. Only
// that use gets that text: a folder that may not be listed stays "access denied". Any other
// code stays the system's.
std::error_code path_error(DWORD code, const std::filesystem::path& path, PathUse use);

// MoveFileExW over an existing target with write-through, retried for a moment while another
// program holds the target open. False with the error code when it failed.
bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to, DWORD& err);

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kavrin::platform::win
