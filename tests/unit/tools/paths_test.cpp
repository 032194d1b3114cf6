/*
 * Tests path resolution. normalize_lexically folds "." and ".." as text. resolve_scoped_path turns
 * a user path into an absolute one that must stay inside a list of roots. resolve_through_links
 * follows links one component at a time. resolve_unscoped_path joins paths with no root check. The
 * textual helpers are checked on plain strings. The Ws fixture gives each test a canonical work
 * dir with a src folder and a sibling outside dir in a fresh temp dir, so that links between them
 * behave as on a real disk.
 */
#include "tools/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/test_util.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

// Above an absolute root, ".." stays at the root, so "/a/../../b" gives "/b". A relative path
// keeps the ".." it can't fold, so "a/../.." gives "..". Trailing separators and empty names are
// dropped.
TEST(Paths, NormalizeLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/work/./src/../lib/", "/work/lib"},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"a/../..", ".."},
      {"a//b/.", "a/b"},
      {"../x", "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_lexically(c.in).native(), c.out) << c.in;
}

struct Ws {
  test::TempDir tmp;
  fs::path work;
  fs::path outside;
  Ws() {
    // Both dirs are built on the canonical temp path, so expected values compare equal to resolved
    // ones, which have their links followed.
    work = fs::canonical(tmp.path()) / "work";
    outside = fs::canonical(tmp.path()) / "outside";
    fs::create_directories(work / "src");
    fs::create_directories(outside);
  }
};

TEST(Paths, ResolveScopedRelativeTrimmedAndErrors) {
  Ws ws;
  std::vector<fs::path> roots{ws.work};
  // Surrounding whitespace, newline included, is trimmed before resolving. Error messages quote
  // the trimmed text, as the " ../x " row shows.
  auto r = resolve_scoped_path(roots, "  src/a.py \n");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, ws.work / "src/a.py");
  EXPECT_EQ(resolve_scoped_path(roots, " \t ").error().message(), "Empty path");
  EXPECT_EQ(resolve_scoped_path(roots, "src/../../secret.txt").error().message(),
            "Path traversal denied: src/../../secret.txt");
  EXPECT_EQ(resolve_scoped_path(roots, " ../x ").error().message(), "Path traversal denied: ../x");
  // A single empty root fails before the path itself is looked at.
  EXPECT_EQ(resolve_scoped_path({fs::path()}, "a").error().message(), "Working directory is empty");
  EXPECT_TRUE(resolve_scoped_path(roots, (ws.work / "x").native()).ok());
  EXPECT_FALSE(resolve_scoped_path(roots, "/etc/passwd").ok());
  // Case matters on this platform.
  std::string upper = ws.work.native();
  // The work dir's name ends in "k"; making it "K" leaves a path that differs only in case, and
  // that path must be refused.
  upper.back() = 'K';
  EXPECT_FALSE(resolve_scoped_path(roots, upper + "/a.txt").ok());
}

// With two roots, an absolute path may land in either of them, but a relative one is always joined
// to the first.
TEST(Paths, AttachedDirAcceptsAbsoluteButRelativeStaysUnderWorkDir) {
  Ws ws;
  std::vector<fs::path> roots{ws.work, ws.outside};
  auto abs = resolve_scoped_path(roots, (ws.outside / "x.csv").native());
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(*abs, ws.outside / "x.csv");
  EXPECT_EQ(*resolve_scoped_path(roots, "x.csv"), ws.work / "x.csv");
  // An empty attached dir stops the search once it is reached.
  EXPECT_EQ(resolve_scoped_path({ws.work, fs::path()}, "/etc/x").error().message(),
            "Working directory is empty");
}

TEST(Paths, LinksNeverLeadOutOfTheRoots) {
  Ws ws;
  test::TempDir other;
  std::vector<fs::path> roots{ws.work};
  fs::create_directory_symlink(ws.outside, ws.work / "out_dir");
  fs::create_symlink(ws.outside / "f.txt", ws.work / "dangling");  // target missing
  fs::create_directory_symlink(ws.work / "src", ws.work / "in_dir");
  fs::create_symlink("loop_b", ws.work / "loop_a");
  fs::create_symlink("loop_a", ws.work / "loop_b");
  // Each path is refused with its own text in the message. The rows are: a link leading outside, a
  // file under it, names that don't exist yet under it, a link whose target is missing, and two
  // links that point at each other.
  for (const char* p :
       {"out_dir", "out_dir/f.txt", "out_dir/new/deeper.txt", "dangling", "loop_a", "loop_a/x"})
    EXPECT_EQ(resolve_scoped_path(roots, p).error().message(),
              std::string("Path traversal denied: ") + p);
  auto in = resolve_scoped_path(roots, "in_dir/a.txt");
  ASSERT_TRUE(in.ok());
  // A link that stays inside is accepted, and the result keeps the link's name rather than the
  // folder it leads to.
  EXPECT_EQ(*in, ws.work / "in_dir/a.txt");
  // The work dir reached through a link is still the work dir.
  fs::create_directory_symlink(ws.work, other.path() / "wlink");
  // A root given as a link to the work dir still admits paths under it.
  EXPECT_TRUE(resolve_scoped_path({other.path() / "wlink"}, "src/a").ok());
}

TEST(Paths, ResolveThroughLinksFollowsEachLinkWhereItStands) {
  Ws ws;
  const fs::path w = ws.work;
  fs::create_directories(w / "src/deep");
  fs::create_directory_symlink("src/deep", w / "rel");       // relative, two names
  fs::create_directory_symlink(ws.outside, w / "abs");       // absolute
  fs::create_directory_symlink("rel", w / "chain");          // a link to a link
  fs::create_directory_symlink("../..", w / "src/deep/up");  // ".." inside a target
  fs::create_symlink("loop_b", w / "loop_a");
  fs::create_symlink("loop_a", w / "loop_b");
  struct Case {
    fs::path in;
    std::optional<fs::path> out;
  } cases[] = {
      {w / "src/a.txt", w / "src/a.txt"},
      {w / "rel/x", w / "src/deep/x"},
      {w / "abs/new/deeper", ws.outside / "new/deeper"},
      {w / "chain/x", w / "src/deep/x"},
      // ".." after a link leaves the folder the link led to, not the link's own folder.
      {w / "rel/../y", w / "src/y"},
      {w / "src/deep/up/src", w / "src"},
      {w / "missing/../rel/x", w / "rel/x"},  // nothing exists past "missing": text only
      {w / "loop_a/x", std::nullopt},
  };
  // Only the loop gives nullopt. A link leading outside, or names past a link that don't exist,
  // still resolve, because this function checks no roots.
  for (const auto& c : cases) EXPECT_EQ(resolve_through_links(c.in), c.out) << c.in;
}

// A path the system could not open is refused before its names are looked at one by one.
TEST(Paths, APathPastTheSystemLimitIsRefusedBeforeItIsResolved) {
  Ws ws;
  std::string long_path;
  // 40000 repetitions of "a/" make 80000 bytes, far past the 4096 limit, so the call fails before
  // any name is looked up.
  for (int i = 0; i < 40000; ++i) long_path += "a/";
  long_path += "f.txt";
  auto scoped = resolve_scoped_path({ws.work}, long_path);
  ASSERT_FALSE(scoped.ok());
  EXPECT_TRUE(scoped.error().message().starts_with("Path too long: ")) << scoped.error().message();
  EXPECT_NE(scoped.error().message().find("past the system's limit of 4096 bytes (PATH_MAX)"),
            std::string::npos)
      << scoped.error().message();
  // The unscoped resolver refuses the same path.
  EXPECT_FALSE(resolve_unscoped_path(ws.work, long_path).ok());
  // Names that fold away lexically count as what is left of them.
  std::string folding;
  for (int i = 0; i < 40000; ++i) folding += "./";
  // 80000 bytes of "./" fold to nothing and leave "src/a.txt", which passes: the limit is applied
  // after lexical folding.
  EXPECT_TRUE(resolve_scoped_path({ws.work}, folding + "src/a.txt").ok());
}

TEST(Paths, MissingWorkDirIsUsedLexically) {
  Ws ws;
  fs::path missing = ws.work / "not/yet/../here";
  // A work dir that doesn't exist is folded as text, so "not/yet/../here" becomes "not/here", and
  // the file is joined under it.
  auto r = resolve_scoped_path({missing}, "a.txt");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, ws.work / "not/here/a.txt");
}

TEST(Paths, UnscopedHasNoRootTest) {
  Ws ws;
  // Here ".." may leave the work dir. An empty path and an empty work dir still fail with the same
  // messages as in the scoped resolver.
  auto r = resolve_unscoped_path(ws.work, "../outside/a");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, ws.outside / "a");
  EXPECT_EQ(resolve_unscoped_path(ws.work, "").error().message(), "Empty path");
  EXPECT_EQ(resolve_unscoped_path("", "a").error().message(), "Working directory is empty");
}

TEST(Paths, IsInsideWorkspaceTextual) {
  struct Case {
    const char* path;
    std::optional<std::string_view> wd;
    bool inside;
  } cases[] = {
      {"src/a.rs", "/work", true},
      {"/work", "/work", true},
      {"/work/x", "/work/", true},
      {"/workx/a", "/work", false},
      {"../a", "/work", false},
      {"/WORK/a", "/work", false},
      {"", "/work", true},
      {"a", std::nullopt, false},
      {"a", "  ", false},
      {"/x", "/", true},
      {" /work/a ", " /work ", true},
  };
  // Both sides are trimmed, and a relative path counts as joined to wd. Names are compared, not
  // prefixes, so "/workx" is outside "/work", and case matters. An empty path is inside, and a
  // missing or blank wd leaves nothing inside.
  for (const auto& c : cases) EXPECT_EQ(is_inside_workspace(c.path, c.wd), c.inside) << c.path;
  EXPECT_TRUE(is_within_any_root("/data/x", {"/work", "/data"}));
  // With no roots, nothing is inside.
  EXPECT_FALSE(is_within_any_root("/data/x", {}));
}

TEST(Paths, WorkspaceRelativePath) {
  Ws ws;
  // Under the work dir the result is relative, and the work dir itself gives ".".
  EXPECT_EQ(workspace_relative_path(ws.work, ws.work / "src/a.py"), "src/a.py");
  EXPECT_EQ(workspace_relative_path(ws.work, ws.work), ".");
  // A path outside the work dir comes back as its full native text.
  EXPECT_EQ(workspace_relative_path(ws.work, ws.outside / "x.csv"),
            (ws.outside / "x.csv").native());
  // Trailing separators, doubled ones included, are dropped.
  EXPECT_EQ(canonical_path_string("/a/b//"), "/a/b");
}

}  // namespace
}  // namespace kavrin::tools
