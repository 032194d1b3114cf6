// The tree removal: what goes, what stays where a link leads, a tree deeper than the system's
// path and descriptor limits, and a folder swapped for a link while the removal runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/dir_entry.h"
#include "support/entry_exchanger.h"
#include "support/test_util.h"

namespace kavrin::platform {
namespace {

namespace fs = std::filesystem;

size_t files_in(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

void fill(const fs::path& dir, size_t files) {
  fs::create_directories(dir);
  for (size_t i = 0; i < files; ++i) std::ofstream(dir / ("f" + std::to_string(i))) << "x";
}

TEST(TreeRemoval, RemovesEntriesNeverWhereLinksLead) {
  test::TempDir t;
  fill(t / "outside", 3);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    uint64_t removed;
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, 0},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, 1},
      {"a link to a folder",
       [&](const fs::path& p) { fs::create_directory_symlink(t / "outside", p); }, 1},
      {"a folder holding links and a read-only file",
       [&](const fs::path& p) {
         fill(p / "a/b", 2);
         fs::create_directory_symlink(t / "outside", p / "out");
         fs::create_directory_symlink(t / "outside", p / "a/out");
         fs::create_symlink(t / "outside/f0", p / "a/b/f");
         fs::permissions(p / "a/b/f1", fs::perms::owner_read);
       },
       // the folder, a, b, b's two files and link, and the two links to the folder
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path victim = t / "victim";
    c.make(victim);
    TreeRemoval removal = remove_tree(victim);
    EXPECT_TRUE(removal.ok()) << removal.error.message() << " at " << removal.failed_at;
    EXPECT_EQ(removal.removed, c.removed);
    EXPECT_EQ(entry_kind(victim), EntryKind::missing);
    EXPECT_EQ(files_in(t / "outside"), 3u);
  }
  // A path written with a trailing separator names the folder itself.
  fill(t / "slash", 1);
  EXPECT_EQ(remove_tree((t / "slash").native() + "/").removed, 2u);
  EXPECT_EQ(entry_kind(t / "slash"), EntryKind::missing);
}

// Deeper than PATH_MAX can name (30,000 bytes) and than the descriptors the process may hold.
TEST(TreeRemoval, ATreeDeeperThanThePathAndDescriptorLimitsGoesWhole) {
  test::TempDir t;
  constexpr int kDepth = 300;
  const std::string name(100, 'd');
  int fd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i <= kDepth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << "at depth " << i;
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  TreeRemoval removal = remove_tree(t / name);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(removal.ok()) << removal.error.message();
  EXPECT_EQ(removal.removed, static_cast<uint64_t>(kDepth) + 1);
  EXPECT_EQ(entry_kind(t / name), EntryKind::missing);
}

// Another process exchanges a folder inside the tree with a link to a folder outside, again
// and again, while the tree goes: nothing outside is ever removed.
TEST(TreeRemoval, AFolderSwappedForALinkMidwayNeverLeadsOutside) {
  constexpr int kAttempts = 10;
  constexpr size_t kOutsideFiles = 400;
  test::TempDir t;
  size_t lost = 0;
  int attempts_lost = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fs::path top = t / std::to_string(attempt);
    fill(top / "outside", kOutsideFiles);
    for (int i = 0; i < 4; ++i) fill(top / "victim/sub" / ("d" + std::to_string(i)), 100);
    fill(top / "victim/sub", 100);
    fs::create_directory_symlink(top / "outside", top / "swap");
    test::EntryExchanger swapper(top / "victim/sub", top / "swap");
    TreeRemoval removal = remove_tree(top / "victim");
    swapper.stop();
    int swapped = swapper.exchanges();
    size_t left = files_in(top / "outside");
    lost += kOutsideFiles - left;
    if (left != kOutsideFiles) ++attempts_lost;
    EXPECT_EQ(left, kOutsideFiles) << "attempt " << attempt << " after " << swapped
                                   << " exchanges; the removal counted " << removal.removed;
  }
  EXPECT_EQ(lost, 0u) << "outside files lost in " << attempts_lost << " of " << kAttempts
                      << " attempts";
}

}  // namespace
}  // namespace kavrin::platform
