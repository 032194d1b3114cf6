/*
 * Flattens the command tree for the per-shell generators and picks the generator for a shell. walk
 * copies each node into its child and extends id and words, so nodes come out in pre-order with
 * the root first. Each subcommand gets the root's global options after its own. value_option_words
 * gathers option words across all commands, dropping repeats in first-seen order. cmd_completions
 * builds the command definition, names its root kavrin and prints the chosen script.
 */
#include "cli/completions.h"

#include <algorithm>

#include "cli/command_def.h"
#include "cli/startup.h"

namespace kavrin::cli {

namespace {

// The node is taken by value so each child starts from a copy of its parent's id and words.
void walk(const CommandSpec& root, const CommandSpec& cmd, CompletionNode node,
          std::vector<CompletionNode>& out) {
  node.spec = &cmd;
  node.options.clear();
  for (const auto& a : cmd.args)
    if (a.kind != ArgKind::Positional) node.options.push_back(&a);
  // Global options come from the root only and are added to every other node, after the node's own
  // options.
  if (&cmd != &root)
    for (const auto& a : root.args)
      if (a.kind != ArgKind::Positional && a.global) node.options.push_back(&a);
  out.push_back(node);
  for (const auto& sub : cmd.subcommands) {
    CompletionNode child = node;
    child.id = node.id + "__" + sub.name;
    child.words.push_back(sub.name);
    walk(root, sub, child, out);
  }
}

void collect_value_words(const CommandSpec& cmd, bool optional_value,
                         std::vector<std::string>& out) {
  for (const auto& a : cmd.args) {
    // Only Option kinds count, so flags and positionals never appear; the long word is pushed
    // before the short one.
    if (a.kind != ArgKind::Option || a.optional_value != optional_value) continue;
    if (!a.long_name.empty()) out.push_back("--" + a.long_name);
    if (a.short_name) out.push_back(std::string("-") + a.short_name);
  }
  for (const auto& sub : cmd.subcommands) collect_value_words(sub, optional_value, out);
}

}  // namespace

std::vector<CompletionNode> completion_nodes(const CommandSpec& root) {
  std::vector<CompletionNode> out;
  CompletionNode first;
  first.id = root.name;
  first.words = {root.name};
  walk(root, root, first, out);
  return out;
}

std::vector<std::string> value_option_words(const CommandSpec& root, bool optional_value) {
  std::vector<std::string> out;
  collect_value_words(root, optional_value, out);
  std::vector<std::string> unique;
  // Keeps the first occurrence of each word, so an option shared by several commands appears once.
  for (auto& w : out)
    if (std::find(unique.begin(), unique.end(), w) == unique.end()) unique.push_back(w);
  return unique;
}

std::string generate_completion_script(Shell shell, const CommandSpec& root,
                                       const std::string& bin_name) {
  switch (shell) {
    case Shell::Bash:
      return bash_completion_script(root, bin_name);
    case Shell::Zsh:
      return zsh_completion_script(root, bin_name);
    case Shell::Fish:
      return fish_completion_script(root, bin_name);
    case Shell::Powershell:
      return powershell_completion_script(root, bin_name);
    case Shell::Elvish:
      return elvish_completion_script(root, bin_name);
  }
  // Reached only when shell holds a value outside the listed cases; the result is then an empty
  // script.
  return {};
}

base::Result<void> cmd_completions(std::optional<Shell> shell) {
  if (!shell) {
    write_stdout(
        "用法：kavrin completions <bash|zsh|fish|powershell|elvish>\n"
        "示例：kavrin completions bash > ~/.bash_completion.d/kavrin\n");
    return base::ok();
  }
  CommandSpec root = build_cli_command();
  // The root name is set before generation because every node id and words list starts from it.
  root.name = "kavrin";
  write_stdout(generate_completion_script(*shell, root, "kavrin"));
  return base::ok();
}

// Doubles each single quote instead of escaping it, so it's becomes 'it''s'.
std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

}  // namespace kavrin::cli
