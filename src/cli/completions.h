// Shell completion scripts written from the command definition, and the `completions`
// subcommand that prints them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cli/command_spec.h"

namespace kavrin::cli {

// Prints the script for `shell`, or the two usage lines when no shell is given.
base::Result<void> cmd_completions(std::optional<Shell> shell);

// The completion script for `shell` covering every command, option and value list.
std::string generate_completion_script(Shell shell, const CommandSpec& root,
                                       const std::string& bin_name);

// One command of the tree as the generators walk it.
struct CompletionNode {
  std::string id;                  // "kavrin", "kavrin__sessions__delete"
  std::vector<std::string> words;  // "kavrin", "sessions", "delete"
  const CommandSpec* spec = nullptr;
  std::vector<const ArgSpec*> options;  // own options, then the root's global ones
};

// Pre-order walk: the root first, each command before its subcommands.
std::vector<CompletionNode> completion_nodes(const CommandSpec& root);
// Every long and short option word (all commands) that takes exactly one value / an optional
// value; the generators skip the value after them when they track the command path.
std::vector<std::string> value_option_words(const CommandSpec& root, bool optional_value);

// A single-quoted word for shells that double a quote inside quotes (PowerShell, elvish); a
// line feed becomes a blank.
std::string single_quoted(const std::string& text);

std::string bash_completion_script(const CommandSpec& root, const std::string& bin);
std::string zsh_completion_script(const CommandSpec& root, const std::string& bin);
std::string fish_completion_script(const CommandSpec& root, const std::string& bin);
std::string powershell_completion_script(const CommandSpec& root, const std::string& bin);
std::string elvish_completion_script(const CommandSpec& root, const std::string& bin);

}  // namespace kavrin::cli
