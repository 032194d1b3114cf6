/*
 * Tests the command-line startup path: how the logger configuration comes from NO_COLOR,
 * KAVRIN_LOG and the verbose flag, how errors are laid out as reports, and how run_startup turns
 * parser stops, body results and escaped exceptions into exit statuses. The last test re-runs this
 * same test binary as a child process, with a filter that selects only
 * StartupChild.EightThreadsLog and a variable that lets that test run. It then splits the child's
 * captured standard error into lines and checks that concurrent records never merge or split.
 */
#include "cli/startup.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/error.h"
#include "base/log.h"
#include "cli/workdir.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "support/test_util.h"

namespace kavrin::cli {
namespace {

using base::LogLevel;
using test::EnvGuard;

TEST(Startup, LoggerSettingsFromTheEnvironment) {
  // Each row holds the two variable values (nullopt unsets the variable) and the verbose flag. It
  // then holds the expected colour flag and whether Info, Debug and Warn records pass for three
  // different targets.
  struct Case {
    std::optional<std::string> no_color;
    std::optional<std::string> filter;
    bool verbose;
    bool color;
    bool info;
    bool debug;
    bool warn;
  };
  // From the rows: an unset filter passes Info and Warn, and passes Debug only when verbose. A
  // filter that does not parse acts as unset. A valid "warn" ignores the verbose flag. NO_COLOR
  // turns colour off only when it is non-empty and valid text.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, true, true, false, true},
      {std::nullopt, std::nullopt, true, true, true, true, true},
      {"1", std::nullopt, false, false, true, false, true},
      {"", std::nullopt, false, true, true, false, true},
      {"\xff", std::nullopt, false, true, true, false, true},  // not Unicode: as if unset
      {std::nullopt, "warn", false, true, false, false, true},
      {std::nullopt, "warn", true, true, false, false, true},
      {std::nullopt, "not a filter!", false, true, true, false, true},
      {std::nullopt, "not a filter!", true, true, true, true, true},
      {std::nullopt, "", true, true, false, false, false},  // set but empty: nothing passes
      {std::nullopt, "\xff", true, true, true, true, true},
  };
  for (const auto& c : cases) {
    // The trace names the filter and NO_COLOR values of the failing row, with a marker for an
    // unset one.
    SCOPED_TRACE(c.filter.value_or("<unset>") + " / " + c.no_color.value_or("<unset>"));
    EnvGuard nc("NO_COLOR", c.no_color);
    EnvGuard filter("KAVRIN_LOG", c.filter);
    base::LoggerConfig config = startup_logger_config(c.verbose);
    // A standard error that is no terminal gets no colour whatever NO_COLOR says.
    EXPECT_EQ(config.color, c.color && platform::is_terminal(platform::StdStream::Err));
    EXPECT_EQ(config.filter.enabled(LogLevel::Info, "kavrin::config"), c.info);
    EXPECT_EQ(config.filter.enabled(LogLevel::Debug, "kavrin::llm"), c.debug);
    EXPECT_EQ(config.filter.enabled(LogLevel::Warn, "kavrin::agent"), c.warn);
  }
}

// One cause is indented four spaces after a blank line and "Caused by:". Two or more causes get
// zero-based indices, and continuation lines line up under the text after the "N: " prefix (4 + 3
// = 7 spaces).
TEST(Startup, ErrorReportLayout) {
  EXPECT_EQ(base::Error("boom").report(), "Error: boom\n");
  EXPECT_EQ(base::Error("two\nlines").report(), "Error: two\nlines\n");
  EXPECT_EQ(base::Error("top", {"cause"}).report(), "Error: top\n\nCaused by:\n    cause\n");
  EXPECT_EQ(base::Error("top", {"a\nb"}).report(), "Error: top\n\nCaused by:\n    a\n    b\n");
  EXPECT_EQ(base::Error("top", {"first", "second\nmore"}).report(),
            "Error: top\n\nCaused by:\n"
            "    0: first\n"
            "    1: second\n"
            "       more\n");
}

// Both helpers must match the process's current path at the moment of the call.
TEST(Startup, WorkDirIsReadAtEachCall) {
  EXPECT_EQ(current_dir_or_dot(), std::filesystem::current_path());
  EXPECT_EQ(current_dir_text(), std::filesystem::current_path().string());
}

TEST(Startup, ExitStatuses) {
  int calls = 0;
  // status_of wraps each body so that calls counts how often run_startup really invoked it.
  auto status_of = [&](std::vector<std::string> args, MainBody body) {
    return run_startup(args, [&](Cli cli) {
      ++calls;
      return body(std::move(cli));
    });
  };
  auto ok = [](Cli) -> base::Result<int> { return 0; };
  EXPECT_EQ(status_of({"--version"}, ok), 0);
  // An unknown option ends with status 2, as --version ends with 0.
  EXPECT_EQ(status_of({"--nope"}, ok), 2);
  EXPECT_EQ(calls, 0);  // the parser's own stops never reach the main body
  EXPECT_EQ(status_of({"stats"}, ok), 0);
  // With no arguments the body runs. Its integer becomes the exit status, a returned Error gives
  // 1, and an exception escaping the body gives 101.
  EXPECT_EQ(status_of({}, [](Cli) -> base::Result<int> { return 1; }), 1);
  EXPECT_EQ(
      status_of({}, [](Cli) -> base::Result<int> { return base::Error("failed on purpose"); }), 1);
  EXPECT_EQ(status_of({}, [](Cli) -> base::Result<int> { throw std::runtime_error("escaped"); }),
            101);
  // Four bodies ran: "stats" and the three empty-argument cases.
  EXPECT_EQ(calls, 4);
  // The record reaches the body whole.
  run_startup({"--verbose", "r", "a", "b"}, [](Cli cli) -> base::Result<int> {
    EXPECT_TRUE(cli.verbose);
    EXPECT_EQ(std::get<RunCommand>(*cli.command).prompt, (std::vector<std::string>{"a", "b"}));
    return 0;
  });
}

// Run in a child process: logs from eight threads to the real standard error.
TEST(StartupChild, EightThreadsLog) {
  // Without the variable the parent sets, this test skips, so a plain suite run does nothing here.
  if (!std::getenv("KAVRIN_TEST_LOG_CHILD")) GTEST_SKIP() << "run by EightThreadsNeverInterleave";
  base::install_logger(startup_logger_config(false));
  std::vector<std::thread> threads;
  // 8 threads write 200 records each, and every record carries a 300-character pad so that lines
  // are long enough to split if writes were not kept whole.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        KLOG_INFO("kavrin::test", "line from a thread with a long enough message to split",
                  {"thread", t}, {"i", i}, {"pad", std::string(300, 'x')});
    });
  for (auto& th : threads) th.join();
}

TEST(Startup, EightThreadsNeverInterleave) {
  auto self = test::bin_dir() / "test_cli";
  platform::ProcessSpec spec;
  spec.argv = {self.string(), "--gtest_filter=StartupChild.EightThreadsLog"};
  // NO_COLOR keeps colour codes off the lines, and removing KAVRIN_LOG lets the default filter
  // pass Info.
  spec.env = {{"KAVRIN_TEST_LOG_CHILD", "1"}, {"NO_COLOR", "1"}, {"KAVRIN_LOG", std::nullopt}};
  auto run = platform::run_capture(spec, std::chrono::seconds(60));
  // A failure to run the child and a failing child are reported separately, the latter with the
  // child's standard output.
  ASSERT_TRUE(run.ok()) << run.error().message();
  ASSERT_TRUE(run->outcome.status.success()) << run->out;
  const std::string& err = run->err;
  size_t lines = 0, start = 0;
  const std::string pad(300, 'x');
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    // Every line, the last included, must end with a newline.
    ASSERT_NE(nl, std::string::npos);
    std::string line = err.substr(start, nl - start);
    // rfind at position 0 is a prefix test on each line.
    EXPECT_EQ(line.rfind(" INFO line from a thread", 0), 0u) << line;
    // The pad must end the line: from its last occurrence to the end there are exactly 300
    // characters.
    EXPECT_EQ(line.size() - line.rfind(pad), pad.size()) << line;
    ++lines;
    start = nl + 1;
  }
  // 8 × 200 = 1600 whole lines mean no record was split or merged with another.
  EXPECT_EQ(lines, 8u * 200u);
}

}  // namespace
}  // namespace kavrin::cli
