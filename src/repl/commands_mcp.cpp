// /mcp: the status check of every known server, and the edits of the configured entries.
// The running chat's tools are not touched; changes apply from the next start.
#include <algorithm>

#include "base/terminal_text.h"
#include "base/utf8.h"
#include "config/config_commands.h"
#include "config/config_store.h"
#include "mcp/server_list.h"
#include "mcp/tool_listing.h"
#include "repl/chat_commands.h"
#include "repl/command_output.h"

namespace kavrin::repl {

namespace {

// Entries come from a file the user may have edited by hand, errors from servers; each is
// shown on one line.
std::string clean(std::string_view text) {
  return base::strip_terminal_controls_one_line(text);
}

// The text before the first white-space character and the rest trimmed; no white space: the
// whole text and an empty rest.
std::pair<std::string, std::string> split_first(std::string_view text) {
  // Walks the text one code point at a time; `start` keeps the byte offset of the current code
  // point, so the split always falls on a code-point boundary. For example, "add  x y" gives "add"
  // and "x y".
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = base::next_code_point(text, i);
    if (base::is_unicode_white_space(cp))
      return {std::string(text.substr(0, start)), std::string(base::trim(text.substr(start)))};
  }
  return {std::string(text), std::string()};
}

void status_check(const config::KavrinConfig& config, std::chrono::milliseconds limit,
                  const std::atomic<bool>* interrupt, bool styled) {
  // The check runs over the merged server list, not over the raw configuration entries that `list`
  // prints.
  auto servers = mcp::merged_mcp_servers(config.mcp_servers);
  if (servers.empty()) {
    print_out("  MCP 服务器：无（/mcp add <名称> <命令> 或 <名称> --url <端点> 添加）\n");
    return;
  }
  print_out("  MCP 服务器（" + std::to_string(servers.size()) + "）：\n");
  // Flushed so the heading shows before the first connection, which may take up to `limit`.
  std::fflush(stdout);
  for (const auto& server : servers) {
    // A server with a URL is shown by its URL, otherwise by its command, or by nothing when it has
    // neither.
    std::string target = server.url ? *server.url : server.command.value_or("");
    // One limit for the whole check of a server: start, handshake and listing. Closing the
    // connection kills the server's process group.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    mcp::McpOptions options;
    options.limits.connect = limit;
    options.limits.list = limit;
    // The connection gives up either when this server's deadline passes or when the user
    // interrupts.
    options.cancelled = [deadline, interrupt] {
      return std::chrono::steady_clock::now() >= deadline || (interrupt && interrupt->load());
    };
    auto tools = mcp::connect_mcp_server(server, options);
    std::string head = clean(server.label) + " — " + clean(target);
    if (tools.ok()) {
      print_out("    " + paint(styled, sgr::kDarkGreen, "✓") + " " + head + "（" +
                std::to_string(tools->size()) + " 工具）\n");
    } else {
      std::string why = tools.error().message();
      // Any failure that ends after the deadline is reported as a timeout, whatever the error
      // said. For example, with a 15000 ms limit the line reads "超时（15000 ms 内无应答）".
      if (std::chrono::steady_clock::now() >= deadline)
        why = "超时（" + std::to_string(limit.count()) + " ms 内无应答）";
      print_out("    " + paint(styled, sgr::kDarkRed, "✗") + " " + head + "（连接失败：" +
                clean(why) + "）\n");
    }
    std::fflush(stdout);
    // An interrupt stops the check after the current server's line; the servers after it are not
    // tried.
    if (interrupt && interrupt->load()) return;
  }
}

void list(const config::KavrinConfig& config) {
  if (config.mcp_servers.empty()) {
    print_out("  暂无 MCP 服务器配置\n");
    return;
  }
  std::string text = "  已配置的 MCP 服务器：\n";
  for (const auto& s : config.mcp_servers) {
    // A stdio entry is shown by its command; every other transport is shown by its URL.
    std::string target = s.transport == "stdio" ? s.command.value_or("") : s.url.value_or("");
    text += clean("    " + s.id + "  [" + (s.enabled ? "开" : "关") + "]  " + s.transport + "  " +
                  target) +
            "\n";
  }
  print_out(text);
}

base::Result<void> add(config::KavrinConfig& config, const std::string& rest) {
  auto [name, definition] = split_first(rest);
  // `split_first` trims the rest, so a name followed only by spaces also leads to the usage line.
  if (name.empty() || definition.empty()) {
    print_out("  用法：/mcp add <名称> <命令>  或  /mcp add <名称> --url <端点>\n");
    return base::ok();
  }
  config::McpServerProfile entry;
  entry.id = name;
  entry.label = name;
  entry.enabled = true;
  if (definition.size() >= 6 && definition.starts_with("--url ")) {
    std::string url = definition.substr(6);
    entry.transport = url.starts_with("http") ? "http" : "sse";
    entry.url = std::move(url);
  } else {
    // `definition` is trimmed and non-empty here, so `front()` is the command and the remaining
    // words become its arguments. For example, "npx -y srv" gives command "npx" and args "-y",
    // "srv".
    std::vector<std::string> words = base::split_white_space(definition);
    entry.transport = "stdio";
    entry.command = words.front();
    entry.args.assign(words.begin() + 1, words.end());
  }
  // Errors from adding or saving go back to `mcp_command`, which prints them in red.
  KV_TRY_VOID(config::add_mcp_server(config, std::move(entry)));
  KV_TRY_VOID(config::save_config(config));
  print_out(clean("  [已添加] MCP 服务器 `" + name + "`（当前会话连接后生效）") + "\n");
  return base::ok();
}

void mcp_server_not_found(const std::string& name) {
  print_out(clean("  找不到 MCP 服务：" + name) + "\n");
}

base::Result<void> remove(config::KavrinConfig& config, const std::string& rest) {
  if (rest.empty()) {
    print_out("  用法：/mcp remove <名称>\n");
    return base::ok();
  }
  // Matches on the id, not the label, and removes every entry that has that id.
  auto removed = std::erase_if(config.mcp_servers,
                               [&](const config::McpServerProfile& s) { return s.id == rest; });
  if (removed == 0) {
    mcp_server_not_found(rest);
    return base::ok();
  }
  // The entries in memory are already changed at this point, so a failed save leaves the removal
  // in memory but not in the file.
  KV_TRY_VOID(config::save_config(config));
  print_out(clean("  [已移除] MCP 服务器 `" + rest + "`") + "\n");
  return base::ok();
}

base::Result<void> switch_on_off(config::KavrinConfig& config, const std::string& word,
                                 const std::string& rest) {
  if (rest.empty()) {
    print_out("  用法：/mcp " + word + " <名称>\n");
    return base::ok();
  }
  // Only the first entry with the id is switched.
  auto it = std::find_if(config.mcp_servers.begin(), config.mcp_servers.end(),
                         [&](const config::McpServerProfile& s) { return s.id == rest; });
  if (it == config.mcp_servers.end()) {
    mcp_server_not_found(rest);
    return base::ok();
  }
  it->enabled = word == "on";
  KV_TRY_VOID(config::save_config(config));
  print_out(
      clean("  [已" + std::string(word == "on" ? "启用" : "停用") + "] MCP 服务器 `" + rest + "`") +
      "\n");
  return base::ok();
}

base::Result<void> subcommand(config::KavrinConfig& config, const std::string& word,
                              const std::string& rest) {
  if (word == "list") {
    list(config);
    return base::ok();
  }
  if (word == "add") return add(config, rest);
  if (word == "remove" || word == "rm") return remove(config, rest);
  if (word == "on" || word == "off") return switch_on_off(config, word, rest);
  // An unknown subcommand prints the usage line and still returns success.
  print_out("  用法：/mcp [list|add <名称> <命令|--url 端点>|remove <名称>|on|off <名称>]\n");
  return base::ok();
}

}  // namespace

void mcp_command(std::string_view text, config::KavrinConfig& config,
                 std::chrono::milliseconds status_limit, const std::atomic<bool>* interrupt,
                 bool styled) {
  std::string_view trimmed = base::trim(text);
  // Text made only of white space counts as empty and runs the status check.
  if (trimmed.empty()) {
    status_check(config, status_limit, interrupt, styled);
    return;
  }
  auto [word, rest] = split_first(trimmed);
  auto done = subcommand(config, word, rest);
  // Errors are printed here and never returned, so /mcp never ends the chat.
  if (!done.ok())
    print_out("  " + paint(styled, sgr::kDarkRed, clean(done.error().message())) + "\n");
}

}  // namespace kavrin::repl
