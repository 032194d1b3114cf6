// search_code and delete_path through the built binary: a searcher that could not read part of
// the tree still answers with what it found; a NUL in the pattern is refused; a link is deleted
// itself, wherever it leads, and a folder swapped for a link while it deletes never leads out;
// a path past the system's limit is refused before it is resolved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "oneshot_fixture.h"
#include "support/entry_exchanger.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SearchDelete : public OneshotTest {
 protected:
  std::string body(size_t i) const {
    auto reqs = server_.requests();
    return i < reqs.size() ? reqs[i].body : "<no request " + std::to_string(i) + ">";
  }
  void put(const std::filesystem::path& p, const std::string& text) const {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  static bool ok(const std::vector<std::string>& argv) {
    platform::ProcessSpec spec;
    spec.argv = argv;
    auto r = platform::run_capture(spec, std::chrono::seconds(30));
    return r.ok() && r->outcome.status.success();
  }
};

TEST_F(SearchDelete, UnreadableDirectoryKeepsTheMatchesOfRgAndGrep) {
  if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const auto root = home_.root().path();
  put(work() / "src/a.txt", "one\nneedle_42x here\n");
  put(work() / "locked/b.txt", "needle_7x\n");
  ASSERT_TRUE(ok({"chown", "-R", "nobody:nogroup", root.string()}));
  std::filesystem::permissions(work() / "locked", std::filesystem::perms::none);
  for (const char* searcher : {"rg", "grep"}) {
    SCOPED_TRACE(searcher);
    // Only this searcher on the path, so the other cannot answer in its place.
    const auto bin = root / (std::string("bin-") + searcher);
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(std::string("/usr/bin/") + searcher, bin / searcher);
    size_t first = server_.request_count();
    reply_call("s1", "search_code", {{"pattern", "needle_[0-9]*x"}});
    reply_text("done");
    platform::ProcessSpec spec;
    spec.argv = {"setpriv",
                 "--reuid=nobody",
                 "--regid=nogroup",
                 "--clear-groups",
                 kavrin_binary().string(),
                 "run",
                 "-y",
                 "find it"};
    spec.cwd = work();
    spec.env = env({{"PATH", bin.string()}});
    auto r = platform::run_capture(spec, std::chrono::seconds(30));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->outcome.status.code, 0) << r->err;
    // The tool message alone: the request also carries the system prompt.
    std::string answer;
    auto reqs = server_.requests();
    if (reqs.size() > first + 1) answer = reqs[first + 1].json()["messages"].back().dump();
    EXPECT_THAT(answer, HasSubstr("src/a.txt:2:needle_42x here"));
    EXPECT_THAT(answer, HasSubstr("(some paths could not be read)"));
    EXPECT_THAT(answer, Not(HasSubstr("No matches found.")));
  }
  std::filesystem::permissions(work() / "locked", std::filesystem::perms::owner_all);
}

// A repository whose ignore file never ends (a link to /dev/zero) or never opens (a FIFO):
// search_code still answers within seconds (rg is stopped at its memory bound, or once it has
// waited without working), says why, and neither Kavrin nor its searcher grows past a bound.
TEST_F(SearchDelete, AnIgnoreFileWithoutEndStopsRgAndTheSearchAnswers) {
  struct Case {
    const char* name;
    bool fifo;
    const char* why;
  };
  const Case cases[] = {
      {"link to /dev/zero", false, "rg went past its memory bound of 256 MB"},
      {"FIFO", true, "rg stalled: it read and wrote nothing for 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work() / "sub");
    put(work() / "sub/a.txt", "needle_9x here\n");
    std::filesystem::create_directories(work() / ".git");
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((work() / "sub/.gitignore").c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", work() / "sub/.gitignore");
    }
    size_t first = server_.request_count();
    reply_call("s1", "search_code", {{"pattern", "needle_[0-9]x"}});
    reply_text("done");
    auto start = std::chrono::steady_clock::now();
    auto r = run({"run", "-y", "find it"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(took, std::chrono::seconds(40));
    std::string answer = body(first + 1);
    EXPECT_THAT(answer, HasSubstr(std::string("(the search was stopped: ") + c.why +
                                  "; the lines below are grep's, the pattern read as a "
                                  "Perl-compatible regular expression; .gitignore files were "
                                  "not applied)"));
    EXPECT_THAT(answer, HasSubstr("sub/a.txt:1:needle_9x here"));
    // The largest of Kavrin and every process it reaped, over this whole test program.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "KB at the peak";
  }
}

TEST_F(SearchDelete, NulPatternIsRefused) {
  put(work() / "a.txt", "every line\n");
  reply_call("s1", "search_code", {{"pattern", std::string("\0", 1)}});
  reply_text("done");
  auto r = run({"run", "find it"});
  (void)r;
  EXPECT_THAT(body(1), HasSubstr("Pattern contains a NUL byte"));
  EXPECT_THAT(body(1), Not(HasSubstr("every line")));
}

TEST_F(SearchDelete, OutwardAndDanglingLinksAreDeletedThemselves) {
  const auto outside = home_.root().path() / "outside.txt";
  put(outside, "outside text");
  std::filesystem::create_symlink(outside, work() / "out_link");
  std::filesystem::create_symlink(home_.root().path() / "nothing", work() / "dangling");
  reply_call("d1", "delete_path", {{"path", "out_link"}});
  reply_call("d2", "delete_path", {{"path", "dangling"}});
  reply_text("done");
  auto r = run({"run", "-y", "tidy up"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(body(1), HasSubstr("Deleted file: out_link"));
  EXPECT_THAT(body(2), HasSubstr("Deleted file: dangling"));
  EXPECT_FALSE(std::filesystem::is_symlink(work() / "out_link"));
  EXPECT_FALSE(std::filesystem::is_symlink(work() / "dangling"));
  EXPECT_EQ(read_file(outside), "outside text");
}

TEST_F(SearchDelete, APathPastTheSystemLimitIsRefusedAtOnce) {
  std::string long_path;
  for (int i = 0; i < 40000; ++i) long_path += "a/";
  reply_call("r1", "read_file", {{"path", long_path + "f.txt"}});
  reply_text("done");
  auto r = run({"run", "-y", "read it"});
  (void)r;
  EXPECT_THAT(tool_output("r1"), HasSubstr("Path too long: "));
  EXPECT_THAT(tool_output("r1"), HasSubstr("past the system's limit of 4096 bytes (PATH_MAX)"));
}

// Another process exchanges a folder of the tree being deleted with a link to a folder outside,
// again and again: the files outside all stay, whatever the answer says, and some runs still
// delete the folder.
TEST_F(SearchDelete, AFolderSwappedForALinkWhileItDeletesLeavesTheOutsideWhole) {
  constexpr int kAttempts = 10;
  constexpr size_t kOutsideFiles = 400;
  int deleted_runs = 0;
  auto count = [](const std::filesystem::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      ++n;
    return n;
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const auto top = home_.root().path() / ("swap" + std::to_string(attempt));
    for (size_t i = 0; i < kOutsideFiles; ++i)
      put(top / "outside" / ("f" + std::to_string(i)), "keep");
    for (size_t i = 0; i < 400; ++i)
      put(work() / "victim/sub" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)), "x");
    std::filesystem::create_directory_symlink(top / "outside", top / "swap");
    EntryExchanger swapper(work() / "victim/sub", top / "swap");
    reply_call("d1", "delete_path", {{"path", "victim"}});
    reply_text("done");
    auto r = run({"run", "-y", "tidy up"});
    swapper.stop();
    // Deleted whole, or stopped at an entry that kept changing, said as a failed call.
    std::string answer = tool_output("d1");
    bool deleted = answer.find("Deleted directory: victim") != std::string::npos;
    if (deleted && !std::filesystem::exists(std::filesystem::symlink_status(work() / "victim")))
      ++deleted_runs;
    EXPECT_TRUE(deleted || answer.find("Could not delete victim") != std::string::npos) << answer;
    EXPECT_EQ(r.status, deleted ? 0 : 1) << r.err;
    EXPECT_EQ(count(top / "outside"), kOutsideFiles)
        << "after " << swapper.exchanges() << " exchanges";
    std::filesystem::remove_all(work() / "victim");
  }
  EXPECT_GT(deleted_runs, 0) << "no run deleted the tree";
}

}  // namespace
}  // namespace kavrin::test
