#include "platform/log_file.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::platform {
namespace {

namespace fs = std::filesystem;

// The log file is private, made in a private folder when missing, and moved aside past its cap.
TEST(LogFile, PrivateAndCapped) {
  test::TempDir dir;
  fs::path path = dir.path() / "config" / "kavrin.log";
  auto file = LogFile::open(path, 30);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const char* line : {"first record\n", "second record\n", "third record\n"})
    (*file)->write(line);
  EXPECT_EQ(test::read_file(fs::path(path.string() + ".1")), "first record\nsecond record\n");
  EXPECT_EQ(test::read_file(path), "third record\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A link planted at the path is never written through.
  fs::path link = dir.path() / "link.log";
  fs::create_symlink(path, link);
  EXPECT_FALSE(LogFile::open(link, 40).ok());
}

}  // namespace
}  // namespace kavrin::platform
