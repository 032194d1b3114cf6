// The generic command-line parser over a CommandSpec: tokens to matches, or the text of a
// help, version or usage-error stop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_spec.h"

namespace kavrin::cli {

struct ArgValues {
  int count = 0;                    // occurrences
  std::vector<std::string> values;  // every value in command-line order (after comma splits)
};

struct Matches {
  const CommandSpec* spec = nullptr;
  std::map<std::string, ArgValues> args;  // by ArgSpec::id; globals land in the root
  std::unique_ptr<Matches> sub;           // the chosen subcommand, if any

  const ArgValues* get(const std::string& id) const;
  bool flag(const std::string& id) const;
  // The last value, when the argument got one.
  std::optional<std::string> value(const std::string& id) const;
};

struct ParseOutcome {
  enum class Kind { Matched, Help, Version, UsageError };
  Kind kind = Kind::Matched;
  Matches matches;
  std::string text;  // help or version (for stdout) or the usage error (for stderr)

  int exit_status() const { return kind == Kind::UsageError ? 2 : 0; }
};

// `args` excludes the program path.
ParseOutcome parse_command_line(const CommandSpec& root, const std::vector<std::string>& args);

// The usage error layout: "error: ...", the usage line of the command, the pointer to --help.
std::string format_usage_error(const std::vector<const CommandSpec*>& path,
                               const std::string& message);

}  // namespace kavrin::cli
