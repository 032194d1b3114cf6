// The command-line definition the parser, the help, the usage errors and the five completion
// generators all read. Hand-written on purpose: no packaged parser gives the option forms,
// help texts and completion scripts this command line needs without pulling in a library
// that costs start-up time.
#pragma once

#include <string>
#include <vector>

namespace kavrin::cli {

enum class ArgKind { Flag, Option, Positional };
enum class ValueType { Text, Path, Float, Unsigned, Enum };

struct PossibleValue {
  std::string name;
  std::string help;
};

struct ArgSpec {
  std::string id;  // the record's field name, e.g. "permission_mode"
  ArgKind kind = ArgKind::Flag;
  std::string long_name;  // without the dashes; empty for positionals and short-only flags
  char short_name = 0;
  std::string value_name;  // shown as <VALUE_NAME>
  ValueType type = ValueType::Text;
  std::vector<PossibleValue> values;  // for ValueType::Enum
  bool optional_value = false;        // takes zero or one value
  bool repeatable = false;            // may be given any number of times
  bool split_commas = false;
  bool required = false;    // positionals only
  bool many_words = false;  // a positional that takes every remaining word
  bool global = false;      // accepted after a subcommand too
  std::string help;

  bool takes_value() const { return kind != ArgKind::Flag; }
  // "--name", "-x" or "<NAME>" as messages name the argument.
  std::string display() const;
};

struct CommandSpec {
  std::string name;
  std::vector<std::string> aliases;
  std::string about;
  std::string long_about;
  std::string version;
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;

  const CommandSpec* find_subcommand(const std::string& word) const;
  const ArgSpec* find_long(const std::string& name) const;
  const ArgSpec* find_short(char c) const;
  std::vector<const ArgSpec*> positionals() const;
};

}  // namespace kavrin::cli
