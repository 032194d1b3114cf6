#include "tools/find_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/path_text.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const std::function<bool(std::string_view)> kNothingIgnored;

TEST(FindPath, GlobsOverATree) {
  test::TempDir dir;
  for (const char* f : {"main.rs",        "Cargo.toml",
                        "src/lib.rs",     "src/llm/mod.rs",
                        "src/a/b/mod.rs", "src/a.ts",
                        "src/x/y/a.ts",   "foo",
                        "foo1",           "a.md",
                        "ab.md",          "config.toml",
                        "build",          "sub/dist",
                        ".env",           ".git/x.rs",
                        "target/t.rs",    "node_modules/m.rs",
                        "out/o.rs",       "venv/v.rs",
                        "文档/说明.md"}) {
    dir.write(f, "");
  }
  struct Case {
    const char* glob;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"**/*.rs", {"main.rs", "src/a/b/mod.rs", "src/lib.rs", "src/llm/mod.rs"}},
      {"*.toml", {"Cargo.toml", "config.toml"}},
      {"src/**/*.ts", {"src/a.ts", "src/x/y/a.ts"}},
      {"src/*/mod.rs", {"src/llm/mod.rs"}},
      {"./src/*/mod.rs", {"src/llm/mod.rs"}},
      {"foo*", {"foo1"}},
      {"src/**", {}},
      {"**", {}},
      {"?.md", {"a.md"}},
      // Windows names compare without case.
      {"*.TOML", platform::kWindowsBuild ? std::vector<std::string>{"Cargo.toml", "config.toml"}
                                         : std::vector<std::string>{}},
      {"**/build", {}},
      {"**/dist", {}},
      {"**/.env", {}},
      {"文档/*.md", {"文档/说明.md"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(collect_matching_paths(dir.path(), c.glob, kNothingIgnored)), c.expected)
        << c.glob;
  }
}

TEST(FindPath, IgnoredEntriesAndLinksOutOfTheWorkDir) {
  test::TempDir dir, outside;
  dir.write("keep/a.rs", "");
  dir.write("secrets/b.rs", "");
  outside.write("c.rs", "");
  fs::create_directory_symlink(outside.path(), dir / "link_out");
  // Several links to keep/, made after it, so that some are listed before it in any order.
  for (const char* name : {"link_in", "a_in", "m_in", "z_in"})
    fs::create_directory_symlink(dir / "keep", dir / name);
  fs::create_directory_symlink(dir.path(), dir / "keep/loop");
  auto ignored = [](std::string_view p) { return p.starts_with("secrets"); };
  auto found = collect_matching_paths(dir.path(), "**/*.rs", ignored);
  // keep/ is found at its own path first, then under each link's name; the link out of the
  // work dir and the link back up to it are never entered.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), "keep/a.rs");
  EXPECT_EQ(sorted(found), (std::vector<std::string>{"a_in/a.rs", "keep/a.rs", "link_in/a.rs",
                                                     "m_in/a.rs", "z_in/a.rs"}));
}

// With src a link to real/src inside the work dir, a glob written with the link's name finds
// the file under that name, whether it names the folder or reaches it with "**"; links that
// would loop (to the folder above, to each other, to themselves) or leave the work dir end
// nowhere, and each file shows once under each name that reaches it.
TEST(FindPath, AFolderReachedThroughAnInRootLinkIsFoundUnderTheLinksName) {
  test::TempDir dir, outside;
  dir.write("real/src/m.c", "");
  outside.write("secret.c", "");
  fs::create_directory_symlink("real/src", dir / "src");
  fs::create_directory_symlink("../..", dir / "real/src/up");  // to the work dir
  fs::create_directory_symlink(".", dir / "real/src/self");
  fs::create_directory_symlink(outside.path(), dir / "real/src/out");
  dir.write("a/fa.c", "");
  dir.write("b/fb.c", "");
  fs::create_directory_symlink("../b", dir / "a/to_b");  // a cycle of two links
  fs::create_directory_symlink("../a", dir / "b/to_a");
  struct Case {
    const char* glob;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"src/*.c", {"src/m.c"}},
      {"./src/m.c", {"src/m.c"}},
      {"src/**/*.c", {"src/m.c"}},
      {"real/src/*.c", {"real/src/m.c"}},
      {"**/m.c", {"real/src/m.c", "src/m.c"}},
      {"**/*.c", {"a/fa.c", "a/to_b/fb.c", "b/fb.c", "b/to_a/fa.c", "real/src/m.c", "src/m.c"}},
      {"a/to_b/*.c", {"a/to_b/fb.c"}},
      {"a/to_b/to_a/*.c", {"a/to_b/to_a/fa.c"}},
      // Named by the glob, the link up is walked once, from the top; the link up met again
      // there is not.
      {"src/up/**/*.c",
       {"src/up/a/fa.c", "src/up/a/to_b/fb.c", "src/up/b/fb.c", "src/up/b/to_a/fa.c",
        "src/up/real/src/m.c", "src/up/src/m.c"}},
      {"src/out/*.c", {}},
      {"missing/*.c", {}},
      {"src/../src/*.c", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(collect_matching_paths(dir.path(), c.glob, kNothingIgnored)), c.expected)
        << c.glob;
  }
  // Leading folders that the walk skips or the ignore file hides are not entered either.
  dir.write("build/x.c", "");
  auto ignored = [](std::string_view p) { return p == "src"; };
  EXPECT_EQ(collect_matching_paths(dir.path(), "build/*.c", kNothingIgnored),
            std::vector<std::string>{});
  EXPECT_EQ(collect_matching_paths(dir.path(), "src/*.c", ignored), std::vector<std::string>{});
}

// The glob as the walk takes it: separators, a leading "./", an absolute glob inside the work
// dir, and the leading folders the walk starts in.
TEST(FindPath, PreparedGlobs) {
  struct Case {
    const char* glob;
    bool windows;
    const char* pattern;
    std::vector<std::string> start;
  };
  const std::vector<std::string> linux_dirs = {"/home/u/proj", "/srv/proj"};
  const std::vector<std::string> windows_dirs = {"Z:/Home/Proj"};
  const Case cases[] = {
      {"**/*.c", false, "**/*.c", {}},
      {"src/*.c", false, "src/*.c", {"src"}},
      {"./src/a/*.c", false, "src/a/*.c", {"src", "a"}},
      {"src/a/b.c", false, "src/a/b.c", {"src", "a"}},
      {"src/*/b/*.c", false, "src/*/b/*.c", {"src"}},
      {"src/../x/*.c", false, "src/../x/*.c", {"src"}},
      {"./", false, "", {}},
      {".", false, ".", {}},
      {"/home/u/proj/src/*.c", false, "src/*.c", {"src"}},
      {"/srv/proj/*.c", false, "*.c", {}},
      {"/home/u/other/*.c", false, "/home/u/other/*.c", {}},
      {"/home/u/PROJ/*.c", false, "/home/u/PROJ/*.c", {}},
      {"src\\*.c", false, "src\\*.c", {}},
      {"src\\*.c", true, "src/*.c", {"src"}},
      {"z:\\home\\proj\\Sub\\*.txt", true, "Sub/*.txt", {"Sub"}},
      {"Z:/HOME/PROJ/**/IN.TXT", true, "**/IN.TXT", {}},
      {"Z:\\Home\\Other\\*.txt", true, "Z:/Home/Other/*.txt", {}},
  };
  for (const auto& c : cases) {
    const FindGlob got =
        prepare_find_glob(c.glob, c.windows ? windows_dirs : linux_dirs, c.windows);
    EXPECT_EQ(got.pattern, c.pattern) << c.glob;
    EXPECT_EQ(got.start, c.start) << c.glob;
  }
}

// Where names compare without case (Windows), "sub" names the folder Sub and IN.TXT the file
// in.txt, and an absolute glob written with "\\" finds it too; the file shows by its own name.
TEST(FindPath, WithoutCaseAFolderAndAFileAreFoundByTheirNamesInOtherCapitals) {
  test::TempDir dir;
  dir.write("Sub/in.txt", "");
  dir.write("other/x.md", "");
  std::string absolute = base::path_text(fs::canonical(dir.path())) + "/Sub/*.txt";
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  for (const std::string glob : {"**/IN.TXT", "sub/*.txt", "SUB/IN.TXT", absolute.c_str()}) {
    EXPECT_EQ(collect_matching_paths(dir.path(), glob, kNothingIgnored, nullptr, true),
              std::vector<std::string>{"Sub/in.txt"})
        << glob;
    // (A Windows file system opens "sub" as Sub whatever the glob says.)
    if (!platform::kWindowsBuild) {
      EXPECT_EQ(collect_matching_paths(dir.path(), glob, kNothingIgnored, nullptr, false),
                std::vector<std::string>{})
          << glob;
    }
  }
}

TEST(FindPath, PagesOf50UpToTheCap) {
  test::TempDir dir;
  for (int i = 0; i < 230; ++i) dir.write("f/" + std::to_string(1000 + i) + ".txt", "");
  auto matches = collect_matching_paths(dir.path(), "**/*.txt", kNothingIgnored);
  ASSERT_EQ(matches.size(), 200u);
  std::string first = find_path_page_text(matches, 0, "**/*.txt");
  EXPECT_TRUE(first.ends_with("\n\n... 50/200 results shown (use offset=50 for next page)"));
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 49 + 2);
  std::string last = find_path_page_text(matches, 150, "**/*.txt");
  EXPECT_TRUE(last.ends_with("\n\n... truncated at 200 results"));
  EXPECT_EQ(find_path_page_text(std::vector<std::string>(120, "x"), 300, "g"),
            "Offset 300 exceeds total results (120). No more results.");
  EXPECT_EQ(find_path_page_text({}, 0, "*.zig"), "No files found matching \"*.zig\"");
  EXPECT_EQ(find_path_page_text({"b", "a"}, 0, "*"), "a\nb");
  // The last full page has no note below it.
  std::string page;
  for (int i = 0; i < 50; ++i) page += i ? "\nx" : "x";
  EXPECT_EQ(find_path_page_text(std::vector<std::string>(100, "x"), 50, "*"), page);
}

}  // namespace
}  // namespace kavrin::tools

namespace kavrin::tools {
namespace {

TEST(FindPathTool, ArgumentsIgnoreFileAndPaging) {
  test::TempDir dir;
  for (int i = 0; i < 230; ++i) dir.write("f/" + std::to_string(1000 + i) + ".txt", "");
  dir.write("hidden/a.txt", "");
  dir.write(".kavrinignore", "hidden\n");
  auto missing = find_path_tool({{"offset", 1}}, dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Missing 'glob' argument");
  for (base::Json offset : {base::Json(-5), base::Json(1.5), base::Json("7"), base::Json()}) {
    auto r = find_path_tool({{"glob", "**/*.txt"}, {"offset", offset}}, dir.path());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->output.starts_with("f/1000.txt\n")) << offset;
  }
  auto page = find_path_tool({{"glob", "**/*.txt"}, {"offset", 150}}, dir.path());
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->output.ends_with("\n\n... truncated at 200 results")) << page->output;
  auto few = find_path_tool({{"glob", "*/a.txt"}}, dir.path());
  ASSERT_TRUE(few.ok());
  EXPECT_TRUE(few->success);
  EXPECT_EQ(few->output, "No files found matching \"*/a.txt\"");
}

}  // namespace
}  // namespace kavrin::tools
