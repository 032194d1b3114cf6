/*
 * Tests how a stdio server profile becomes a program, argument list, environment and working
 * directory: through resolve_stdio_command on Linux and resolve_stdio_command_windows on Windows.
 * The Windows resolver reads environment variables and directory existence only through the two
 * WindowsHost callbacks. Each case therefore fakes a Windows machine with a map and a set. The
 * stdio helper builds a profile with id s and the given command and args.
 */
#include "mcp/stdio_command.h"

#include <gtest/gtest.h>

#include <set>

namespace kavrin::mcp {
namespace {

using config::McpServerProfile;
using Env = std::vector<std::pair<std::string, std::string>>;

McpServerProfile stdio(std::optional<std::string> command, std::vector<std::string> args = {}) {
  McpServerProfile p;
  p.id = "s";
  p.command = std::move(command);
  p.args = std::move(args);
  return p;
}

TEST(McpStdioCommand, LinuxStartsEveryCommandDirectly) {
  // Only the command and cwd are trimmed; args pass through unchanged, blanks included. The env
  // comes out as pairs sorted by name, and a blank cwd means no working directory.
  auto p = stdio(" npx ", {"-y", "", " pkg "});
  p.env = {{"Path", "/x"}, {"PATH", "/y"}};
  p.cwd = "  ";
  auto r = resolve_stdio_command(p);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->program, "npx");
  EXPECT_EQ(r->args, (std::vector<std::string>{"-y", "", " pkg "}));
  EXPECT_EQ(r->env, (Env{{"PATH", "/y"}, {"Path", "/x"}}));  // names are case-sensitive here
  EXPECT_EQ(r->cwd, std::nullopt);
  p.cwd = " /srv ";
  EXPECT_EQ(resolve_stdio_command(p)->cwd, "/srv");
}

TEST(McpStdioCommand, MissingCommand) {
  // An absent command, an empty one and one made only of white space, the ideographic space
  // included, all fail with the same message from both resolvers.
  for (const auto& c : std::vector<std::optional<std::string>>{std::nullopt, "", " \t\u3000"}) {
    auto r = resolve_stdio_command(stdio(c));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "stdio 服务缺少命令");
    WindowsHost host{[](std::string_view) { return std::nullopt; },
                     [](const std::string&) { return false; }};
    EXPECT_EQ(resolve_stdio_command_windows(stdio(c), host).error().message(),
              "stdio 服务缺少命令");
  }
}

TEST(McpStdioCommand, WindowsLaunchers) {
  struct Case {
    const char* command;
    bool launcher;
  };
  // Bare npx, uv, uvx and deno, in any case and after trimming, run through cmd.exe /D /C. Names
  // with a path or an extension, and other names such as pnpx, start directly. Every result asks
  // for no console window and carries no environment, because these profiles have none.
  const Case cases[] = {{" npx ", true},      {"NPX", true},         {"uv", true},
                        {"uvx", true},        {"deno", true},        {"pnpx", false},
                        {"npx.cmd", false},   {"C:\\n\\npx", false}, {"node.exe", false},
                        {"server.exe", false}};
  WindowsHost host{[](std::string_view) { return std::nullopt; },
                   [](const std::string&) { return false; }};
  for (const auto& c : cases) {
    auto r = resolve_stdio_command_windows(stdio(c.command, {"a", ""}), host);
    ASSERT_TRUE(r.ok());
    // Rebuilds the trimmed command by dropping one leading and one trailing space, which covers
    // every command in this table.
    std::string trimmed(std::string_view(c.command).substr(c.command[0] == ' ' ? 1 : 0));
    if (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    if (c.launcher) {
      EXPECT_EQ(r->program, "cmd.exe") << c.command;
      EXPECT_EQ(r->args, (std::vector<std::string>{"/D", "/C", trimmed, "a", ""})) << c.command;
    } else {
      EXPECT_EQ(r->program, trimmed) << c.command;
      EXPECT_EQ(r->args, (std::vector<std::string>{"a", ""})) << c.command;
    }
    EXPECT_EQ(r->creation_flags, kCreateNoWindow);
    EXPECT_TRUE(r->env.empty());
  }
}

TEST(McpStdioCommand, WindowsPathTable) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::set<std::string> dirs;
    Env server_env;
    Env expected_env;
  };
  // When a known tool directory exists, a new PATH is built from the directories found, ahead of
  // the host PATH. It replaces a Path key from the server env whatever its case, and other keys
  // such as K stay, sorted before PATH. The order of the entries, for example nodejs under
  // ProgramFiles, then Programs\nodejs, then fnm, comes from the resolver, because the set of
  // directories is itself sorted.
  const Case cases[] = {
      // No directory exists: PATH untouched, the server's own PATH stands.
      {{{"APPDATA", "C:\\A"}, {"PATH", "C:\\Windows"}}, {}, {{"PATH", "mine"}}, {{"PATH", "mine"}}},
      // Only npm under APPDATA exists.
      {{{"APPDATA", "C:\\A"}, {"PATH", "C:\\Windows"}},
       {"C:\\A\\npm"},
       {},
       {{"PATH", "C:\\A\\npm;C:\\Windows"}}},
      // No PATH of the program: no trailing ";". A separator at the end is not doubled.
      {{{"ProgramFiles", "C:\\PF\\"}, {"LOCALAPPDATA", "C:\\L"}},
       {"C:\\PF\\nodejs", "C:\\L\\fnm", "C:\\L\\Programs\\nodejs"},
       {},
       {{"PATH", "C:\\PF\\nodejs;C:\\L\\Programs\\nodejs;C:\\L\\fnm"}}},
      // The same directory twice is listed twice; a Path from env is replaced whatever its case.
      {{{"APPDATA", "C:\\U\\AppData\\Roaming"}, {"USERPROFILE", "C:\\U"}, {"PATH", "P"}},
       {"C:\\U\\AppData\\Roaming\\npm", "C:\\U\\scoop\\shims", "C:\\U\\.local\\bin"},
       {{"Path", "mine"}, {"K", "v"}},
       {{"K", "v"},
        {"PATH",
         "C:\\U\\AppData\\Roaming\\npm;C:\\U\\AppData\\Roaming\\npm;C:\\U\\.local\\bin;"
         "C:\\U\\scoop\\shims;P"}}},
  };
  for (const auto& c : cases) {
    // An unset variable reads as nullopt, so any location built on it is skipped.
    WindowsHost host{[&](std::string_view n) -> std::optional<std::string> {
                       auto it = c.vars.find(std::string(n));
                       if (it == c.vars.end()) return std::nullopt;
                       return it->second;
                     },
                     [&](const std::string& d) { return c.dirs.count(d) > 0; }};
    // server.exe is not a launcher, so the environment is the only thing that differs between
    // cases.
    auto p = stdio("server.exe");
    for (const auto& [k, v] : c.server_env) p.env[k] = v;
    auto r = resolve_stdio_command_windows(p, host);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->env, c.expected_env);
  }
}

}  // namespace
}  // namespace kavrin::mcp
