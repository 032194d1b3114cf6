/*
 * Turns a server entry into a StdioCommand. Both resolvers share common_parts, which requires a
 * non-blank command and trims it and the working directory. The Linux form copies the arguments
 * and environment as they are. The Windows form wraps launchers in cmd.exe and prepends the
 * node/npm/scoop directories that exist on the host to PATH. It queries the host only through the
 * injected WindowsHost, so it runs without Windows.
 */
#include "mcp/stdio_command.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace kavrin::mcp {

namespace {

struct Common {
  std::string command;
  std::optional<std::string> cwd;
};

// A blank working directory is dropped rather than rejected, so the inherited one is used.
base::Result<Common> common_parts(const config::McpServerProfile& server) {
  Common c;
  if (!server.command) return base::Error("stdio 服务缺少命令");
  std::string_view cmd = base::trim(*server.command);
  if (cmd.empty()) return base::Error("stdio 服务缺少命令");
  c.command = std::string(cmd);
  if (server.cwd) {
    std::string_view cwd = base::trim(*server.cwd);
    if (!cwd.empty()) c.cwd = std::string(cwd);
  }
  return c;
}

}  // namespace

base::Result<StdioCommand> resolve_stdio_command(const config::McpServerProfile& server) {
  Common c = KV_TRY(common_parts(server));
  StdioCommand out;
  out.program = std::move(c.command);
  // Arguments are copied untrimmed. Environment pairs keep the order in which server.env iterates
  // them.
  out.args = server.args;
  for (const auto& [k, v] : server.env) out.env.emplace_back(k, v);
  out.cwd = std::move(c.cwd);
  return out;
}

bool is_launcher_command(std::string_view trimmed_command) {
  static constexpr std::array<std::string_view, 9> kLaunchers = {
      "npx", "npm", "uvx", "bun", "uv", "pnpm", "yarn", "node", "deno"};
  std::string lower = base::ascii_lower(trimmed_command);
  return std::find(kLaunchers.begin(), kLaunchers.end(), lower) != kLaunchers.end();
}

base::Result<StdioCommand> resolve_stdio_command_windows(const config::McpServerProfile& server,
                                                         const WindowsHost& host) {
  Common c = KV_TRY(common_parts(server));
  StdioCommand out;
  // For example, command "NPX" with arguments ["-y", "pkg"] becomes cmd.exe /D /C NPX -y pkg. The
  // command keeps its own case.
  if (is_launcher_command(c.command)) {
    out.program = "cmd.exe";
    out.args = {"/D", "/C", c.command};
    out.args.insert(out.args.end(), server.args.begin(), server.args.end());
  } else {
    out.program = c.command;
    out.args = server.args;
  }
  for (const auto& [k, v] : server.env) out.env.emplace_back(k, v);
  out.cwd = std::move(c.cwd);

  struct Row {
    const char* var;
    const char* sub;
  };
  // Rows are checked in this order, which is also the order of the directories in the new PATH. A
  // row counts only when its variable is set and the joined path is a directory.
  static constexpr std::array<Row, 8> kRows = {{{"ProgramFiles", "nodejs"},
                                                {"ProgramFiles(x86)", "nodejs"},
                                                {"LOCALAPPDATA", "Programs\\nodejs"},
                                                {"LOCALAPPDATA", "fnm"},
                                                {"APPDATA", "npm"},
                                                {"USERPROFILE", "AppData\\Roaming\\npm"},
                                                {"USERPROFILE", ".local\\bin"},
                                                {"USERPROFILE", "scoop\\shims"}}};
  std::vector<std::string> dirs;
  for (const auto& row : kRows) {
    auto base_dir = host.env_var(row.var);
    if (!base_dir) continue;
    std::string path = *base_dir;
    // A separator is added only when the base lacks one: "C:\Program Files" becomes "C:\Program
    // Files\nodejs". An empty value gives the bare subdirectory.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += row.sub;
    if (host.is_dir(path)) dirs.push_back(std::move(path));
  }
  // When no directory exists, the environment stays as the server entry gave it, with any PATH
  // entry of its own.
  if (!dirs.empty()) {
    std::string path;
    for (const auto& d : dirs) {
      if (!path.empty()) path += ';';
      path += d;
    }
    // The result is the found directories followed by the host's PATH, such as "D1;D2;old". With
    // no host PATH it is just "D1;D2".
    std::string old = host.env_var("PATH").value_or("");
    if (!old.empty()) path += ";" + old;
    // A PATH from the server entry, in any case, is dropped here. The host's PATH is the one
    // extended.
    std::erase_if(out.env, [](const auto& kv) { return base::ascii_iequals(kv.first, "PATH"); });
    out.env.emplace_back("PATH", std::move(path));
  }
  // Set for launchers and direct commands alike.
  out.creation_flags = kCreateNoWindow;
  return out;
}

}  // namespace kavrin::mcp
