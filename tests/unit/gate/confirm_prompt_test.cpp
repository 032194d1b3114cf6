/*
 * Drives a separate probe program that asks a yes/no question and writes its answer to a file
 * named on its command line. The terminal test runs the probe inside a private tmux session, polls
 * the pane until the "[y/N]" prompt appears, sends keys and then polls the answer file. The other
 * test pipes "y" into the probe with no terminal at all and expects "no".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/time_util.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/test_util.h"

using namespace kavrin;
using namespace std::chrono_literals;

namespace {

std::filesystem::path probe() {
  return test::bin_dir() / "gate_confirm_probe";
}

// One private tmux server per test, removed at the end.
class Tmux {
 public:
  // A unique socket name gives each instance its own server, so tests never share sessions. "-f
  // /dev/null" keeps any user tmux configuration out.
  Tmux() : socket_("kavrin-gate-" + base::uuid_v4()) {}
  ~Tmux() { tmux({"kill-server"}); }

  platform::CapturedRun tmux(std::vector<std::string> args) {
    std::vector<std::string> argv{"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessSpec spec;
    spec.argv = argv;
    auto r = platform::run_capture(spec, 10s);
    // A failed tmux run becomes an empty CapturedRun, so pollers just see no output.
    return r.ok() ? std::move(r).value() : platform::CapturedRun{};
  }

  // Checks the pane every 50 ms for up to 15 seconds.
  bool wait_for_screen(const std::string& needle) {
    for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      if (tmux({"capture-pane", "-p", "-t", "s"}).out.find(needle) != std::string::npos)
        return true;
    }
    return false;
  }

 private:
  std::string socket_;
};

std::string wait_for_file(const std::filesystem::path& p) {
  for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    std::error_code ec;
    // On error, file_size reports the largest unsigned value, which passes the "> 0" test, so the
    // !ec check is what rules out a missing file.
    if (std::filesystem::file_size(p, ec) > 0 && !ec) return test::read_file(p);
  }
  return "(no answer)";
}

std::string answer_in_tmux(const std::vector<std::string>& keys) {
  test::TempDir dir;
  Tmux t;
  auto answer = dir / "answer";
  // Both the probe path and the answer path are single-quoted so that tmux's shell passes each as
  // one argument.
  std::string cmd = "'" + probe().string() + "' 'Run command: ls' '" + answer.string() + "'";
  t.tmux({"new-session", "-d", "-s", "s", "-x", "100", "-y", "20", cmd});
  if (!t.wait_for_screen("Run command: ls [y/N]")) return "(no prompt)";
  for (const auto& k : keys) t.tmux({"send-keys", "-t", "s", k});
  return wait_for_file(answer);
}

}  // namespace

// y and Y answer yes, Enter takes the default no, other keys are ignored until a y or n arrives,
// and Ctrl-C answers no.
TEST(ConfirmYesNo, AtATerminal) {
  if (!platform::find_program("tmux")) GTEST_SKIP() << "tmux is not installed";
  EXPECT_EQ(answer_in_tmux({"y"}), "yes");
  EXPECT_EQ(answer_in_tmux({"Y"}), "yes");
  EXPECT_EQ(answer_in_tmux({"Enter"}), "no");
  EXPECT_EQ(answer_in_tmux({"n"}), "no");
  EXPECT_EQ(answer_in_tmux({"x", "q", "y"}), "yes");  // other keys are ignored
  EXPECT_EQ(answer_in_tmux({"C-c"}), "no");
}

TEST(ConfirmYesNo, NoTerminalIsNo) {
  test::TempDir dir;
  platform::ProcessSpec spec;
  spec.argv = {probe().string(), "Allow?", (dir / "answer").string()};
  // "y" is offered on piped stdin, but without a terminal the probe still answers no.
  auto r = platform::run_capture(spec, 10s, std::string("y\n"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(test::read_file(dir / "answer"), "no");
}
