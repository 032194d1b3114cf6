// Folders and files a project folder supplies: what is used, what is refused, and how a folder
// this program made before is narrowed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/private_dir.h"
#include "platform/regular_file.h"
#include "platform/root_file.h"
#include "support/entry_exchanger.h"
#include "support/test_util.h"

namespace kavrin::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PrivateDir, OpenFoldersAreRefusedNarrowedOrKeptAsAsked) {
  test::TempDir tmp;
  fs::path wide = tmp / "wide";
  fs::create_directory(wide);
  struct Case {
    OpenDir open;
    bool ok;
    unsigned mode_after;
  } cases[] = {
      {OpenDir::Refuse, false, 0755}, {OpenDir::Keep, true, 0755}, {OpenDir::Narrow, true, 0700}};
  for (const auto& c : cases) {
    fs::permissions(wide, fs::perms(0755));
    EXPECT_EQ(ensure_private_dir(wide, {.open = c.open}).ok(), c.ok);
    EXPECT_EQ(mode_of(wide), c.mode_after);
  }
  // A link is refused whatever is asked, and what it points at is left alone.
  fs::permissions(wide, fs::perms(0755));
  fs::create_directory_symlink(wide, tmp / "link");
  EXPECT_EQ(ensure_private_dir(tmp / "link", {.open = OpenDir::Narrow}).error().message(),
            "is a symbolic link");
  EXPECT_EQ(mode_of(wide), 0755u);
  EXPECT_FALSE(ensure_private_dir(tmp / "none" / "x", {.create_parents = false}).ok());
  EXPECT_EQ(own_dir_exists(tmp / "none").value(), false);
  EXPECT_EQ(own_dir_exists(wide).value(), true);
  EXPECT_EQ(own_dir_exists(tmp / "link").error().message(), "is a symbolic link");
  tmp.write("file", "");
  EXPECT_EQ(own_dir_exists(tmp / "file").error().message(), "is not a directory");
}

TEST(RegularFile, LinksAndLargeFilesAreRefusedWhenAsked) {
  test::TempDir tmp;
  fs::path file = tmp.write("f", "0123456789");
  fs::create_symlink(file, tmp / "link");
  EXPECT_EQ(read_regular_file(tmp / "link").value(), "0123456789");
  EXPECT_EQ(read_regular_file(tmp / "link", {.follow_link = false}).error().message(),
            "is a symbolic link");
  EXPECT_EQ(read_regular_file(file, {.max_bytes = 9}).error().message(), "larger than 9 bytes");
  EXPECT_EQ(read_regular_file(file, {.max_bytes = 10}).value(), "0123456789");
  fs::create_symlink("/dev/zero", tmp / "zero");
  EXPECT_FALSE(read_regular_file(tmp / "zero").ok());
  std::string pieces;
  ASSERT_TRUE(read_regular_file_pieces(file, {}, [&](std::string_view p) {
                pieces += p;
                return true;
              }).ok());
  EXPECT_EQ(pieces, "0123456789");
  EXPECT_FALSE(
      read_regular_file_pieces(tmp / "zero", {}, [](std::string_view) { return true; }).ok());
}

// A folder on the way to a root file swapped for a link to a folder outside, again and again
// while the file is read: whatever the timing, no read returns the outside file, and the reads
// that fall inside still return the inside one.
TEST(RootFile, AFolderSwappedForALinkNeverLeadsOutside) {
  test::TempDir t;
  const fs::path top = fs::canonical(t.path());
  t.write("work/d/CLAUDE.md", "inside");
  t.write("outside/d/CLAUDE.md", "secret");
  fs::create_symlink(top / "outside/d", top / "work/swap");
  test::EntryExchanger swapper(top / "work/d", top / "work/swap");
  int inside = 0, outside = 0;
  for (int i = 0; i < 3000 || swapper.exchanges() < 100; ++i) {
    auto text = read_root_file(top / "work/d/CLAUDE.md", {.max_bytes = 100, .root = top / "work"});
    if (text == "inside") ++inside;
    if (text == "secret") ++outside;
  }
  swapper.stop();
  EXPECT_EQ(outside, 0) << "reads of the file outside, of " << inside + outside;
  EXPECT_GT(inside, 0) << "no read of the inside file went through";
  EXPECT_GT(swapper.exchanges(), 100);
}

// Another account's file is passed over where only the user's own are asked for.
TEST(RootFile, AnotherUsersFileIsNotReadWhereOnlyOwnAreAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  test::TempDir t;
  fs::path mine = t.write("mine", "own");
  fs::path theirs = t.write("theirs", "planted");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(read_root_file(mine, {.max_bytes = 100, .own_only = true}), "own");
  EXPECT_EQ(read_root_file(theirs, {.max_bytes = 100, .own_only = true}), std::nullopt);
  EXPECT_EQ(read_root_file(theirs, {.max_bytes = 100}), "planted");
}

}  // namespace
}  // namespace kavrin::platform
