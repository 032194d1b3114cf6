/*
 * Lists a folder's entry names through FindFirstFileExW on the long form of the path, leaving out
 * "." and "..". A failure at the first call or partway through gives an empty list and the error
 * in ec.
 */
#include "platform/dir_list.h"

#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace fs = std::filesystem;

std::vector<fs::path> list_dir(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  std::vector<fs::path> names;
  std::wstring pattern = win::long_path(dir);
  // Without a separator, "C:\foo" plus "*" would match the siblings starting with foo instead of
  // what the folder holds.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    ec = win::path_error(::GetLastError(), dir, win::PathUse::ListedAsFolder);
    return names;
  }
  do {
    std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (::FindNextFileW(find, &found));
  DWORD err = ::GetLastError();
  ::FindClose(find);
  // ERROR_NO_MORE_FILES ends a full listing; any other error drops the names gathered so far.
  if (err != ERROR_NO_MORE_FILES) {
    ec.assign(static_cast<int>(err), std::system_category());
    names.clear();
  }
  return names;
}

}  // namespace kavrin::platform
