/*
 * Turns the generic parser's Matches into the typed Cli record. read_cli_matches builds the
 * command definition and runs parse_command_line. A help, version or usage-error stop passes
 * straight through; otherwise read_record reads the global options from the root matches and
 * descends through `sub` into read_command and the per-group action readers, each choosing a
 * variant by the matched spec's name. A reading failure comes back as a Result error, and
 * format_cli_error lays it out like a parser usage error, so it also ends with status 2.
 */
#include "cli/read_cli.h"

#include "base/error.h"
#include "base/path_text.h"
#include "cli/command_def.h"
#include "cli/value_parse.h"

namespace kavrin::cli {

namespace {

using base::Error;
using base::Result;

// Takes the last value given for `id`. An argument that is absent, or present with no value,
// yields an error naming the id, which KV_TRY in the callers propagates up to read_cli_matches.
Result<std::string> required(const Matches& m, const std::string& id) {
  if (auto v = m.value(id)) return *v;
  return Error("the following required argument was not provided: " + id);
}

// Separates "given" from "given with a value" by using the occurrence count: a bare `--resume`
// sets present with no value, and `--resume a --resume b` keeps b.
OptionalArg optional_arg(const Matches& m, const std::string& id) {
  OptionalArg out;
  if (const ArgValues* v = m.get(id); v && v->count > 0) {
    out.present = true;
    if (!v->values.empty()) out.value = v->values.back();
  }
  return out;
}

// Each action reader dispatches on the matched subcommand word; a word its chain does not handle
// becomes an error rather than a default action.
Result<SessionsAction> read_sessions_action(const Matches& m) {
  const std::string& word = m.spec->name;
  if (word == "list") return SessionsAction(SessionsList{});
  if (word == "delete") return SessionsAction(SessionsDelete{KV_TRY(required(m, "id"))});
  if (word == "rename") {
    // Reading the id into a local first means a missing id is reported before a missing title is
    // even looked at.
    std::string id = KV_TRY(required(m, "id"));
    return SessionsAction(SessionsRename{std::move(id), KV_TRY(required(m, "title"))});
  }
  return Error("the subcommand '" + word + "' wasn't recognized");
}

Result<ConfigAction> read_config_action(const Matches& m) {
  const std::string& word = m.spec->name;
  if (word == "set") {
    // The same ordering as for rename: the key is read and checked before the value.
    std::string key = KV_TRY(required(m, "key"));
    return ConfigAction(ConfigSet{std::move(key), KV_TRY(required(m, "value"))});
  }
  if (word == "get") return ConfigAction(ConfigGet{KV_TRY(required(m, "key"))});
  if (word == "list") return ConfigAction(ConfigList{});
  if (word == "path") return ConfigAction(ConfigPath{});
  return Error("the subcommand '" + word + "' wasn't recognized");
}

Result<McpAction> read_mcp_action(const Matches& m) {
  const std::string& word = m.spec->name;
  if (word == "list") return McpAction(McpList{});
  // Only name is required; command and url are passed through as optional values, with no check
  // here that either one is set.
  if (word == "add")
    return McpAction(McpAdd{KV_TRY(required(m, "name")), m.value("command"), m.value("url")});
  if (word == "remove") return McpAction(McpRemove{KV_TRY(required(m, "name"))});
  return Error("the subcommand '" + word + "' wasn't recognized");
}

// Matches the word against shell_name for each variant, so the spellings are defined in one place;
// a missing or unmatched word gives nullopt rather than an error.
std::optional<Shell> shell_from(const std::optional<std::string>& word) {
  if (!word) return std::nullopt;
  for (Shell s : {Shell::Bash, Shell::Elvish, Shell::Fish, Shell::Powershell, Shell::Zsh})
    if (*word == shell_name(s)) return s;
  return std::nullopt;
}

// Reads the command from the root's sub-match, where `action` is the nested subcommand match. For
// sessions, config and mcp, an absent action leaves c.action at its default instead of failing.
Result<Commands> read_command(const Matches& m) {
  const std::string& word = m.spec->name;
  const Matches* action = m.sub.get();
  if (word == "chat")
    return Commands(ChatCommand{optional_arg(m, "resume"), m.flag("continue_"),
                                optional_arg(m, "fork"), m.value("model")});
  if (word == "sessions") {
    SessionsCommand c;
    if (action) c.action = KV_TRY(read_sessions_action(*action));
    return Commands(std::move(c));
  }
  if (word == "stats") return Commands(StatsCommand{});
  if (word == "run") {
    RunCommand c;
    // Keeps every prompt value in command-line order; an absent prompt leaves c.prompt empty.
    if (const ArgValues* v = m.get("prompt")) c.prompt = v->values;
    c.model = m.value("model");
    c.yes = m.flag("yes");
    return Commands(std::move(c));
  }
  if (word == "suite") return Commands(SuiteCommand{KV_TRY(required(m, "slug"))});
  if (word == "agent") return Commands(AgentCommand{KV_TRY(required(m, "slug"))});
  if (word == "login") return Commands(LoginCommand{});
  if (word == "logout") return Commands(LogoutCommand{});
  if (word == "config") {
    ConfigCommand c;
    if (action) c.action = KV_TRY(read_config_action(*action));
    return Commands(std::move(c));
  }
  if (word == "doctor") return Commands(DoctorCommand{});
  if (word == "init") return Commands(InitCommand{});
  if (word == "mcp") {
    McpCommand c;
    if (action) c.action = KV_TRY(read_mcp_action(*action));
    return Commands(std::move(c));
  }
  if (word == "upgrade") return Commands(UpgradeCommand{});
  if (word == "completions") return Commands(CompletionsCommand{shell_from(m.value("shell"))});
  return Error("the subcommand '" + word + "' wasn't recognized");
}

// Converts each value of the argument through path_from_text; an argument that never appeared
// gives an empty list.
std::vector<std::filesystem::path> paths(const Matches& m, const std::string& id) {
  std::vector<std::filesystem::path> out;
  if (const ArgValues* v = m.get(id))
    for (const auto& s : v->values) out.push_back(base::path_from_text(s));
  return out;
}

// Copies all values for `id`, or returns an empty vector when the argument never appeared.
std::vector<std::string> texts(const Matches& m, const std::string& id) {
  const ArgValues* v = m.get(id);
  return v ? v->values : std::vector<std::string>{};
}

// Global options are stored in the root matches, so they are read here whatever subcommand was
// chosen. The command is read first, so a command error returns before any global is read.
Result<Cli> read_record(const Matches& m) {
  Cli cli;
  if (m.sub) cli.command = KV_TRY(read_command(*m.sub));
  cli.permission_mode = m.value("permission_mode");
  cli.verbose = m.flag("verbose");
  cli.add_dir = texts(m, "add_dir");
  // The text goes through parse_float, so "2.5" gives 2.5 while "inf" gives no number.
  if (auto b = m.value("budget")) cli.budget = parse_float(*b);
  // A bare `--print` sets an empty string, while an absent one leaves print unset; with several
  // values, the last one wins.
  if (const ArgValues* p = m.get("print"); p && p->count > 0)
    cli.print = p->values.empty() ? std::string() : p->values.back();
  if (auto n = m.value("max_turns")) cli.max_turns = parse_unsigned(*n);
  cli.json = m.flag("json");
  // Only these three spellings are recognised. Any other text leaves output_format unset, and
  // effective_output_format then falls back to the json flag.
  if (auto f = m.value("output_format")) {
    if (*f == "text") cli.output_format = OutputFormat::Text;
    if (*f == "json") cli.output_format = OutputFormat::Json;
    if (*f == "stream-json") cli.output_format = OutputFormat::StreamJson;
  }
  cli.append_system_prompt = texts(m, "append_system_prompt");
  cli.disallowed_tools = texts(m, "disallowed_tools");
  cli.allowed_tools = texts(m, "allowed_tools");
  cli.setting = texts(m, "setting");
  if (auto p = m.value("model_config")) cli.model_config = base::path_from_text(*p);
  cli.include = paths(m, "include");
  cli.session_id = m.value("session_id");
  if (auto p = m.value("mcp_config")) cli.mcp_config = base::path_from_text(*p);
  cli.dangerously_skip_permissions = m.flag("dangerously_skip_permissions");
  cli.allow_dangerously_skip_permissions = m.flag("allow_dangerously_skip_permissions");
  return cli;
}

}  // namespace

// Builds a fresh root definition, so the usage line shows the top command whichever subcommand the
// reading failed in.
std::string format_cli_error(const std::string& message) {
  CommandSpec root = build_cli_command();
  return format_usage_error({&root}, message);
}

CliParse read_cli_matches(const std::vector<std::string>& args) {
  CommandSpec root = build_cli_command();
  ParseOutcome parsed = parse_command_line(root, args);
  CliParse out;
  // For a stop, cli stays empty; that is how callers tell a stop from a record.
  if (parsed.kind != ParseOutcome::Kind::Matched) {
    out.stop_kind = parsed.kind;
    out.text = std::move(parsed.text);
    return out;
  }
  auto record = read_record(parsed.matches);
  // A Matched parse can still fail to read, for example on a missing required value or an
  // unrecognised word. It is reported as a usage error, so it exits with 2 like parser errors.
  if (!record.ok()) {
    out.stop_kind = ParseOutcome::Kind::UsageError;
    out.text = format_cli_error(record.error().message());
    return out;
  }
  out.cli = std::move(record).value();
  return out;
}

// An explicit format wins over the json flag: `--json --output-format text` gives Text, and with
// neither one the result is Text.
OutputFormat effective_output_format(const Cli& cli) {
  if (cli.output_format) return *cli.output_format;
  return cli.json ? OutputFormat::Json : OutputFormat::Text;
}

// These are the spellings shell_from compares against; the empty string after the switch is
// reached only for a value outside the listed cases.
const char* shell_name(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "bash";
    case Shell::Elvish:
      return "elvish";
    case Shell::Fish:
      return "fish";
    case Shell::Powershell:
      return "powershell";
    case Shell::Zsh:
      return "zsh";
  }
  return "";
}

}  // namespace kavrin::cli
