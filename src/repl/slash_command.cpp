/*
 * Turns one typed slash line into a SlashCommand and answers the questions the editor and the
 * history ask about slash lines. The first word is looked up, ASCII lower-cased, in a table where
 * several names share a kind. Unknown names become Custom, and a word made only of slashes becomes
 * Invalid. kSlashCommandNames feeds prefix matching for hints and completion, and
 * sets_secret_through_config reuses the parser, so /config lines are recognised the same way as
 * when they run.
 */
#include "repl/slash_command.h"

#include <utility>

#include "base/utf8.h"
#include "config/config_commands.h"

namespace kavrin::repl {

namespace {

// One spelling of a built-in command and the kind it runs.
struct Entry {
  std::string_view name;
  SlashKind kind;
};

// Aliases are separate rows with the same kind, such as /exit and /quit, or /help and /?; lookup
// compares whole names, so row order does not matter. /? appears here but not in
// kSlashCommandNames, so it is accepted but never hinted or completed.
constexpr Entry kTable[] = {
    {"/exit", SlashKind::Exit},
    {"/quit", SlashKind::Exit},
    {"/clear", SlashKind::Clear},
    {"/new", SlashKind::Clear},
    {"/model", SlashKind::Model},
    {"/cost", SlashKind::Cost},
    {"/context", SlashKind::Context},
    {"/usage", SlashKind::Context},
    {"/compact", SlashKind::Compact},
    {"/sessions", SlashKind::Sessions},
    {"/export", SlashKind::Export},
    {"/permissions", SlashKind::Permissions},
    {"/allowed-tools", SlashKind::Permissions},
    {"/rewind", SlashKind::Rewind},
    {"/undo", SlashKind::Rewind},
    {"/agents", SlashKind::Agents},
    {"/config", SlashKind::Config},
    {"/mcp", SlashKind::Mcp},
    {"/hooks", SlashKind::Hooks},
    {"/upgrade", SlashKind::Upgrade},
    {"/profile", SlashKind::Profile},
    {"/review", SlashKind::Review},
    {"/fix", SlashKind::Fix},
    {"/memory", SlashKind::Memory},
    {"/inspect", SlashKind::Inspect},
    {"/retry", SlashKind::Retry},
    {"/draft", SlashKind::Draft},
    {"/todo", SlashKind::Todo},
    {"/output-style", SlashKind::Verbosity},
    {"/statusline", SlashKind::Statusline},
    {"/search", SlashKind::Search},
    {"/think", SlashKind::Think},
    {"/init", SlashKind::Init},
    {"/skill", SlashKind::Skill},
    {"/plan", SlashKind::PlanMode},
    {"/help", SlashKind::Help},
    {"/?", SlashKind::Help},
};

}  // namespace

SlashCommand parse_slash_command(std::string_view line) {
  std::string_view word = line;
  std::string_view rest;
  // The command word ends at the first Unicode white-space code point, and rest starts just after
  // it; a line with no white space is all word. "/Model  deepseek-v4-flash " gives the word
  // "/Model" and the rest " deepseek-v4-flash ".
  for (size_t i = 0; i < line.size();) {
    size_t start = i;
    char32_t cp = base::next_code_point(line, i);
    if (base::is_unicode_white_space(cp)) {
      word = line.substr(0, start);
      rest = line.substr(i);
      break;
    }
  }
  // Only ASCII letters are folded, so "/CLEAR" matches but other scripts must match exactly; text
  // and words keep the argument's case.
  std::string lowered = base::ascii_lower(word);
  SlashCommand cmd;
  cmd.text = std::string(base::trim(rest));
  cmd.words = base::split_white_space(cmd.text);
  for (const Entry& e : kTable) {
    if (e.name == lowered) {
      cmd.kind = e.kind;
      return cmd;
    }
  }
  // Leading slashes are stripped for Custom names, so "//Foo" becomes "foo"; a word made only of
  // slashes, such as "/" or "///", has nothing left and becomes Invalid, with its message in name.
  size_t slashes = lowered.find_first_not_of('/');
  if (slashes == std::string::npos) {
    cmd.kind = SlashKind::Invalid;
    cmd.name = "空命令";
    return cmd;
  }
  cmd.kind = SlashKind::Custom;
  cmd.name = lowered.substr(slashes);
  return cmd;
}

// An empty prefix returns all 36 names; "/c" returns /clear, /cost, /context, /compact and
// /config, in that order.
std::vector<std::string_view> matching_command_names(std::string_view prefix) {
  std::vector<std::string_view> out;
  for (std::string_view name : kSlashCommandNames) {
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

const std::string& slash_help_text() {
  // Built once on the first call as a function-local static and returned by reference, so callers
  // may keep the reference for the program's lifetime.
  static const std::string text =
      "\n"
      "  /help                    Show this help\n"
      "  /exit  (或 /quit)         Quit the session\n"
      "  /clear                   Start a new session (current one is saved)\n"
      "  /model <name>            Switch model (e.g. /model deepseek-v4-flash)\n"
      "  /cost                    Show cost & cache stats for this session\n"
      "  /context                 Show context usage (tokens / limit, layer stats)\n"
      "  /compact                 Manually condense this session's history\n"
      "  /export [path]           Export the transcript to a Markdown file\n"
      "  /permissions             List allow rules\n"
      "  /permissions add <tool> <scope> <value>      Add an allow rule\n"
      "  /permissions remove <tool> <scope> <value>   Remove an allow rule\n"
      "  /permissions clear       Clear all allow rules\n"
      "  /rewind  (或 /undo)       Roll back to the previous turn (messages + file changes)\n"
      "  /sessions                List saved sessions in this workspace\n"
      "  /agents                  List available subagents (.claude/agents/*.md)\n"
      "  /mcp                     Check MCP server connections (status + tool count)\n"
      "  /mcp add <名称> <命令>     Add an MCP server (stdio; or --url <端点>)\n"
      "  /mcp remove <名称>         Remove an MCP server\n"
      "  /mcp on|off <名称>         Enable / disable an MCP server\n"
      "  /mcp list                List all configured MCP servers\n"
      "  /hooks                   Show active hooks (global + workspace)\n"
      "  /config                  Show current configuration summary\n"
      "  /config <键>=<值>         Set a config value in-session (e.g. /config "
      "max_iterations=20)\n"
      "  /profile [id]            Switch saved LLM configs (interactive picker)\n"
      "  /upgrade                 Check for updates and upgrade in place\n"
      "  /review                  Review uncommitted git changes (bug / security / omissions)\n"
      "  /fix                     Diagnose & fix the last failed ! command\n"
      "  /memory                  List the 3 memory layers (global / project / local)\n"
      "  /memory open <层>         Edit a memory file (local | project | global)\n"
      "  /memory create <层>       Create a new project or local memory file\n"
      "  /memory delete <层>       Delete a memory file\n"
      "  /inspect                 Show the full system prompt (memory + tools + rules)\n"
      "  /todo                    Show the task list (maintained by TodoWrite tool)\n"
      "  /todo clear              Clear the task list\n"
      "  /retry                   Regenerate the last answer (same user message)\n"
      "  /draft [on|off]          Toggle draft mode (file changes preview only)\n"
      "  /output-style <风格>      Set reply verbosity: compact | concise | verbose (default)\n"
      "  /statusline [clear|set]  Show / configure the status line (interactive picker)\n"
      "  /search <关键词>          Search all sessions' history for a keyword\n"
      "  /think [on|off]          Show the model's thinking process (default off)\n"
      "  /plan [on|off|描述]       Plan mode: draft a plan, review & approve, then execute step "
      "by step\n"
      "  /init                    Create a CLAUDE.md project memory file (does not overwrite)\n"
      "  Tab                      Complete slash commands / file names\n"
      "  单独一行 {                Multi-line input (end with a line of just })\n"
      "  Ctrl+C                   Interrupt the current turn (press again when idle to quit)\n";
  return text;
}

// Trimming first lets indented lines count too, and the parser matches the command word
// case-insensitively, so "/CONFIG" counts.
bool sets_secret_through_config(std::string_view line) {
  std::string_view trimmed = base::trim(line);
  if (!trimmed.starts_with('/')) return false;
  SlashCommand cmd = parse_slash_command(trimmed);
  if (cmd.kind != SlashKind::Config) return false;
  // Only text with an '=' sets anything: the key is the trimmed text before the first '=', so
  // "/config api_key = x" checks "api_key", and "/config" alone returns false.
  size_t eq = cmd.text.find('=');
  if (eq == std::string::npos) return false;
  std::string_view key = base::trim(std::string_view(cmd.text).substr(0, eq));
  return config::is_secret_key(key);
}

}  // namespace kavrin::repl
