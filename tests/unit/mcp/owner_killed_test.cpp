// SIGTERM to the process that holds an MCP connection ends the server and what it started.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "peer_util.h"
#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::mcp {
namespace {

using namespace std::chrono_literals;

// Runs the mcp_driver helper as a separate process so that SIGTERM reaches it and not the test
// runner. The driver calls the fixture's hang tool, and the fixture writes its own pid and its
// child's pid to FIXTURE_CALL_FILE.
TEST(McpOwnerKilled, SigtermMidCallLeavesNoServer) {
  if (!test::peers_installed()) GTEST_SKIP() << "run `npm ci` in tests/peers first";
  kavrin::test::TempDir dir;
  auto call_file = dir / "call";
  platform::ProcessSpec spec;
  spec.argv = {(kavrin::test::bin_dir() / "mcp_driver").string(), "call", "hang", "node",
               (test::peers_dir() / "fixtures" / "paged_server.mjs").string()};
  spec.env = {{"FIXTURE_CALL_FILE", call_file.string()}};
  auto driver = platform::ChildProcess::spawn(spec, nullptr, nullptr);
  ASSERT_TRUE(driver.ok()) << driver.error().message();

  auto end = std::chrono::steady_clock::now() + 10s;
  std::string pids;
  // Polls for up to 10 seconds until the file has a line, which shows that the call is under way
  // in the server.
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(call_file);
    std::getline(in, pids);
    if (!pids.empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(pids.empty()) << "the call never reached the server";
  int server_pid = 0, child_pid = 0;
  std::istringstream(pids) >> server_pid >> child_pid;
  ASSERT_TRUE(test::process_alive(server_pid));
  ASSERT_TRUE(test::process_alive(child_pid));

  auto killed = platform::run_capture({{"kill", "-TERM", std::to_string((*driver)->pid())}}, 5s);
  ASSERT_TRUE(killed.ok());
  auto status = (*driver)->wait_for(5s);
  ASSERT_TRUE(status.has_value());
  // The driver must end from signal 15 itself, and both recorded processes must be gone within the
  // default five-second wait of all_gone.
  EXPECT_EQ(status->signal, 15);
  EXPECT_TRUE(test::all_gone({server_pid, child_pid}));
}

}  // namespace
}  // namespace kavrin::mcp
