// Custom slash commands: prompt templates kept as Markdown files in the user's `commands`
// folder and the project's `.claude/commands`, read afresh on every use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::repl {

struct CustomCommand {
  std::string name;
  std::string description;
  std::optional<std::string> argument_hint;
  std::string template_text;
  bool operator==(const CustomCommand&) const = default;
};

CustomCommand parse_command_file(std::string name, std::string_view text);

// The folder's `.md` files in byte order of their names; unreadable entries are skipped, and
// so are those that are no regular file within the definition cap or, given a `root` (the
// work dir), lead out of it (platform/root_file.h).
std::vector<CustomCommand> load_command_dir(const std::filesystem::path& dir,
                                            const std::optional<std::filesystem::path>& root);

// The user's commands (`config_dir`/commands), each replaced in place by a project command of
// the same name, then the project's others (`work_dir`/.claude/commands).
std::vector<CustomCommand> load_custom_commands(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& work_dir);

// The prompt of one run with the argument text.
std::string substitute_arguments(const CustomCommand& command, std::string_view arguments);

// By exact name first, then ignoring ASCII case.
const CustomCommand* find_custom_command(const std::vector<CustomCommand>& commands,
                                         std::string_view name);

// The block /help adds after its fixed text; empty without commands.
std::string custom_commands_help(const std::vector<CustomCommand>& commands);

}  // namespace kavrin::repl
