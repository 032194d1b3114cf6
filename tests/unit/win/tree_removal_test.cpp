// The Windows tree removal walks by handle: a deep tree (past 260 characters) with read-only
// files and folders goes whole, counted entry by entry; the session lock's removal goes the same
// way, its lock file last.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/dir_entry.h"
#include "platform/dir_lock.h"
#include "platform/win/win_util.h"
#include "support/test_util.h"

namespace kavrin::platform {
namespace {

namespace fs = std::filesystem;

// `levels` folders of 50 characters below `top`, each holding a read-only file; the deepest
// folder read-only too. The number of entries made, `top` counted.
int plant_deep_tree(const fs::path& top, int levels) {
  int entries = 1;
  fs::path dir = top;
  fs::create_directories(dir);
  for (int i = 0; i < levels; ++i) {
    dir /= std::wstring(49, L'd') + std::to_wstring(i);
    EXPECT_TRUE(::CreateDirectoryW(win::long_path(dir).c_str(), nullptr)) << i;
    const fs::path file = dir / L"f.txt";
    HANDLE h = ::CreateFileW(win::long_path(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_READONLY, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << i;
    ::CloseHandle(h);
    entries += 2;
  }
  ::SetFileAttributesW(win::long_path(dir).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_GT(win::long_path(dir / L"f.txt").size(), 300u);
  return entries;
}

TEST(WinTreeRemoval, ADeepTreeWithReadOnlyEntriesGoesWhole) {
  test::TempDir tmp;
  const fs::path top = tmp.path() / L"top";
  const int entries = plant_deep_tree(top, 8);
  TreeRemoval removal = remove_tree(top);
  EXPECT_TRUE(removal.ok()) << removal.error.message() << " at " << removal.failed_at;
  EXPECT_EQ(removal.removed, static_cast<uint64_t>(entries));
  EXPECT_EQ(entry_kind(top), EntryKind::missing);
  // Nothing there is no failure.
  EXPECT_TRUE(remove_tree(top).ok());
}

TEST(WinTreeRemoval, TheSessionLockRemovalWalksTheSameWay) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / L"session";
  plant_deep_tree(dir, 6);
  auto lock = DirLock::acquire(dir, std::chrono::seconds(5));
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  auto removed = std::move(lock).value().remove_dir_and_unlock(dir);
  EXPECT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_EQ(entry_kind(dir), EntryKind::missing);
}

}  // namespace
}  // namespace kavrin::platform
