/*
 * Exercises search_code_tool, which tries rg, then grep, then a built-in walk of the files. A
 * parameterized fixture runs each case three ways, with PATH narrowed so that both searchers, grep
 * alone, or neither can be found. note() builds the opening line expected on any answer that does
 * not come from rg. The cases check that .kavrinignore hides files, that option-like patterns
 * never run a program, how the path is confined and widened by __kavrin_scoped, argument errors,
 * and one time limit over the whole search, using scripts that hang.
 */
#include "tools/search_code.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "support/test_util.h"

namespace kavrin::tools {
namespace {

namespace fs = std::filesystem;

// Which searchers are on PATH for a test: both, grep alone, or neither.
enum class Searchers { Both, GrepOnly, None };

class SearchCodeTool : public ::testing::TestWithParam<Searchers> {
 protected:
  void SetUp() override {
    dir_.write("src/app.py", "def run():\n    return compute(1)\n");
    dir_.write("src/lib.rs", "fn compute() {}\n");
    dir_.write("secrets/key.txt", "compute the secret\n");
    dir_.write("logs/run.txt", "compute log\n");
    // Both secrets/ and logs are listed, so matches in either folder must never appear in any
    // answer.
    dir_.write(".kavrinignore", "secrets/\n*.log\nlogs\n");
    // The script creates a marker file beside itself, so any pattern that rg took as a --pre
    // preprocessor would leave a trace.
    dir_.write("mark.sh", "#!/bin/sh\ntouch \"$(dirname \"$0\")/marker\"\ncat\n");
    fs::permissions(dir_ / "mark.sh", fs::perms::owner_all);
    // For Both, PATH is left as it is. Otherwise PATH becomes a folder holding only a grep link,
    // or nothing.
    if (GetParam() != Searchers::Both) {
      fs::create_directory(bin_.path() / "bin");
      if (GetParam() == Searchers::GrepOnly) {
        auto grep = platform::find_program("grep");
        // An ASSERT in SetUp stops this test when grep cannot be found for the link.
        ASSERT_TRUE(grep) << "grep is not on PATH";
        fs::create_symlink(*grep, bin_.path() / "bin/grep");
      }
      path_.emplace("PATH", (bin_.path() / "bin").string());
    }
  }

  base::Result<ToolResult> search(base::Json args) {
    return search_code_tool(args, PathToolPayload{dir_.path(), {}});
  }
  // The line that opens an answer that is not rg's.
  static std::string note() {
    // Both returns an empty note before this choice matters, since rg then answers on its own.
    const char* whose = GetParam() == Searchers::GrepOnly ? "grep's" : "the built-in search's";
    if (GetParam() == Searchers::Both) return "";
    // The walk also says which files it reads.
    const std::string coverage =
        GetParam() == Searchers::None ? "; " + builtin_search_coverage() : "";
    return std::string("(rg could not answer; the lines below are ") + whose +
           ", the pattern read as a Perl-compatible regular expression; .gitignore files were "
           "not applied" +
           coverage + ")\n";
  }

  test::TempDir dir_, bin_;
  std::optional<test::EnvGuard> path_;
};

TEST_P(SearchCodeTool, FindsHitsAndNeverShowsIgnoredFiles) {
  auto r = search({{"pattern", "compute"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->success);
  const std::string& out = r->output;
  if (GetParam() == Searchers::None) {
    // The built-in walk puts a space after the line number, so the indented line shows five
    // spaces; rg and grep show four, followed by a line feed.
    EXPECT_NE(out.find("src/app.py:2:     return compute(1)"), std::string::npos) << out;
  } else {
    EXPECT_NE(out.find("src/app.py:2:    return compute(1)\n"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("src/lib.rs:1:"), std::string::npos);
  // "secret" and "logs" appear only in ignored paths, so their absence shows the ignore rules held
  // for every searcher.
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("logs"), std::string::npos) << out;
}

TEST_P(SearchCodeTool, PatternThatLooksLikeAnOptionRunsNothing) {
  for (const char* pattern : {"--pre=./mark.sh", "--pre=mark.sh", "--pre", "-e"}) {
    auto r = search({{"pattern", pattern}});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->success);
  }
  // No marker means mark.sh never ran for any of the patterns.
  EXPECT_FALSE(fs::exists(dir_ / "marker"));
}

TEST_P(SearchCodeTool, PatternRipgrepCannotReadFallsThrough) {
  // rg and grep -P refuse the unclosed group; the walk reads it as plain text, and says so.
  auto r = search({{"pattern", "compute(1"}});
  ASSERT_TRUE(r.ok());
  // Offset 9 is the end of "compute(1", where the closing parenthesis is missing. The text is the
  // same for all three parameters, since rg and grep both refuse the pattern.
  EXPECT_EQ(r->output,
            "(rg could not answer; the lines below are the built-in search's, the pattern read as "
            "plain text, as the built-in search could not read it as a regular expression "
            "(missing closing parenthesis at offset 9), so finding nothing does not prove the "
            "text is absent; .gitignore files were not applied; " +
                builtin_search_coverage() + ")\nsrc/app.py:2:     return compute(1)");
}

TEST_P(SearchCodeTool, NothingFound) {
  // A path of only spaces is accepted, and the answer is the root's.
  auto r = search({{"pattern", "absent_word"}, {"path", "  "}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, note() + "No matches found.");
}

TEST_P(SearchCodeTool, PathsInsideAndOutsideTheRoots) {
  auto sub = search({{"pattern", "compute"}, {"path", "src/lib.rs"}});
  ASSERT_TRUE(sub.ok());
  if (GetParam() == Searchers::None) {
    // For a single named file, rg and grep print just the line number, while the walk still names
    // the file.
    EXPECT_EQ(sub->output, note() + "src/lib.rs:1: fn compute() {}");  // the named file is read
  } else {
    EXPECT_EQ(sub->output, note() + "1:fn compute() {}\n");
  }
  test::TempDir outside;
  outside.write("other.txt", "compute elsewhere\n");
  auto denied = search({{"pattern", "compute"}, {"path", outside.path().string()}});
  ASSERT_FALSE(denied.ok());
  // A path outside the work folder is refused with the path in the message.
  EXPECT_EQ(denied.error().message(), "Path traversal denied: " + outside.path().string());
  auto approved = search(
      {{"pattern", "compute"}, {"path", outside.path().string()}, {"__kavrin_scoped", true}});
  ASSERT_TRUE(approved.ok());
  EXPECT_NE(approved->output.find("other.txt:1:"), std::string::npos) << approved->output;
  EXPECT_NE(approved->output.find(outside.path().string()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Searchers, SearchCodeTool,
                         ::testing::Values(Searchers::Both, Searchers::GrepOnly, Searchers::None),
                         [](const auto& info) {
                           switch (info.param) {
                             case Searchers::Both:
                               return std::string("RgAndGrep");
                             case Searchers::GrepOnly:
                               return std::string("GrepOnly");
                             default:
                               return std::string("Neither");
                           }
                         });

TEST(SearchCodeToolArgs, MissingPattern) {
  test::TempDir dir;
  for (base::Json args : {base::Json::object(), base::Json{{"pattern", 3}}}) {
    // A missing or non-string pattern fails before any search.
    auto r = search_code_tool(args, PathToolPayload{dir.path(), {}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Missing 'pattern' argument");
  }
}

// One time limit holds over the whole search: a searcher that hangs is stopped there, keeps the
// lines it printed before, and the answer says which step stopped, that what it had not reached
// was not searched and which steps did not run. The searchers stand in as programs that print a
// hit or nothing and then never end, so only the limit ends them.
TEST(SearchCodeTimeLimit, TheSearchStopsAtItsLimitAndSaysWhereAndWhatWasLeft) {
  test::TempDir dir, bin;
  dir.write("src/app.py", "compute(1)\n");
  // Fixes the locale, so grep's reading of the pattern, which is part of the expected answer, is
  // the same on every machine.
  const test::EnvGuard locale("LC_ALL", "C.UTF-8");
  // `hit`: whether it first prints a line as the searchers print it (path, NUL, line).
  auto program = [&](const std::string& name, bool hit) {
    // Prints a hit as the searchers do: path, a NUL byte, then the numbered line.
    const std::string print = hit ? "printf '%s\\000%s\\n' src/app.py '1:compute(1)'\n" : "";
    // exec replaces the script with the sleep, so only the time limit ends it.
    bin.write(name, "#!/bin/sh\n" + print + "exec sleep 600\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    return (bin / name).string();
  };
  // A program that does not exist fails to start, so the search moves on to the next step.
  const std::string missing = (bin / "no-such-searcher").string();
  struct Case {
    const char* name;
    std::string rg, grep;
    std::string answer;
  };
  const Case cases[] = {
      {"rg prints nothing", program("rg-silent", false), missing,
       "(the search was stopped: rg was stopped at the search's time limit of 4 s, so the files "
       "it had not reached were not searched; grep and the built-in search did not run; rg found "
       "no match before the stop)"},
      {"rg prints a hit", program("rg-hit", true), missing,
       "(the search was stopped: rg was stopped at the search's time limit of 4 s, so the files "
       "it had not reached were not searched; grep and the built-in search did not run; the lines "
       "below are rg's, found before the stop)\nsrc/app.py:1:compute(1)\n"},
      {"grep prints a hit", missing, program("grep-hit", true),
       "(the search was stopped: grep was stopped at the search's time limit of 4 s, so the "
       "files it had not reached were not searched; the built-in search did not run; the lines "
       "below are grep's, found before the stop, the pattern read as a Perl-compatible regular "
       "expression; .gitignore files were not applied)\nsrc/app.py:1:compute(1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scope is built from the arguments, then its programs are replaced for the case.
    auto scope = search_scope_for({{"pattern", "compute"}}, PathToolPayload{dir.path(), {}});
    ASSERT_TRUE(scope.ok());
    scope->rg_program = c.rg;
    scope->grep_program = c.grep;
    // The 4 s limit covers the whole search, and the expected text names it.
    auto r = search_code_in(std::move(*scope), "compute", std::chrono::seconds(4));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->output, c.answer);
  }
}

TEST(SearchCodeToolArgs, RipgrepOutputIsCut) {
  test::TempDir dir;
  std::string text;
  for (int i = 1; i <= 250; ++i) text += "hit " + std::to_string(i) + "\n";
  dir.write("many.txt", text);
  auto r = search_code_tool({{"pattern", "hit"}}, PathToolPayload{dir.path(), {}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->output.starts_with("many.txt:1:hit 1\n"));
  // rg's output is cut after 200 lines, and the note gives the total of 250.
  EXPECT_TRUE(r->output.ends_with("\nmany.txt:200:hit 200\n... truncated at 200 lines (250 total)"))
      << r->output.substr(r->output.size() - 100);
}

}  // namespace
}  // namespace kavrin::tools
