/*
 * Lookups over a command definition. Each is a linear scan in declaration order that returns a
 * pointer into the command's own vectors. Those pointers last only while the vectors are left
 * unchanged.
 */
#include "cli/command_spec.h"

namespace kavrin::cli {

std::string ArgSpec::display() const {
  if (kind == ArgKind::Positional) return "<" + value_name + ">";
  if (!long_name.empty()) return "--" + long_name;
  return std::string("-") + short_name;
}

const CommandSpec* CommandSpec::find_subcommand(const std::string& word) const {
  for (const auto& sub : subcommands) {
    // The name is checked before the aliases within each subcommand, and the first subcommand to
    // match wins.
    if (sub.name == word) return &sub;
    for (const auto& alias : sub.aliases)
      if (alias == word) return &sub;
  }
  return nullptr;
}

const ArgSpec* CommandSpec::find_long(const std::string& name) const {
  for (const auto& a : args)
    if (a.kind != ArgKind::Positional && !a.long_name.empty() && a.long_name == name) return &a;
  return nullptr;
}

const ArgSpec* CommandSpec::find_short(char c) const {
  for (const auto& a : args)
    if (a.kind != ArgKind::Positional && a.short_name == c) return &a;
  return nullptr;
}

std::vector<const ArgSpec*> CommandSpec::positionals() const {
  std::vector<const ArgSpec*> out;
  for (const auto& a : args)
    if (a.kind == ArgKind::Positional) out.push_back(&a);
  return out;
}

}  // namespace kavrin::cli
