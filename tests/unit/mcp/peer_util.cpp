/*
 * Implements the peer-test helpers: finding tests/peers under the source tree, building stdio
 * profiles that run node on a script, and setting limits. It also polls /proc for processes this
 * test process still has. all_gone and no_children share one loop: return true once nothing is
 * alive, return false after the deadline, otherwise sleep 20 ms and look again.
 */
#include "peer_util.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_util.h"

namespace kavrin::mcp::test {

namespace fs = std::filesystem;

fs::path peers_dir() {
  return kavrin::test::source_dir() / "tests" / "peers";
}

bool peers_installed() {
  return fs::exists(peers_dir() / "node_modules" / "@modelcontextprotocol" / "sdk");
}

// The script comes first and the extra args follow, so node gets the script path before the
// script's own arguments.
config::McpServerProfile node_server(const std::string& id, const std::string& script,
                                     std::vector<std::string> args) {
  config::McpServerProfile p;
  p.id = id;
  p.label = id;
  p.transport = "stdio";
  p.command = "node";
  p.args = {script};
  p.args.insert(p.args.end(), args.begin(), args.end());
  return p;
}

config::McpServerProfile everything_stdio(const std::string& id) {
  return node_server(
      id,
      (peers_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js").string(),
      {"stdio"});
}

config::McpServerProfile fixture(const std::string& id, const std::string& script,
                                 std::vector<std::string> args) {
  return node_server(id, (peers_dir() / "fixtures" / script).string(), std::move(args));
}

// list shares the call limit, and exit_grace is always one second whatever the caller passes.
McpOptions short_options(std::chrono::milliseconds connect, std::chrono::milliseconds call) {
  McpOptions o;
  o.limits.connect = connect;
  o.limits.list = call;
  o.limits.call = call;
  o.limits.exit_grace = std::chrono::milliseconds(1000);
  return o;
}

std::set<int> child_pids() {
  std::set<int> out;
  std::error_code ec;
  // Every thread has its own children list, so all tasks are read. If the directory cannot be
  // opened, ec is set and the loop does not run, leaving the set empty.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    int pid;
    while (in >> pid) {
      // The watchdog that kills started groups when Kavrin dies is not one of them.
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != "kavrin-watchdog") out.insert(pid);
    }
  }
  return out;
}

bool process_alive(int pid) {
  return kavrin::test::process_running(pid);
}

bool all_gone(const std::set<int>& pids, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool any = false;
    for (int p : pids) any = any || process_alive(p);
    if (!any) return true;
    // The deadline is checked after the liveness test, so a limit of zero still makes exactly one
    // check.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool no_children(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool any = false;
    // child_pids is read again on each round, so processes started or adopted during the wait are
    // counted too.
    for (int p : child_pids()) any = any || process_alive(p);
    if (!any) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kavrin::mcp::test
