/*
 * Keeps the session's MCP server entries in a process-wide list and merges them with the
 * configured ones. load_mcp_config_file checks the file for UTF-8 before importing it.
 * set_session_mcp_servers swaps a new list in under a mutex. merged_mcp_servers copies that list
 * under the same mutex, then overlays it on a copy of the configured entries.
 */
#include "mcp/server_list.h"

#include <algorithm>
#include <mutex>

#include "base/path_text.h"
#include "base/utf8.h"
#include "mcp/json_import.h"
#include "platform/fs.h"

namespace kavrin::mcp {

namespace {

// Written once at start-up, read by every merge afterwards. A holder cannot fail half-way
// (copies and swaps only), so there is no poisoned state to handle.
std::mutex g_session_mu;
std::vector<config::McpServerProfile>& session_servers() {
  // Allocated and never deleted, so the list is never destroyed at process exit.
  static auto* list = new std::vector<config::McpServerProfile>;
  return *list;
}

}  // namespace

base::Result<std::vector<config::McpServerProfile>> load_mcp_config_file(const std::string& path) {
  auto text = platform::read_file(base::path_from_text(path));
  if (!text.ok()) return base::Error("读取 MCP 配置失败 " + path + ": " + text.error().message());
  if (!base::is_valid_utf8(*text))
    return base::Error("读取 MCP 配置失败 " + path + ": stream did not contain valid UTF-8");
  return import_mcp_servers_json(*text);
}

void set_session_mcp_servers(std::vector<config::McpServerProfile> servers) {
  std::lock_guard lk(g_session_mu);
  // The old list ends up in the parameter, so it is destroyed after the lock is released.
  session_servers().swap(servers);
}

std::vector<config::McpServerProfile> merged_mcp_servers(
    const std::vector<config::McpServerProfile>& configured) {
  std::vector<config::McpServerProfile> session;
  {
    std::lock_guard lk(g_session_mu);
    // A copy is taken under the lock so that the merge itself runs without holding it.
    session = session_servers();
  }
  std::vector<config::McpServerProfile> out = configured;
  if (session.empty()) return out;
  for (auto& s : session) {
    // Only the first configured entry with a matching id is replaced. For example, configured [b,
    // a] with session [a2] gives [b, a2], then [a2, b] after the sort. A second session entry with
    // the same id replaces the first one.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.id == s.id; });
    if (it != out.end()) {
      *it = std::move(s);
    } else {
      out.push_back(std::move(s));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

}  // namespace kavrin::mcp
