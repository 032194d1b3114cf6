/*
 * Converts between UTF-8 and UTF-16 for the wide API, gives a path its long form, tells links from
 * attributes, and turns system error codes into text or std::error_code. The functions share no
 * state; path_error reads the path's attributes again through long_path to tell a folder from a
 * file.
 */
#include "platform/win/win_util.h"

#include "platform/reparse_tag.h"

namespace kavrin::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures: with no output buffer it returns the number of UTF-16 units
  // needed, and the second fills a string of exactly that size.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // When measuring fails, n is 0 and the result is empty.
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  // The same two passes, measuring then filling, in the other direction.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring long_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // Needs a letter, a colon and a separator, as in C:\a or c:/a; a drive-relative C:a is left as
  // it is.
  bool drive = text.size() >= 3 && text[1] == L':' && sep(text[2]) &&
               ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
  bool share = text.size() >= 3 && sep(text[0]) && sep(text[1]) && text[2] != L'?' &&
               text[2] != L'.' && !sep(text[2]);
  if (!drive && !share) return text;
  text = path.lexically_normal().native();
  for (auto& c : text)
    if (c == L'/') c = L'\\';
  // For a share the two leading backslashes give way to UNC: \\server\share becomes
  // \\?\UNC\server\share.
  return drive ? L"\\\\?\\" + text : L"\\\\?\\UNC\\" + text.substr(2);
}

// A link needs both the reparse-point attribute and a tag that counts as a link; either alone is
// not enough.
bool attributes_mean_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && reparse_tag_is_link(reparse_tag);
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // Asks for US English text; when that message cannot be had, n is 0 and the text falls back to
  // "Windows error".
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&buf),
      0, nullptr);
  std::string text;
  if (n && buf) text = narrow(std::wstring_view(buf, n));
  // The buffer was allocated by the system (FORMAT_MESSAGE_ALLOCATE_BUFFER) and is released with
  // LocalFree.
  if (buf) ::LocalFree(buf);
  // Trailing CR, LF and spaces are dropped so the code can follow on the same line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "Windows error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::error_code path_error(DWORD code, const std::filesystem::path& path, PathUse use) {
  const bool folder_reason = use == PathUse::OpenedAsFile && code == ERROR_ACCESS_DENIED;
  const bool file_reason =
      use == PathUse::ListedAsFolder &&
      (code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY || code == ERROR_PATH_NOT_FOUND);
  // Only these two pairs of use and code are reread; each costs one attribute read.
  if (folder_reason || file_reason) {
    const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    // A path that cannot be read now keeps the system's code.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
      // Opening C:\dir as a file gives ERROR_ACCESS_DENIED; a folder there becomes is_a_directory,
      // while a file keeps the real denial.
      if (folder_reason && folder) return std::make_error_code(std::errc::is_a_directory);
      if (file_reason && !folder) return std::make_error_code(std::errc::not_a_directory);
    }
  }
  return {static_cast<int>(code), std::system_category()};
}

}  // namespace kavrin::platform::win
