#include "tools/find_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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
      {"*.TOML", {}},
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
  auto found = sorted(collect_matching_paths(dir.path(), "**/*.rs", ignored));
  // keep/ is read once, at its own path: links are entered after every real folder.
  EXPECT_EQ(found, std::vector<std::string>{"keep/a.rs"});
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
