// `mcp`: list, add and remove the MCP server entries of config.toml. Only the stored list is
// edited; no server is started.
#include <algorithm>

#include "app/console_out.h"
#include "app/dispatch.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "config/config_store.h"

namespace kavrin::app {

namespace {

// stdio entries show their command, all others their url; an unset one shows as empty text.
std::string target_text(const config::McpServerProfile& s) {
  if (s.transport == "stdio") return s.command.value_or("");
  return s.url.value_or("");
}

// The listing is built into one string and printed with a single call.
void list_servers(const config::KavrinConfig& cfg) {
  if (cfg.mcp_servers.empty()) {
    print_out("暂无 MCP 服务器配置\n");
    print_out("添加：kavrin mcp add <名称> --command \"npx -y 包名 参数\"  或  --url <端点>\n");
    return;
  }
  std::string out = "已配置的 MCP 服务器：\n";
  for (const auto& s : cfg.mcp_servers) {
    // Entries come from a file the user may have edited by hand; each stays on its line.
    out += base::strip_terminal_controls_one_line("  " + s.id + "  [" + (s.enabled ? "开" : "关") +
                                                  "]  " + s.transport + "  " + target_text(s)) +
           "\n";
  }
  print_out(out);
}

// A duplicate id is rejected before anything changes. With --command the text is split on white
// space: "npx -y pkg arg" gives command npx and args -y, pkg, arg.
base::Result<void> add_server(config::KavrinConfig& cfg, const cli::McpAdd& add) {
  for (const auto& s : cfg.mcp_servers)
    if (s.id == add.name) return base::Error("MCP 服务器 `" + add.name + "` 已存在");
  config::McpServerProfile entry;
  entry.id = add.name;
  entry.label = add.name;
  entry.enabled = true;
  if (!add.url) {
    // Neither option is an error here; giving both is the error in the other branch.
    if (!add.command)
      return base::Error("需要 --command \"…\"（stdio）或 --url <端点>（http/sse）");
    std::vector<std::string> pieces = base::split_white_space(*add.command);
    if (pieces.empty()) return base::Error("--command 不能为空");
    entry.transport = "stdio";
    entry.command = pieces.front();
    entry.args.assign(pieces.begin() + 1, pieces.end());
  } else {
    if (add.command) return base::Error("--command 与 --url 只能二选一");
    // Any url starting with "http", https included, is taken as http; only a url with another
    // start becomes sse.
    entry.transport = base::starts_with(*add.url, "http") ? "http" : "sse";
    entry.url = *add.url;
  }
  cfg.mcp_servers.push_back(std::move(entry));
  // The whole configuration is saved with the new entry appended last; it takes effect only in a
  // later process.
  KV_TRY_VOID(config::save_config(cfg));
  print_out(base::strip_terminal_controls_one_line("[已添加] MCP 服务器 `" + add.name +
                                                   "`（重启 kavrin 后生效）") +
            "\n");
  return base::ok();
}

base::Result<void> remove_server(config::KavrinConfig& cfg, const std::string& name) {
  auto& list = cfg.mcp_servers;
  // Every entry with that id goes, so duplicates added by hand are all removed at once; when none
  // matches, nothing is saved.
  auto removed =
      std::erase_if(list, [&](const config::McpServerProfile& s) { return s.id == name; });
  if (removed == 0) return base::Error("MCP 服务器 `" + name + "` 不存在");
  KV_TRY_VOID(config::save_config(cfg));
  print_out(base::strip_terminal_controls_one_line("[已移除] MCP 服务器 `" + name + "`") + "\n");
  return base::ok();
}

}  // namespace

base::Result<int> handle_mcp(Invocation& inv) {
  // The route sends only the mcp subcommand here, so std::get finds McpCommand.
  const auto& c = std::get<cli::McpCommand>(*inv.cli.command);
  config::KavrinConfig cfg = KV_TRY(config::load_config());
  // No action means list; any action that is neither list nor add is taken as remove.
  if (!c.action || std::holds_alternative<cli::McpList>(*c.action)) {
    list_servers(cfg);
  } else if (auto* add = std::get_if<cli::McpAdd>(&*c.action)) {
    KV_TRY_VOID(add_server(cfg, *add));
  } else {
    KV_TRY_VOID(remove_server(cfg, std::get<cli::McpRemove>(*c.action).name));
  }
  return 0;
}

}  // namespace kavrin::app
