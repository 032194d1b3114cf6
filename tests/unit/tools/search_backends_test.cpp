#include "tools/search_backends.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/test_util.h"
#include "tools/shell_line.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

std::string numbered(size_t n, const std::string& prefix) {
  std::string s;
  for (size_t i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

class SearchBackends : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("src/a.rs", "fn main() {\n    let needle = 1;\r\n}\n");
    dir_.write("src/deep/b.py", "needle = 2\n");
    dir_.write("we:ird/c.txt", "a needle here\n");
    dir_.write("secrets/key.txt", "needle secret\n");
    dir_.write("README.MD", "needle\n");
    dir_.write("node_modules/m.js", "needle\n");
    dir_.write("target/t.rs", "needle\n");
    dir_.write(".hidden/h.rs", "needle\n");
    dir_.write("noext", "needle\n");
    dir_.write("mark.sh", "#!/bin/sh\ntouch marker\n");
    fs::permissions(dir_ / "mark.sh", fs::perms::owner_all);
  }

  SearchScope scope(const std::string& shown = ".") {
    SearchScope s;
    s.work_dir = dir_.path();
    s.root = shown == "." ? dir_.path() : dir_ / shown;
    s.root_display = shown;
    s.link_roots = {fs::canonical(dir_.path())};
    s.is_ignored = [](std::string_view p) { return p == "secrets" || p.starts_with("secrets/"); };
    return s;
  }

  test::TempDir dir_;
};

TEST_F(SearchBackends, RipgrepShowsWorkDirRelativeHitsWithoutIgnoredFiles) {
  auto out = search_with_rg(scope(), "needle");
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("src/a.rs:2:    let needle = 1;\r\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("src/deep/b.py:1:needle = 2\n"), std::string::npos);
  EXPECT_NE(out->find("we:ird/c.txt:1:a needle here\n"), std::string::npos);
  EXPECT_EQ(out->find("secret"), std::string::npos);
  EXPECT_EQ(out->find("./"), std::string::npos);
}

TEST_F(SearchBackends, GrepShowsHitsWithoutIgnoredFiles) {
  auto out = search_with_grep(scope(), "needle");
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("src/deep/b.py:1:needle = 2\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("we:ird/c.txt:1:a needle here\n"), std::string::npos);
  EXPECT_EQ(out->find("secret"), std::string::npos);
}

TEST_F(SearchBackends, SubdirectoryAndSingleFileRoots) {
  auto sub = search_with_rg(scope("src/deep"), "needle");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(*sub, "src/deep/b.py:1:needle = 2\n");
  auto file = search_with_grep(scope("src/deep/b.py"), "needle");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, "1:needle = 2\n");
  auto hidden = search_with_rg(scope("secrets/key.txt"), "needle");
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(*hidden, NO_MATCHES_TEXT);
}

TEST_F(SearchBackends, NothingFoundAndUnparsablePatterns) {
  EXPECT_EQ(search_with_rg(scope(), "absent-word"), std::optional<std::string>(NO_MATCHES_TEXT));
  EXPECT_EQ(search_with_grep(scope(), "absent-word"), std::optional<std::string>(NO_MATCHES_TEXT));
  EXPECT_FALSE(search_with_rg(scope(), "fn main(").has_value());  // rg: unclosed group
  auto missing = scope();
  missing.rg_program = "kavrin-no-such-searcher";
  EXPECT_FALSE(search_with_rg(missing, "needle").has_value());
}

TEST_F(SearchBackends, PatternNeverBecomesAnOption) {
  for (const char* pattern : {"--pre=./mark.sh", "--pre=sh", "-f/etc/passwd"}) {
    auto s = scope();
    search_with_rg(s, pattern);
    search_with_grep(s, pattern);
    search_builtin(s, pattern);
  }
  EXPECT_FALSE(fs::exists(dir_ / "marker"));
  auto s = scope();
  auto r = search_with_rg(s, "--pre=x");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, NO_MATCHES_TEXT);
}

TEST_F(SearchBackends, ExternalOutputIsCutAt200Lines) {
  dir_.write("many.txt", numbered(250, "hit "));
  auto s = scope("many.txt");
  for (auto out : {search_with_rg(s, "hit"), search_with_grep(s, "hit")}) {
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->starts_with("1:hit 1\n2:hit 2\n"));
    EXPECT_TRUE(out->ends_with("\n200:hit 200\n... truncated at 200 lines (250 total)")) << *out;
  }
}

TEST_F(SearchBackends, ASearcherThatHangsIsStoppedAtItsLimit) {
  dir_.write("bin/slow", "#!/bin/sh\nsleep 30\n");
  fs::permissions(dir_ / "bin/slow", fs::perms::owner_all);
  auto s = scope();
  s.rg_program = (dir_ / "bin/slow").string();
  s.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(search_with_rg(s, "needle").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Past the whole search's deadline no searcher starts and the walk reads nothing more; the walk
// says that what it had not reached was not searched, never that nothing was found.
TEST_F(SearchBackends, NothingStartsPastTheDeadlineAndTheWalkSaysWhatItLeft) {
  auto s = scope();
  s.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(search_builtin(s, "needle"),
            std::string(NO_MATCHES_IN_READ_FILES_TEXT) +
                "\n(the search's time limit stopped the walk after 0 files read: the files and "
                "folders it had not reached were not searched)");
  std::string stopped;
  EXPECT_EQ(search_with_rg(s, "needle", &stopped), std::nullopt);
  EXPECT_EQ(stopped, "rg was stopped at the search's time limit");
  EXPECT_TRUE(stopped_by_deadline(stopped));
  EXPECT_EQ(search_with_grep(s, "needle", &stopped), std::nullopt);
  EXPECT_EQ(stopped, "grep was stopped at the search's time limit");
}

// An ignore file that never ends (a link to /dev/zero) or never opens (a FIFO) stops rg at its
// memory bound or its own time limit, and says which; grep, which reads neither while it
// recurses, still answers.
TEST_F(SearchBackends, AnIgnoreFileWithoutEndStopsRgAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::chrono::milliseconds limit;
    const char* why;
  };
  const Case cases[] = {
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       std::chrono::seconds(60), "rg went past its memory bound of 64 MB"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       std::chrono::milliseconds(1500), "rg stalled: it read and wrote nothing for 1.5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir repo;
    repo.write("sub/a.txt", "needle here\n");
    fs::create_directories(repo / ".git");
    c.plant(repo / "sub/.gitignore");
    SearchScope s = scope();
    s.work_dir = s.root = repo.path();
    s.link_roots = {fs::canonical(repo.path())};
    s.memory_limit = size_t{64} << 20;
    s.rg_stall_limit = c.limit;
    std::string stopped;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(search_with_rg(s, "needle", &stopped), std::nullopt);
    EXPECT_EQ(stopped, c.why);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    EXPECT_EQ(search_with_grep(s, "needle", &stopped), "sub/a.txt:1:needle here\n");
    EXPECT_EQ(stopped, "");
  }
}

// A line far longer than a hit shows is cut while it streams, whichever searcher reads it, and
// says how long it was; the built-in walk finds a match at the far end of such a line, and one
// that straddles two of its windows.
TEST_F(SearchBackends, LongLinesAreCutAndStillSearchedToTheirEnd) {
  const std::string filler(300000, 'x');
  dir_.write("long/big.txt", "needle " + filler + "\nneedle short\n");
  const std::string shown = "needle " + filler.substr(0, SEARCH_HIT_TEXT_LIMIT - 7) +
                            " … [line cut at 2000 of 300007 bytes]";
  EXPECT_EQ(search_with_rg(scope("long"), "needle"),
            "long/big.txt:1:" + shown + "\nlong/big.txt:2:needle short\n");
  EXPECT_EQ(search_with_grep(scope("long"), "needle"),
            "long/big.txt:1:" + shown + "\nlong/big.txt:2:needle short\n");
  EXPECT_EQ(search_builtin(scope("long"), "needle"),
            "long/big.txt:1: " + shown + "\nlong/big.txt:2: needle short");

  const std::string far(3 * SEARCH_WALK_WINDOW_BYTES, 'y');
  const std::string straddle(SEARCH_WALK_WINDOW_BYTES - 3, 'z');
  dir_.write("far/end.txt", far + "needle_at_end\n" + straddle + "needle_across\n");
  auto cut = [](size_t length) {
    return " … [line cut at 2000 of " + std::to_string(length) + " bytes]";
  };
  // The other line of the file, longer than a window, is said to have been matched in pieces.
  const std::string pieces =
      "\n(1 line was longer than 1 MiB and matched a piece at a time: a match longer than 64 KiB "
      "there would not be seen)";
  EXPECT_EQ(search_builtin(scope("far"), "needle_at_[a-z]+$"),
            "far/end.txt:1: " + far.substr(0, 2000) + cut(far.size() + 13) + pieces);
  EXPECT_EQ(search_builtin(scope("far"), "needle_across"),
            "far/end.txt:2: " + straddle.substr(0, 2000) + cut(straddle.size() + 13) + pieces);
  // A match longer than what a window keeps of the one before is never seen: the answer
  // says so rather than a bare "nothing found".
  dir_.write("span/s.txt", "<" + std::string(2 * SEARCH_WALK_WINDOW_BYTES, 'w') + ">\n");
  EXPECT_EQ(search_builtin(scope("span"), "<w+>"), NO_MATCHES_TEXT + pieces);
}

// grep and the walk read the pattern as rg would (Perl-compatible); a grep built without -P
// reads it as an extended expression, and says so; the walk reads a pattern that is no
// regular expression as plain text, and says so.
TEST_F(SearchBackends, FallbacksKeepThePatternsMeaning) {
  dir_.write("dialect/d.txt", "spot 42\nx   marks\nnothing\n");
  dir_.write("bin/grep",
             "#!/bin/sh\nfor a; do [ \"$a\" = -P ] && { echo 'grep: Perl matching not supported "
             "in a --disable-perl-regexp build' >&2; exit 2; }; done\nexec /usr/bin/grep \"$@\"\n");
  fs::permissions(dir_ / "bin/grep", fs::perms::owner_all);
  struct Case {
    const char* pattern;
    const char* hits;  // the line numbers
  };
  const Case cases[] = {{"marks|spot", "12"}, {"x\\s+marks", "2"}, {"spot [0-9]+", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string expected, walk_expected;
    for (const char* n = c.hits; *n; ++n) {
      const std::string line = *n == '1' ? "spot 42" : "x   marks";
      expected += std::string("dialect/d.txt:") + *n + ":" + line + "\n";
      walk_expected +=
          std::string(walk_expected.empty() ? "" : "\n") + "dialect/d.txt:" + *n + ": " + line;
    }
    std::string reading;
    EXPECT_EQ(search_with_grep(scope("dialect"), c.pattern, nullptr, &reading), expected);
    EXPECT_EQ(reading, PATTERN_READ_PCRE);
    auto without_p = scope("dialect");
    without_p.grep_program = (dir_ / "bin/grep").string();
    EXPECT_EQ(search_with_grep(without_p, c.pattern, nullptr, &reading), expected);
    EXPECT_EQ(reading, PATTERN_READ_ERE);
    EXPECT_EQ(search_builtin(scope("dialect"), c.pattern, &reading), walk_expected);
    EXPECT_EQ(reading, PATTERN_READ_PCRE);
  }
  std::string reading;
  EXPECT_EQ(search_builtin(scope("src"), "fn main(", &reading), "src/a.rs:1: fn main() {");
  EXPECT_EQ(reading,
            "plain text, as the built-in search could not read it as a regular expression "
            "(missing closing parenthesis at offset 8), so finding nothing does not prove the "
            "text is absent");
}

// A file that is not UTF-8 gives the walk no hits, even those before its first bad byte.
TEST_F(SearchBackends, BuiltinWalkSkipsFilesThatAreNotText) {
  dir_.write("bin1/x.txt", "needle one\n" + std::string(SEARCH_WALK_WINDOW_BYTES * 2, 'q') +
                               "\xff\nneedle two\n");
  dir_.write("bin1/y.txt", "needle three\n");
  EXPECT_EQ(search_builtin(scope("bin1"), "needle"), "bin1/y.txt:1: needle three");
}

TEST(TruncateOutputLines, KeepsShortTextsAndCutsLongOnes) {
  EXPECT_EQ(truncate_output_lines("a\r\nb\n"), "a\r\nb\n");
  std::string exact = numbered(200, "l");
  EXPECT_EQ(truncate_output_lines(exact), exact);
  std::string cut = truncate_output_lines(numbered(201, "l"));
  EXPECT_TRUE(cut.ends_with("\nl200\n... truncated at 200 lines (201 total)"));
}

// The walk reads the files of its extension list and names the others it left unread; a
// file named as the root is read whatever its name; "No matches found." alone is said only
// when every file was read.
TEST_F(SearchBackends, BuiltinWalkFindsPlainTextInKnownFilesAndNamesTheRest) {
  const std::string unread_lead =
      "\n(2 files were not read, as no listed extension ends their names: ";
  auto split = [&](const std::string& out) {
    size_t at = out.find(unread_lead);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return std::make_pair(out, std::string());
    std::string note = out.substr(at + unread_lead.size());
    EXPECT_TRUE(note == "README.MD, noext)" || note == "noext, README.MD)") << note;
    return std::make_pair(out.substr(0, at), note);
  };
  auto [hits, note] = split(search_builtin(scope(), "needle"));
  EXPECT_NE(hits.find("src/a.rs:2:     let needle = 1;"), std::string::npos) << hits;
  EXPECT_NE(hits.find("src/deep/b.py:1: needle = 2"), std::string::npos);
  EXPECT_NE(hits.find("we:ird/c.txt:1: a needle here"), std::string::npos);
  for (const char* absent : {"secret", "README", "node_modules", "target", "hidden", "noext"})
    EXPECT_EQ(hits.find(absent), std::string::npos) << absent;
  EXPECT_EQ(split(search_builtin(scope(), "fn main(")).first, "src/a.rs:1: fn main() {");
  EXPECT_EQ(split(search_builtin(scope(), "absent-word")).first, NO_MATCHES_IN_READ_FILES_TEXT);

  struct Case {
    const char* root;
    const char* pattern;
    const char* answer;
  };
  const Case cases[] = {
      {"src/a.rs", "needle", "src/a.rs:2:     let needle = 1;"},
      {"noext", "needle", "noext:1: needle"},
      {"src/deep", "needle", "src/deep/b.py:1: needle = 2"},
      {"src/deep", "absent-word", NO_MATCHES_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(search_builtin(scope(c.root), c.pattern), c.answer);
  }
  dir_.write("many/Makefile", "x\n");
  for (int i = 0; i < 12; ++i) dir_.write("many/f" + std::to_string(i) + ".cc", "x\n");
  std::string many = search_builtin(scope("many"), "needle");
  EXPECT_TRUE(
      many.starts_with(std::string(NO_MATCHES_IN_READ_FILES_TEXT) +
                       "\n(13 files were not read, as no listed extension ends their names: "))
      << many;
  EXPECT_TRUE(many.ends_with(" and 3 more)")) << many;
}

// A second search leaves out files larger than it is given: rg by size, grep by the names of the
// large files a walk found (smaller files of those names with them), each saying which.
TEST_F(SearchBackends, SecondSearchesLeaveOutLargeFiles) {
  dir_.write("sized/big/x.txt", "needle big\n" + std::string(2 << 20, 'q') + "\n");
  dir_.write("sized/small/x.txt", "needle namesake\n");
  dir_.write("sized/small/y.txt", "needle small\n");
  const size_t limit = size_t{1} << 20;
  std::string left_out;
  EXPECT_EQ(search_with_grep(scope("sized"), "needle", nullptr, nullptr, limit, &left_out),
            "sized/small/y.txt:1:needle small\n");
  EXPECT_EQ(left_out,
            "it left out 1 file larger than 1 MB: sized/big/x.txt, and 1 smaller file of the "
            "same names");
  auto rg = search_with_rg(scope("sized"), "needle", nullptr, limit);
  ASSERT_TRUE(rg.has_value());
  EXPECT_NE(rg->find("sized/small/x.txt:1:needle namesake\n"), std::string::npos) << *rg;
  EXPECT_NE(rg->find("sized/small/y.txt:1:needle small\n"), std::string::npos) << *rg;
  EXPECT_EQ(rg->find("big"), std::string::npos) << *rg;
  // More large names than grep is handed: no second search by grep.
  fs::create_directories(dir_ / "sized/many");
  for (int i = 0; i < 65; ++i) {
    fs::create_hard_link(dir_ / "sized/big/x.txt", dir_ / ("sized/many/l" + std::to_string(i)));
  }
  std::string stopped = "from before";
  EXPECT_EQ(search_with_grep(scope("sized"), "needle", &stopped, nullptr, limit, &left_out),
            std::nullopt);
  EXPECT_EQ(stopped, "");
  // No large file to leave out: grep would only stop again where it stopped, and is not run.
  EXPECT_EQ(search_with_grep(scope("sized/small"), "needle", &stopped, nullptr, limit, &left_out),
            std::nullopt);
  EXPECT_EQ(stopped,
            "grep was not run again, as no file larger than 1 MB lay within 64 folders of the "
            "search for it to leave out");
}

// grep reads \w, \d, \s and \b as rg does in a UTF-8 locale (and says it cannot elsewhere), and
// leaves out the hidden files and folders that rg leaves out, unless the search lies in one.
TEST_F(SearchBackends, GrepSeesWhatRgSees) {
  dir_.write("uni/u.txt", "na\u00efve \u0663\n");
  dir_.write("uni/.git/hooks/h.sample", "na\u00efve \u0663\n");
  dir_.write("uni/.env", "na\u00efve \u0663\n");
  struct Case {
    const char* locale;
    const char* root;
    const char* answer;
    const char* reading;
  };
  const std::string hit = "uni/u.txt:1:na\u00efve \u0663\n";
  const std::string inside = "uni/.git/hooks/h.sample:1:na\u00efve \u0663\n";
  const Case cases[] = {
      {"C.UTF-8", "uni", hit.c_str(), PATTERN_READ_PCRE},
      {"C.UTF-8", "uni/.git", inside.c_str(), PATTERN_READ_PCRE},
      {"C", "uni", NO_MATCHES_TEXT, PATTERN_READ_PCRE_BYTES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.root);
    test::EnvGuard locale("LC_ALL", c.locale);
    std::string reading;
    EXPECT_EQ(search_with_grep(scope(c.root), "na\\wve \\d\\b", nullptr, &reading), c.answer);
    EXPECT_EQ(reading, c.reading);
    if (std::string_view(c.locale) != "C")
      EXPECT_EQ(search_with_rg(scope(c.root), "na\\wve \\d\\b"), c.answer);
  }
}

TEST_F(SearchBackends, BuiltinWalkStopsAt200Matches) {
  dir_.write("list/many.txt", numbered(200, "item "));
  std::string out = search_builtin(scope("list"), "item");
  EXPECT_TRUE(out.starts_with("list/many.txt:1: item 1\n"));
  EXPECT_TRUE(out.ends_with("list/many.txt:200: item 200\n... truncated at 200 matches"));
  dir_.write("one/x.txt", "a\nb\n");
  EXPECT_EQ(search_builtin(scope("one"), ""), "one/x.txt:1: a\none/x.txt:2: b");
}

TEST_F(SearchBackends, BuiltinWalkKeepsToTheRootsAndSpecialFiles) {
  test::TempDir outside;
  outside.write("leak.txt", "needle outside\n");
  fs::create_directory_symlink(outside.path(), dir_ / "out_link");
  fs::create_symlink(outside / "leak.txt", dir_ / "leak_link.txt");
  fs::create_directory_symlink(dir_ / "src", dir_ / "src/deep/loop");
  ASSERT_TRUE(run_shell_line("mkfifo pipe.txt", dir_.path()).ok());
  std::string out = search_builtin(scope(), "needle");
  EXPECT_EQ(out.find("outside"), std::string::npos) << out;
  EXPECT_EQ(search_builtin(scope("pipe.txt"), "needle"),
            "(pipe.txt is neither a regular file nor a folder: nothing was read)");
  // src is read once, whether reached directly or through the link inside it.
  size_t first = out.find("let needle");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("let needle", first + 1), std::string::npos) << out;
}

}  // namespace
}  // namespace kavrin::tools
