// The parsed command line: the global options and the optional subcommand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavrin::cli {

// The format of a one-shot run's result. The three members correspond to the --output-format names
// text, json and stream-json, and --json also selects Json.
enum class OutputFormat { Text, Json, StreamJson };

// The shells a completion script can be written for.
enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };

// An option that takes zero or one value: absent, given alone, or given with a text.
struct OptionalArg {
  // True whenever the option appears, even bare. Present with no value means the option was given
  // alone, which for --resume and --fork means pick interactively.
  bool present = false;
  std::optional<std::string> value;
  // Defaulted comparisons here and in every command record let two parsed commands be compared
  // member by member.
  bool operator==(const OptionalArg&) const = default;
};

struct SessionsList {
  bool operator==(const SessionsList&) const = default;
};
struct SessionsDelete {
  std::string id;
  bool operator==(const SessionsDelete&) const = default;
};
// An empty title clears the name back to the auto-extracted one, as the rename help text states.
struct SessionsRename {
  std::string id;
  std::string title;
  bool operator==(const SessionsRename&) const = default;
};
using SessionsAction = std::variant<SessionsList, SessionsDelete, SessionsRename>;

struct ConfigSet {
  std::string key;
  std::string value;
  bool operator==(const ConfigSet&) const = default;
};
struct ConfigGet {
  std::string key;
  bool operator==(const ConfigGet&) const = default;
};
struct ConfigList {
  bool operator==(const ConfigList&) const = default;
};
struct ConfigPath {
  bool operator==(const ConfigPath&) const = default;
};
using ConfigAction = std::variant<ConfigSet, ConfigGet, ConfigList, ConfigPath>;

struct McpList {
  bool operator==(const McpList&) const = default;
};
struct McpAdd {
  std::string name;
  // Both come from options that the spec does not mark required, so either, both or neither may be
  // set.
  std::optional<std::string> command;
  std::optional<std::string> url;
  bool operator==(const McpAdd&) const = default;
};
struct McpRemove {
  std::string name;
  bool operator==(const McpRemove&) const = default;
};
using McpAction = std::variant<McpList, McpAdd, McpRemove>;

// continue_ carries a trailing underscore because continue is a keyword; the matching ArgSpec id
// is spelled the same way. resume and fork are OptionalArg because their specs accept a bare form.
struct ChatCommand {
  OptionalArg resume;
  bool continue_ = false;
  OptionalArg fork;
  std::optional<std::string> model;
  bool operator==(const ChatCommand&) const = default;
};
struct SessionsCommand {
  // Empty when no sessions subcommand was typed; the help text makes list the default then.
  std::optional<SessionsAction> action;
  bool operator==(const SessionsCommand&) const = default;
};
struct StatsCommand {
  bool operator==(const StatsCommand&) const = default;
};
struct RunCommand {
  // Every remaining word of the run positional, in order. It may be empty when the task is piped
  // through stdin.
  std::vector<std::string> prompt;
  std::optional<std::string> model;
  // Set only by -y, which has no long name.
  bool yes = false;
  bool operator==(const RunCommand&) const = default;
};
struct SuiteCommand {
  std::string slug;
  bool operator==(const SuiteCommand&) const = default;
};
struct AgentCommand {
  std::string slug;
  bool operator==(const AgentCommand&) const = default;
};
struct LoginCommand {
  bool operator==(const LoginCommand&) const = default;
};
struct LogoutCommand {
  bool operator==(const LogoutCommand&) const = default;
};
struct ConfigCommand {
  // Empty when config is given without set, get, list or path.
  std::optional<ConfigAction> action;
  bool operator==(const ConfigCommand&) const = default;
};
struct DoctorCommand {
  bool operator==(const DoctorCommand&) const = default;
};
struct InitCommand {
  bool operator==(const InitCommand&) const = default;
};
struct McpCommand {
  std::optional<McpAction> action;
  bool operator==(const McpCommand&) const = default;
};
struct UpgradeCommand {
  bool operator==(const UpgradeCommand&) const = default;
};
struct CompletionsCommand {
  // Absent when no shell is named; the help then lists the available shells.
  std::optional<Shell> shell;
  bool operator==(const CompletionsCommand&) const = default;
};

// One alternative per subcommand, in declaration order (the index is the dispatch number).
using Commands =
    std::variant<ChatCommand, SessionsCommand, StatsCommand, RunCommand, SuiteCommand, AgentCommand,
                 LoginCommand, LogoutCommand, ConfigCommand, DoctorCommand, InitCommand, McpCommand,
                 UpgradeCommand, CompletionsCommand>;

// The global options plus the chosen subcommand. Each option field has the same name as its
// ArgSpec id in the definition. A missing command means none was typed, which the chat help treats
// as entering chat.
struct Cli {
  std::optional<Commands> command;
  std::optional<std::string> permission_mode;
  bool verbose = false;
  std::vector<std::string> add_dir;
  // The cost budget in yuan, parsed as a floating-point value.
  std::optional<double> budget;
  std::optional<std::string> print;
  // Parsed as an unsigned value, so a negative count is not accepted as a number.
  std::optional<uint64_t> max_turns;
  bool json = false;
  std::optional<OutputFormat> output_format;
  std::vector<std::string> append_system_prompt;
  // Both tool lists are split on commas, so each element holds one tool name whether it came from
  // repeated options or from one comma-separated value.
  std::vector<std::string> disallowed_tools;
  std::vector<std::string> allowed_tools;
  std::vector<std::string> setting;
  std::optional<std::filesystem::path> model_config;
  std::vector<std::filesystem::path> include;
  std::optional<std::string> session_id;
  std::optional<std::filesystem::path> mcp_config;
  // Per its help text, this flag only takes effect together with
  // allow_dangerously_skip_permissions.
  bool dangerously_skip_permissions = false;
  bool allow_dangerously_skip_permissions = false;
};

// The format a one-shot run writes: an explicit --output-format wins over --json.
OutputFormat effective_output_format(const Cli& cli);

const char* shell_name(Shell shell);

}  // namespace kavrin::cli
