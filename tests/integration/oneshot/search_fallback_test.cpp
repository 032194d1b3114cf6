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
  // What search_code answered for `pattern` in a run with these extra variables.
  std::string search(const std::string& pattern, const EnvList& extra = {}) {
    const std::string id = "s" + std::to_string(++calls_);
    reply_call(id, "search_code", {{"pattern", pattern}});
    reply_text("done");
    auto r = run({"run", "-y", "find it"}, extra);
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
// missing} × {an alternation, a class escape, a bracket and "+"}: every hit is found (the long
// line's cut), and the answer says whose lines they are and how the pattern was read.
TEST_F(SearchFallback, TheSearcherThatAnswersKeepsThePatternsMeaning) {
  put(work() / "sub/a.txt", "spot 42\nx   marks\nnothing\n");
  fs::create_directories(work() / ".git");
  const fs::path bin = home_.root().path() / "bin-grep";
  fs::create_directories(bin);
  auto grep = platform::find_program("grep");
  ASSERT_TRUE(grep);
  fs::create_symlink(*grep, bin / "grep");

  const std::string huge = "spot 7 x  marks " + std::string(70 << 20, 'z');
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
