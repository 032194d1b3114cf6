/*
 * Exercises run_command_tool and its text helpers by running real shell commands in a temporary
 * folder. The run and run_ok helpers share one static folder. Tests that read files the command
 * writes create their own TempDir and call run_command_tool directly. The cases check the joined
 * stdout and stderr text, exit codes, the 100000-byte head cut, how timeouts are parsed and
 * enforced, cancelling through a shared atomic flag, stream mode's stamps, and lines sent to a
 * live channel while the command still runs. Cleanup of the process tree is checked by reading
 * pids the command wrote and polling /proc.
 */
#include "tools/run_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace kavrin::tools {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock cannot move these timing checks.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

base::Result<ToolResult> run(const Json& args, ToolRunContext ctx = {}) {
  // The folder is made on the first call and reused by every later call in the binary, with
  // nothing cleaned in between.
  static test::TempDir dir;
  return run_command_tool(args, dir.path(), std::move(ctx));
}

ToolResult run_ok(const Json& args) {
  auto r = run(args);
  // The ternary keeps error() from being called on a successful result.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_text());
  // After a failed EXPECT it returns an empty result, so the caller's own field checks still run
  // and report.
  return r.ok() ? *r : ToolResult{};
}

// Waits until none of the processes is left, zombies included (a zombie keeps its /proc entry).
bool processes_gone(const std::vector<int>& pids, double within_secs) {
  auto start = Clock::now();
  // Polls every 20 ms until the limit; with within_secs 3.0 that is at most about 150 rounds.
  while (seconds_since(start) < within_secs) {
    bool any = false;
    for (int pid : pids)
      if (std::filesystem::exists("/proc/" + std::to_string(pid))) any = true;
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<int> read_pids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<int> pids;
  // Stops at the first token that is not a number, or at the end; a missing file gives an empty
  // vector.
  int p;
  while (in >> p) pids.push_back(p);
  return pids;
}

TEST(RunCommand, PlainResultTexts) {
  struct Case {
    const char* command;
    bool success;
    const char* output;
  } cases[] = {
      {"true", true, "(no output)"},
      {"exit 3", false, "Exit code 3\n(no output)"},
      {"echo err >&2", true, "[stderr]\nerr\n"},
      {"echo out; echo err >&2", true, "out\n\n[stderr]\nerr\n"},
      {"printf abc; sleep .5; printf def", true, "abcdef"},
      {"kill -9 $$", false, "Exit code 137\n(no output)"},
  };
  // The printf case checks that output arriving in two pieces is joined with no separator. In the
  // kill case the shell kills itself with signal 9, which is reported as 128 + 9 = 137.
  for (const auto& c : cases) {
    ToolResult r = run_ok({{"command", c.command}});
    EXPECT_EQ(r.success, c.success) << c.command;
    EXPECT_EQ(r.output, c.output) << c.command;
    // Plain mode attaches no metrics for any of these commands.
    EXPECT_FALSE(r.metrics);
  }
}

TEST(RunCommand, MissingCommandStartsNothing) {
  // A missing key, a non-string value and an array all fail with the same message.
  for (const Json& args : {Json::object(), Json{{"command", 5}}, Json::array()}) {
    auto r = run(args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Missing 'command' argument");
  }
}

TEST(RunCommand, InputAndStdin) {
  EXPECT_EQ(run_ok({{"command", "cat"}, {"input", "hello\nworld"}}).output, "hello\nworld");
  // Without input the command reads an empty stdin and returns at once.
  auto start = Clock::now();
  EXPECT_EQ(run_ok({{"command", "cat"}}).output, "(no output)");
  EXPECT_EQ(run_ok({{"command", "cat"}, {"input", ""}}).output, "(no output)");
  // Returning well within 5 s shows that cat saw end of input rather than a stdin left open.
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(RunCommand, RunsInWorkDirWithPythonUtf8) {
  test::TempDir dir;
  auto r =
      run_command_tool({{"command", "pwd; echo $PYTHONUTF8 $PYTHONIOENCODING"}}, dir.path(), {});
  ASSERT_TRUE(r.ok());
  // The expected path is canonical, so the check holds when the temp path goes through symbolic
  // links. The second line shows that PYTHONUTF8=1 and PYTHONIOENCODING=utf-8 reach the child.
  EXPECT_EQ(r->output, std::filesystem::canonical(dir.path()).string() + "\n1 utf-8\n");
}

TEST(RunCommand, LongOutputKeepsTheHead) {
  ToolResult r = run_ok({{"command", "head -c 150000 /dev/zero | tr '\\0' a"}});
  EXPECT_EQ(r.output, std::string(100000, 'a') + "\n... [truncated at 100000 bytes, total 150000]");
  // A three-byte character across the limit moves the cut back to its first byte.
  r = run_ok({{"command",
               "head -c 99999 /dev/zero | tr '\\0' a; printf '\\xe4\\xb8\\xad'; "
               "head -c 10 /dev/zero | tr '\\0' b"}});
  // The total is 99999 + 3 + 10 = 100012. The 100000-byte limit falls on the second byte of the
  // three-byte character, so the kept head is 99999 bytes.
  EXPECT_EQ(r.output, std::string(99999, 'a') + "\n... [truncated at 99999 bytes, total 100012]");
}

TEST(RunCommand, BigInputAndBigOutputTogetherDoNotDeadlock) {
  // The command fills its output pipe before it reads any of its input.
  std::string input(4 * 1024 * 1024, 'x');
  // wc -c reads the 4 MiB input only after 1000000 bytes of output. If all input were written
  // before any output was read, both pipes would fill and both sides would block.
  ToolResult r = run_ok({{"command", "head -c 1000000 /dev/zero | tr '\\0' y; wc -c"},
                         {"input", input},
                         {"timeout_secs", 60}});
  EXPECT_TRUE(r.success);
  // The total is 1000000 y bytes plus wc's "4194304\n" (8 bytes), which gives 1000008.
  EXPECT_TRUE(r.output.ends_with("total 1000008]")) << r.output.substr(r.output.size() - 80);
}

TEST(RunCommand, HugeOutputWithoutLineFeedsKeepsOnlyTheHead) {
  ToolResult r = run_ok({{"command", "head -c 20000000 /dev/zero | tr '\\0' z"}});
  EXPECT_EQ(r.output,
            std::string(100000, 'z') + "\n... [truncated at 100000 bytes, total 20000000]");
}

TEST(RunCommand, TimeoutArgument) {
  struct Case {
    Json value;
    uint64_t secs;
  } cases[] = {{Json(), 120},      {Json(5), 5},        {Json(0), 0},
               {Json(5000), 3600}, {Json("30"), 120},   {Json(2.5), 120},
               {Json(-1), 120},    {Json(3600u), 3600}, {Json(true), 120}};
  // The default is 120 and the cap is 3600. A string, a fraction, a negative number or a bool
  // falls back to 120, while 0 is kept.
  for (const auto& c : cases) {
    Json args = {{"command", "true"}};
    if (!c.value.is_null()) args["timeout_secs"] = c.value;
    EXPECT_EQ(command_timeout_secs(args), c.secs) << c.value.dump();
  }
  // 1e2 parses as a floating-point value, so it falls back to 120 rather than being read as 100.
  EXPECT_EQ(command_timeout_secs(base::parse_json(R"({"timeout_secs":1e2})").value()), 120u);
}

TEST(RunCommand, TimeoutKillsTheWholeTree) {
  test::TempDir dir;
  auto start = Clock::now();
  // The file gets two background sleep pids and then the shell's own pid; all three must be ended
  // by the 1 s timeout.
  auto r = run_command_tool({{"command",
                              "sleep 300 & echo $! > pids; sleep 300 & echo $! >> pids; "
                              "echo $$ >> pids; wait"},
                             {"timeout_secs", 1}},
                            dir.path(), {});
  // Returning under 5 s shows the timeout did not wait for the 300 s sleeps.
  EXPECT_LT(seconds_since(start), 5.0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Command timed out after 1 seconds");
  auto pids = read_pids(dir / "pids");
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(processes_gone(pids, 3.0));
}

TEST(RunCommand, ZeroTimeoutEndsAtOnce) {
  // A zero timeout means an immediate timeout, not no limit.
  auto r = run({{"command", "sleep 30"}, {"timeout_secs", 0}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Command timed out after 0 seconds");
  // In stream mode the same timeout is a successful call: the result is failed, stdout is empty
  // and the message sits in the stderr part.
  ToolResult s = run_ok({{"command", "sleep 30"}, {"timeout_secs", 0}, {"stream", true}});
  EXPECT_FALSE(s.success);
  EXPECT_EQ(s.output, "Exit code -1\n\n\n[stderr]\nCommand timed out after 0 seconds\n");
}

TEST(RunCommand, CancelFlagEndsPromptly) {
  test::TempDir dir;
  // The flag is shared_ptr-held, so the setter lambda can own a copy of it.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The cancel comes once the command runs and its background child is on record.
  auto setter = test::act_when([&] { return !read_pids(dir / "pids").empty(); },
                               [flag] { flag->store(true); }, "the background child's pid");
  auto start = Clock::now();
  ToolRunContext ctx;
  ctx.cancel = flag;
  // This blocks the test thread; the setter thread raises the flag once the pids file has content.
  auto r = run_command_tool({{"command", "sleep 300 & echo $! > pids; sleep 300"}}, dir.path(),
                            std::move(ctx));
  // Joined before the checks, so the setter has finished whatever the result.
  setter.join();
  EXPECT_LT(seconds_since(start), 10.0);  // far below the sleep, with room for a loaded machine
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Command cancelled");
  auto pids = read_pids(dir / "pids");
  // Only the background child is recorded; the foreground sleep's pid is never written.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(processes_gone(pids, 3.0));

  // Stream mode reports the cancellation as a failed result.
  ToolRunContext ctx2;
  ctx2.cancel = flag;  // already set
  auto s = run_command_tool({{"command", "echo hi; sleep 30"}, {"stream", true}}, dir.path(),
                            std::move(ctx2));
  // Stream mode returns ok, with the failure carried in the result.
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->success);
  EXPECT_TRUE(s->output.starts_with("Exit code -1\n")) << s->output;
  EXPECT_TRUE(s->output.ends_with("\n\n[stderr]\nCommand cancelled\n")) << s->output;
}

TEST(RunCommand, BackgroundChildHoldingPipesIsDrainedThenEnded) {
  test::TempDir dir;
  auto start = Clock::now();
  // The background sleep inherits the output pipes and keeps them open after the shell exits.
  auto r = run_command_tool({{"command", "(sleep 30 & echo $! > pid); echo done"}}, dir.path(), {});
  double took = seconds_since(start);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "done\n");
  // Between 1.5 s and 5 s: the tool kept draining the pipes for a while, then ended the holder
  // instead of waiting the full 30 s.
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(processes_gone(read_pids(dir / "pid"), 3.0));
}

TEST(RunCommand, StreamModeStampsLines) {
  ToolResult r = run_ok({{"command", "echo a; echo b >&2; exit 1"}, {"stream", true}});
  EXPECT_FALSE(r.success);
  // "Exit code 1\n[  0.0NNs] a\n[  0.0NNs] [stderr] b\n"
  const std::string& o = r.output;
  ASSERT_TRUE(o.starts_with("Exit code 1\n[  ")) << o;
  // Skips "Exit code 1\n", which is 12 bytes.
  std::istringstream lines(o.substr(12));
  std::string l1, l2;
  std::getline(lines, l1);
  std::getline(lines, l2);
  // The line is a 10-byte stamp such as "[  0.012s]", then " a", which makes 12. The dot is at
  // index 4 and the 's' at index 8.
  ASSERT_EQ(l1.size(), 12u) << l1;
  EXPECT_EQ(l1.substr(0, 3), "[  ");
  EXPECT_EQ(l1.substr(4, 1), ".");
  EXPECT_EQ(l1.substr(8), "s] a");
  EXPECT_EQ(l2.substr(8), "s] [stderr] b");
  // Stream mode with no output gives the same text as plain mode.
  EXPECT_EQ(run_ok({{"command", "true"}, {"stream", true}}).output, "(no output)");
  // Past the kept head lines are only counted: 20000 stamps of 10 bytes, a space each, the
  // numbers and their line feeds.
  r = run_ok({{"command", "seq 1 20000"}, {"stream", true}});
  // 20000 lines × (10 + 1 + 1) = 240000 bytes. Add 88894 digits (9 + 180 + 2700 + 36000 + 50005)
  // to get 328894.
  EXPECT_TRUE(r.output.ends_with("\n... [truncated at 100000 bytes, total 328894]"))
      << r.output.substr(r.output.size() - 60);
}

TEST(RunCommand, LinesReachTheLiveChannelWhileRunning) {
  auto [tx, rx] = base::make_channel<std::string>();
  ToolRunContext ctx;
  ctx.live_output = std::move(tx);
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    // The command sleeps 1 s before its last piece, so "first" arriving while finished is false
    // shows that lines are forwarded during the run.
    auto r = run({{"command", "echo first; echo err >&2; sleep 1; printf last"}}, std::move(ctx));
    finished = true;
    // An ASSERT inside the lambda only returns from the lambda.
    ASSERT_TRUE(r.ok());
  });
  std::string first;
  ASSERT_EQ(rx.recv_for(first, std::chrono::seconds(5)), base::RecvStatus::Ok);
  EXPECT_EQ(first, "first\n");
  EXPECT_FALSE(finished.load());
  std::vector<std::string> rest;
  while (auto s = rx.recv()) rest.push_back(*s);
  worker.join();
  EXPECT_EQ(rest, (std::vector<std::string>{"err\n", "last"}));
}

TEST(RunCommandText, Decoding) {
  EXPECT_EQ(decode_console_output(""), "");
  // Valid UTF-8 is returned untouched, byte order mark included.
  EXPECT_EQ(decode_console_output("\xEF\xBB\xBFok"), "\xEF\xBB\xBFok");  // valid: kept
  EXPECT_EQ(decode_console_output("\xD6\xD0\xCE\xC4\n"), "中文\n");      // GBK
  // A UTF-16 byte order mark, little-endian here and big-endian next, selects that decoding and is
  // dropped from the result.
  EXPECT_EQ(decode_console_output(std::string("\xFF\xFEh\0i\0", 6)), "hi");
  EXPECT_EQ(decode_console_output(std::string("\xFE\xFF\0h\0i", 6)), "hi");
  // The UTF-8 mark is dropped and the invalid byte becomes U+FFFD.
  EXPECT_EQ(decode_console_output("\xEF\xBB\xBF\xFFx"), "\xEF\xBF\xBDx");
  EXPECT_EQ(decode_console_output("\x81"), "\xEF\xBF\xBD");
}

TEST(RunCommandText, TruncateJoinStamp) {
  EXPECT_EQ(truncate_output("abc", 3), "abc");
  EXPECT_EQ(truncate_output("abcd", 3), "abc\n... [truncated at 3 bytes, total 4]");
  // The 3-byte character straddles the 2-byte limit, so the cut moves back to 1 byte; the total is
  // 4.
  EXPECT_EQ(truncate_output("a中", 2), "a\n... [truncated at 1 bytes, total 4]");
  EXPECT_EQ(truncate_output("中", 1), "\n... [truncated at 0 bytes, total 3]");
  EXPECT_EQ(join_command_output("", ""), "(no output)");
  EXPECT_EQ(join_command_output("o\n", ""), "o\n");
  EXPECT_EQ(join_command_output("", "e"), "[stderr]\ne");
  // The blank line before [stderr] appears only when both streams have text.
  EXPECT_EQ(join_command_output("o\n", "e\n"), "o\n\n[stderr]\ne\n");
  using std::chrono::milliseconds;
  EXPECT_EQ(format_elapsed_stamp(milliseconds(2045)), "[  2.045s]");
  // 999999 ns is under 1 ms and shows as 0.000.
  EXPECT_EQ(format_elapsed_stamp(std::chrono::nanoseconds(999'999)), "[  0.000s]");
  // A value wider than the field is printed in full, with no padding.
  EXPECT_EQ(format_elapsed_stamp(milliseconds(1'234'500)), "[1234.500s]");
}

}  // namespace
}  // namespace kavrin::tools
