// The temporary sibling of an atomic write: one name rule for the writer and the sweep, the
// same on Linux and Windows (this suite also runs under wine).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/path_text.h"
#include "platform/fs.h"
#include "platform/fs_os.h"
#include "platform/staged_file.h"
#include "support/test_util.h"

namespace kavrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(TempSibling, NameRule) {
  EXPECT_EQ(temp_sibling_name("foo.txt", 4242, 0xabc), ".foo.txt.4242.0000000000000abc.tmp");
  struct Case {
    const char* name;
    bool ours;
  };
  for (const Case& c :
       {Case{".foo.txt.4242.0123456789abcdef.tmp", true},
        Case{".foo.txt.1.ffffffffffffffff.tmp", true},
        Case{".foo.txt.bak.tmp", false},  // a user's file
        Case{".foo.txt.4242.tmp", false}, Case{".foo.txt.42x.0123456789abcdef.tmp", false},
        Case{".foo.txt.4242.0123456789ABCDEF.tmp", false},
        Case{".foo.txt.4242.0123456789abcde.tmp", false},
        Case{".foo.txt..0123456789abcdef.tmp", false}, Case{".foo.txt.tmp", false},
        Case{".foo.txt.4242.0123456789abcdef.tmp.x", false},
        Case{".bar.txt.4242.0123456789abcdef.tmp", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temp_sibling_name(c.name, "foo.txt"), c.ours);
    // Of any target: the same rule whatever the stem.
    EXPECT_EQ(is_any_temp_sibling_name(c.name),
              c.ours || std::string_view(c.name).starts_with(".bar.txt"));
  }
  EXPECT_TRUE(is_any_temp_sibling_name(".a.1.0123456789abcdef.tmp"));
  EXPECT_FALSE(is_any_temp_sibling_name("..1.0123456789abcdef.tmp"));
  EXPECT_FALSE(is_any_temp_sibling_name("a.1.0123456789abcdef.tmp"));
  // The stem keeps at most 100 bytes of the name and never splits a UTF-8 character.
  std::string long_name = std::string(99, 'a') + "\xE6\x97\xA5.txt";  // 日 at bytes 99..101
  EXPECT_EQ(temp_sibling_stem(base::path_from_text("/d/" + long_name)), std::string(99, 'a'));
  EXPECT_EQ(temp_sibling_stem(base::path_from_text("d/donn\xC3\xA9"
                                                   "es.txt")),
            "donn\xC3\xA9"
            "es.txt");
}

// A writer killed mid-write leaves its temporary sibling; the next write of that name removes
// its own kind older than an hour and leaves young ones, other files' and a user's alone.
TEST(TempSibling, StaleSiblingsGoOthersStay) {
  test::TempDir dir;
  const std::string stem =
      "donn\xC3\xA9"
      "es.txt";
  auto stale = dir.write("." + stem + ".4242.0123456789abcdef.tmp", "secret");
  auto young = dir.write("." + stem + ".4243.0123456789abcdef.tmp", "in flight");
  auto users = dir.write("." + stem + ".bak.tmp", "mine");
  auto foreign = dir.write(".other.txt.4242.0123456789abcdef.tmp", "other file's");
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const auto& p : {stale, users, foreign}) fs::last_write_time(p, old);
  ASSERT_TRUE(write_file_atomic(dir / stem, "x").ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(users));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(dir.read(stem), "x");
}

// A staged file (an export, the upgrade's download) is named by the same rule, ".part" at its
// end, so its stem never ends inside a character either.
TEST(TempSibling, StagedFilesTakeTheSameRule) {
  test::TempDir dir;
  std::string long_name = std::string(99, 'a') + "\xE6\x97\xA5.txt";
  auto staged = StagedFile::create(dir.path(), long_name);
  ASSERT_TRUE(staged.ok()) << staged.error().message();
  std::string name = base::path_text(staged->path().filename());
  ASSERT_TRUE(name.ends_with(".part")) << name;
  std::string as_tmp = name.substr(0, name.size() - 5) + ".tmp";
  EXPECT_TRUE(is_temp_sibling_name(as_tmp, std::string(99, 'a'))) << name;
}

}  // namespace
}  // namespace kavrin::platform
