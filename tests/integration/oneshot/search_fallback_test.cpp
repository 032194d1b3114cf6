// search_code through the built binary when rg cannot answer: the searcher that does keeps the
// pattern's meaning (or says it could not) and says whose lines they are; and a tree of huge
// matching lines answers with its hits cut, neither Kavrin nor its searchers holding them whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "oneshot_fixture.h"
#include "platform/env.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;

namespace fs = std::filesystem;

class SearchFallback : public OneshotTest {
 protected:
  void put(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // What search_code answered for `pattern` in a run with these extra variables (in a UTF-8
  // locale unless they say otherwise).
  std::string search(const std::string& pattern, const EnvList& extra = {}) {
    const std::string id = "s" + std::to_string(++calls_);
    reply_call(id, "search_code", {{"pattern", pattern}});
    reply_text("done");
    EnvList env = {{"LC_ALL", "C.UTF-8"}};
    env.insert(env.end(), extra.begin(), extra.end());
    auto r = run({"run", "-y", "find it"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    return tool_output(id);
  }
  static long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
  }
  int calls_ = 0;
};

// {rg stopped by an ignore file that links to /dev/zero, rg stopped by a matching 70 MB line, rg
// missing} × {an alternation, a class escape, a bracket and "+", a word class over a letter
// outside ASCII}: every hit is found (the long line's cut), none from the hidden .git folder
// that rg leaves out, and the answer says whose lines they are and how the pattern was read.
TEST_F(SearchFallback, TheSearcherThatAnswersKeepsThePatternsMeaning) {
  put(work() / "sub/a.txt", "spot 42\nx   marks\nnothing\nna\u00efve\n");
  put(work() / ".git/hooks/pre-commit.sample", "spot 99 x marks na\u00efve\n");
  const fs::path bin = home_.root().path() / "bin-grep";
  fs::create_directories(bin);
  auto grep = platform::find_program("grep");
  ASSERT_TRUE(grep);
  fs::create_symlink(*grep, bin / "grep");

  const std::string huge = "spot 7 x  marks na\u00efve " + std::string(70 << 20, 'z');
  const std::string huge_hit = "huge/line.txt:1:" + huge.substr(0, 2000) +
                               " … [line cut at 2000 of " + std::to_string(huge.size()) + " bytes]";
  struct Stop {
    const char* name;
    std::function<void()> plant;
    EnvList env;
    const char* lead;  // how the answer's note begins
  };
  const Stop stops[] = {
      {"ignore file linked to /dev/zero",
       [&] { fs::create_symlink("/dev/zero", work() / "sub/.gitignore"); },
       {},
       "(the search was stopped: rg went past its memory bound of 256 MB; the lines below are "
       "grep's"},
      {"70 MB line",
       [&] { put(work() / "huge/line.txt", huge + "\n"); },
       {},
       "(the search was stopped: rg went past its memory bound of 256 MB; "},
      {"rg missing from PATH",
       [] {},
       {{"PATH", bin.string()}},
       "(rg could not answer; the lines below are grep's"},
  };
  struct Pattern {
    const char* pattern;
    std::vector<std::string> hits;
  };
  const Pattern patterns[] = {
      {"marks|spot", {"sub/a.txt:1:spot 42", "sub/a.txt:2:x   marks"}},
      {"x\\s+marks", {"sub/a.txt:2:x   marks"}},
      {"spot [0-9]+", {"sub/a.txt:1:spot 42"}},
      {"na\\wve", {"sub/a.txt:4:na\u00efve"}},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    fs::remove(work() / "sub/.gitignore");
    fs::remove_all(work() / "huge");
    stop.plant();
    for (const auto& p : patterns) {
      SCOPED_TRACE(p.pattern);
      std::string answer = search(p.pattern, stop.env);
      EXPECT_TRUE(answer.starts_with(stop.lead)) << answer.substr(0, 400);
      EXPECT_THAT(answer, HasSubstr("the pattern read as a Perl-compatible regular expression; "
                                    ".gitignore files were not applied)\n"));
      std::vector<std::string> hits = p.hits;
      if (fs::exists(work() / "huge")) hits.push_back(huge_hit);
      for (const auto& hit : hits) {
        // The walk shows a space after the line number.
        std::string walk_hit = hit;
        walk_hit.insert(hit.find(':', hit.find(':') + 1) + 1, " ");
        EXPECT_TRUE(answer.find(hit) != std::string::npos ||
                    answer.find(walk_hit) != std::string::npos)
            << hit << " in " << answer.substr(0, 400);
      }
      EXPECT_THAT(answer, ::testing::Not(HasSubstr("nothing")));
      EXPECT_THAT(answer, ::testing::Not(HasSubstr(".git/")));
    }
  }
  EXPECT_LT(peak_kib(), 512 * 1024) << "KB at the peak";
}

// A file of one 300 MB line (a few hundred KB in a clone) stops rg and grep at their memory
// bound wherever it lies; the rest of the tree is still searched: rg (or grep) searches again
// without files that large and says so, and when the built-in walk answers it names the files
// it did not read (a C++ source, a Makefile) rather than answering that nothing was found.
TEST_F(SearchFallback, OneHugeLineLeavesTheRestOfTheTreeSearched) {
  put(work() / "sub/b.cc", "int needle = 1;\n");
  put(work() / "Makefile", "needle:\n\techo\n");
  put(work() / "sub/c.txt", "a needle here\n");
  const fs::path huge = work() / "huge/line.txt";
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove(path); }
  } removed{huge};
  {
    fs::create_directories(huge.parent_path());
    std::ofstream out(huge, std::ios::binary);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < 300; ++i) out << block;
  }
  const fs::path only_grep = home_.root().path() / "bin-grep";
  const fs::path none = home_.root().path() / "bin-none";
  fs::create_directories(only_grep);
  fs::create_directories(none);
  auto grep = platform::find_program("grep");
  ASSERT_TRUE(grep);
  fs::create_symlink(*grep, only_grep / "grep");

  const std::string walk_lead =
      "; the lines below are the built-in search's, the pattern read as a Perl-compatible "
      "regular expression; .gitignore files were not applied; it read only files ending in .rs, ";
  struct Case {
    const char* name;
    EnvList env;
    std::vector<std::string> holds;
  };
  const Case cases[] = {
      {"rg and grep",
       {},
       {"(the search was stopped: rg went past its memory bound of 256 MB; grep went past its "
        "memory bound of 256 MB; the lines below are rg's from a second search that left out "
        "every file larger than 32 MB)\n",
        "sub/b.cc:1:int needle = 1;\n", "Makefile:1:needle:\n", "sub/c.txt:1:a needle here\n"}},
      {"grep alone",
       {{"PATH", only_grep.string()}},
       {"(the search was stopped: grep went past its memory bound of 256 MB; the lines below are "
        "grep's from a second search, the pattern read as a Perl-compatible regular expression; "
        ".gitignore files were not applied; it left out 1 file larger than 32 MB: "
        "huge/line.txt)\n",
        "sub/b.cc:1:int needle = 1;\n", "Makefile:1:needle:\n", "sub/c.txt:1:a needle here\n"}},
      {"neither",
       {{"PATH", none.string()}},
       {"(rg could not answer" + walk_lead, "\nsub/c.txt:1: a needle here\n",
        "\n(2 files were not read, as no listed extension ends their names: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = search("needle", c.env);
    for (const auto& part : c.holds) EXPECT_THAT(answer, HasSubstr(part)) << answer.substr(0, 600);
    if (answer.find("built-in search's") != std::string::npos) {
      // The walk read the huge line in pieces, and names what it left.
      EXPECT_THAT(answer, HasSubstr("(1 line was longer than 1 MiB and matched a piece at a time"));
      EXPECT_THAT(answer, HasSubstr("Makefile"));
      EXPECT_THAT(answer, HasSubstr("sub/b.cc"));
    }
  }
  EXPECT_LT(peak_kib(), 512 * 1024) << "KB at the peak";
}

// One 5 MB matching line, hard-linked 100 times (a clone of a few KB): each hit is cut as it
// streams and says how long its line was; neither Kavrin nor a searcher holds the lines.
TEST_F(SearchFallback, HugeMatchingLinesAnswerCut) {
  const size_t length = 5 << 20;
  put(work() / "big/f0.txt", "needle" + std::string(length - 6, 'q') + "\n");
  for (int i = 1; i < 100; ++i) {
    ASSERT_EQ(::link((work() / "big/f0.txt").c_str(),
                     (work() / ("big/f" + std::to_string(i) + ".txt")).c_str()),
              0);
  }
  std::string answer = search("needle");
  const std::string cut = " … [line cut at 2000 of " + std::to_string(length) + " bytes]";
  size_t hits = 0;
  for (size_t at = answer.find(cut); at != std::string::npos; at = answer.find(cut, at + 1)) ++hits;
  EXPECT_EQ(hits, 100u) << answer.substr(0, 300);
  EXPECT_THAT(answer, HasSubstr(":1:needle" + std::string(1994, 'q') + cut + "\n"));
  EXPECT_LT(peak_kib(), 512 * 1024) << "KB at the peak";
}

}  // namespace
}  // namespace kavrin::test
