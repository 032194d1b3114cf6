// Helpers for tests that run the npm MCP peers: where they are, server entries for them, and
// checks that no process of ours is left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "mcp/limits.h"

namespace kavrin::mcp::test {

std::filesystem::path peers_dir();
// Skips the test (returns false) when `npm ci` has not been run under tests/peers.
bool peers_installed();

config::McpServerProfile node_server(const std::string& id, const std::string& script,
                                     std::vector<std::string> args = {});
config::McpServerProfile everything_stdio(const std::string& id = "everything");
config::McpServerProfile fixture(const std::string& id, const std::string& script,
                                 std::vector<std::string> args = {});

// Limits for the peer tests: generous by default (a Node server can take seconds to start on a
// loaded machine); the cases that wait out a limit pass short ones.
McpOptions short_options(std::chrono::milliseconds connect = std::chrono::milliseconds(20000),
                         std::chrono::milliseconds call = std::chrono::milliseconds(20000));

// Processes whose parent is this process (children and adopted orphans).
std::set<int> child_pids();
bool process_alive(int pid);
// Waits (bounded) until none of `pids` is alive; true when they are all gone.
bool all_gone(const std::set<int>& pids, std::chrono::milliseconds limit = std::chrono::seconds(5));
// Waits (bounded) until this process has no children; true when it has none.
bool no_children(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace kavrin::mcp::test
