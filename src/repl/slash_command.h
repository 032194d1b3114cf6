// Slash lines of the chat: the command table, the parser that turns one line into a command,
// and the fixed help text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::repl {

enum class SlashKind {
  Exit,
  Clear,
  Model,
  Cost,
  Context,
  Compact,
  Sessions,
  Export,
  Permissions,
  Rewind,
  Agents,
  Config,
  Mcp,
  Hooks,
  Upgrade,
  Profile,
  Review,
  Fix,
  Memory,
  Inspect,
  Retry,
  Draft,
  Todo,
  Verbosity,
  Statusline,
  Search,
  Think,
  Init,
  Skill,
  PlanMode,
  Help,
  Custom,
  Invalid,
};

struct SlashCommand {
  SlashKind kind = SlashKind::Invalid;
  // The argument text: trimmed, inner white space and case as typed (every kind keeps it).
  std::string text;
  // The argument text split at runs of white space.
  std::vector<std::string> words;
  // Custom: the typed name, ASCII lower-cased, leading slashes removed. Invalid: the message.
  std::string name;
  // The first word, for the kinds that take an optional word.
  std::optional<std::string> word() const {
    if (words.empty()) return std::nullopt;
    return words.front();
  }
};

// The 36 built-in names in the order hints prefer them.
inline constexpr std::array<std::string_view, 36> kSlashCommandNames = {
    "/help",          "/exit",       "/quit",    "/clear",    "/new",    "/model",
    "/cost",          "/context",    "/usage",   "/compact",  "/export", "/permissions",
    "/allowed-tools", "/rewind",     "/undo",    "/sessions", "/agents", "/mcp",
    "/hooks",         "/config",     "/profile", "/upgrade",  "/review", "/fix",
    "/memory",        "/inspect",    "/retry",   "/draft",    "/think",  "/todo",
    "/output-style",  "/statusline", "/search",  "/init",     "/skill",  "/plan",
};

// Never fails; `line` is trimmed and begins with "/".
SlashCommand parse_slash_command(std::string_view line);

// The names of kSlashCommandNames that begin with `prefix`, in table order.
std::vector<std::string_view> matching_command_names(std::string_view prefix);

// The fixed help block: an empty line and 45 lines.
const std::string& slash_help_text();

// Whether a typed line sets a key or token through /config (such lines are kept out of the
// history file).
bool sets_secret_through_config(std::string_view line);

}  // namespace kavrin::repl
