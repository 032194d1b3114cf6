/*
 * Tests for run_shell_line, which runs one shell command line in a given directory and returns its
 * exit status, standard output and standard error. An optional atomic flag cancels the run. The
 * cases cover separate streams, the working directory, running with no input, multi-megabyte
 * output on both streams, a missing directory, and cancelling a line that has background children.
 */
#include "tools/shell_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_util.h"

namespace kavrin::tools {
namespace {

TEST(ShellLine, StatusAndBothStreams) {
  test::TempDir dir;
  auto r = run_shell_line("echo o; echo e >&2; exit 3", dir.path());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 3);
  EXPECT_EQ(r->out, "o\n");
  EXPECT_EQ(r->err, "e\n");
}

TEST(ShellLine, RunsInTheDirectoryWithNoInput) {
  test::TempDir dir;
  dir.write("here.txt", "x");
  // `cat` reads standard input. It returns at once with no output, which shows the line gets empty
  // input rather than waiting on the terminal.
  auto r = run_shell_line("ls; cat; echo end", dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "here.txt\nend\n");
}

TEST(ShellLine, LargeOutputComesBackWhole) {
  test::TempDir dir;
  // Three megabytes go to standard output and one to standard error, and both sizes are checked
  // exactly. Neither stream may be cut short, even when both are large at once.
  auto r = run_shell_line("head -c 3000000 /dev/zero; head -c 1000000 /dev/zero >&2", dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 3000000u);
  EXPECT_EQ(r->err.size(), 1000000u);
}

TEST(ShellLine, MissingDirectoryIsAnError) {
  test::TempDir dir;
  // The directory does not exist, so the call must fail before the line runs. The check that
  // "made" is absent from the parent shows the command did not run somewhere else instead.
  auto r = run_shell_line("touch made", dir / "absent");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

TEST(ShellLine, CancelKillsTheGroup) {
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  auto flip = test::act_when([&] { return std::filesystem::exists(dir / "started"); },
                             [&] { cancel = true; }, "the line to start");
  auto start = std::chrono::steady_clock::now();
  // `sleep 30 &` leaves a background child. Killing only the shell would not stop it, so the
  // ten-second bound shows the whole group was killed. "echo late" never runs, which leaves the
  // output empty.
  auto r = run_shell_line("touch started; sleep 30 & sleep 30; echo late", dir.path(), &cancel);
  flip.join();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kavrin::tools
