// A failure on a path is said by what the path is only where the call's use of it makes the
// system's code name another reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/win/win_util.h"
#include "support/test_util.h"

namespace kavrin::platform::win {
namespace {

namespace fs = std::filesystem;

TEST(WinPathError, EachTextOnlyWhereThePathWasUsedSo) {
  test::TempDir dir;
  const fs::path folder = dir / "sub";
  const fs::path file = dir / "f.txt";
  fs::create_directories(folder);
  std::ofstream(file) << "x";
  const auto system = [](DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category());
  };
  struct Row {
    const char* name;
    DWORD code;
    fs::path path;
    PathUse use;
    std::error_code said;
  };
  const Row rows[] = {
      {"a folder opened as a file", ERROR_ACCESS_DENIED, folder, PathUse::OpenedAsFile,
       std::make_error_code(std::errc::is_a_directory)},
      // A folder the user may not list is not said to be a folder.
      {"a folder that may not be listed", ERROR_ACCESS_DENIED, folder, PathUse::ListedAsFolder,
       system(ERROR_ACCESS_DENIED)},
      {"a file that may not be read", ERROR_ACCESS_DENIED, file, PathUse::OpenedAsFile,
       system(ERROR_ACCESS_DENIED)},
      {"a file listed as a folder", ERROR_DIRECTORY, file, PathUse::ListedAsFolder,
       std::make_error_code(std::errc::not_a_directory)},
      {"a file listed, invalid name", ERROR_INVALID_NAME, file, PathUse::ListedAsFolder,
       std::make_error_code(std::errc::not_a_directory)},
      {"a file opened, invalid name", ERROR_INVALID_NAME, file, PathUse::OpenedAsFile,
       system(ERROR_INVALID_NAME)},
      {"a missing path", ERROR_ACCESS_DENIED, dir / "none", PathUse::OpenedAsFile,
       system(ERROR_ACCESS_DENIED)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(path_error(row.code, row.path, row.use), row.said);
  }
}

}  // namespace
}  // namespace kavrin::platform::win
