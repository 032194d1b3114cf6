// How a stdio MCP server is started: program, arguments, environment changes and working
// directory, resolved from its server entry. Nothing is started here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config_record.h"

namespace kavrin::mcp {

struct StdioCommand {
  std::string program;
  std::vector<std::string> args;
  // Set over the inherited environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
  uint32_t creation_flags = 0;  // Windows only
};

// On Linux every command, launcher names included, is started directly (looked up on PATH)
// with its arguments; the environment entries are set by exact name. Fails with
// "stdio 服务缺少命令" when the command is missing or blank.
base::Result<StdioCommand> resolve_stdio_command(const config::McpServerProfile& server);

// ---- The Windows form, kept as pure functions over an injected host ----

inline constexpr uint32_t kCreateNoWindow = 0x08000000;

// Launchers run through "cmd.exe /D /C" on Windows (npx, npm, uvx, bun, uv, pnpm, yarn, node,
// deno), matched on the whole trimmed command in ASCII lower case.
bool is_launcher_command(std::string_view trimmed_command);

struct WindowsHost {
  std::function<std::optional<std::string>(std::string_view)>
      env_var;                                     // unset or not Unicode: nullopt
  std::function<bool(const std::string&)> is_dir;  // links to directories count
};

// Adds the node/npm/scoop directories that exist in front of PATH; environment names compare
// without regard to case, as Windows does.
base::Result<StdioCommand> resolve_stdio_command_windows(const config::McpServerProfile& server,
                                                         const WindowsHost& host);

}  // namespace kavrin::mcp
