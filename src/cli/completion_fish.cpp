/*
 * Builds a fish completion script as one string from the flattened command tree. The script first
 * defines a path function that replays the typed words. It drops option words and the values after
 * value-taking options, and follows subcommand names and aliases to a node id such as
 * kavrin__sessions. A second function compares that id with its argument, and every complete line
 * is guarded by it so it applies only at its own node. Enum arguments get per-node functions that
 * print value-and-help lines. Each node then gets lines for its options, help, version,
 * subcommands and enum positionals.
 */
#include "cli/completions.h"

namespace kavrin::cli {

namespace {

// Wraps text in fish single quotes, backslash-escaping backslashes and single quotes and turning
// line feeds into blanks; for example a'b becomes 'a\'b'.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out + "'";
}

// Function names combine node id and argument id so the same argument id at two nodes gets two
// functions, e.g. __kavrin_values_mode for argument mode at node kavrin.
std::string values_function(const std::string& node_id, const ArgSpec& a) {
  return "__" + node_id + "_values_" + a.id;
}

}  // namespace

std::string fish_completion_script(const CommandSpec& root, const std::string& bin) {
  auto nodes = completion_nodes(root);
  std::string path_fn = "__" + bin + "_path";
  std::string at_fn = "__" + bin + "_at";
  std::string s;
  s += "# The command path of the line being completed: \"" + root.name + "\", \"" + root.name +
       "__sessions\", ...\n";
  s += "function " + path_fn + "\n";
  s += "    set -l tokens (commandline -opc)\n";
  s += "    set -e tokens[1]\n";
  s += "    set -l path " + root.name + "\n";
  // skip is 1 after an option that needs a value, so the next word is always dropped, and 2 after
  // one with an optional value, so the next word is dropped only when it does not start with a
  // dash.
  s += "    set -l skip 0\n";
  s += "    for t in $tokens\n";
  s += "        if test $skip = 1\n";
  s += "            set skip 0\n";
  s += "            continue\n";
  s += "        end\n";
  s += "        if test $skip = 2\n";
  s += "            set skip 0\n";
  // A dash-led word after an optional-value option is an option, not the value, so it falls
  // through and is handled as one.
  s += "            if not string match -q -- '-*' $t\n";
  s += "                continue\n";
  s += "            end\n";
  s += "        end\n";
  s += "        switch $t\n";
  // The word lists cover options of every command, so a value is skipped whichever command defines
  // the option.
  std::string required_words, optional_words;
  for (const auto& w : value_option_words(root, false)) required_words += " " + quote(w);
  for (const auto& w : value_option_words(root, true)) optional_words += " " + quote(w);
  s += "            case" + required_words + "\n";
  s += "                set skip 1\n";
  s += "                continue\n";
  s += "            case" + optional_words + "\n";
  s += "                set skip 2\n";
  s += "                continue\n";
  s += "            case '-*'\n";
  s += "                continue\n";
  s += "        end\n";
  // Matching on "path:word" lets one switch hold the subcommands of every node; a word that is no
  // subcommand of the current path leaves path unchanged.
  s += "        switch \"$path:$t\"\n";
  for (const auto& node : nodes) {
    for (const auto& sub : node.spec->subcommands) {
      s += "            case " + quote(node.id + ":" + sub.name);
      for (const auto& alias : sub.aliases) s += " " + quote(node.id + ":" + alias);
      // Aliases set the same path as the canonical name, so the conditions written for that node
      // also apply after an alias.
      s += "\n                set path " + node.id + "__" + sub.name + "\n";
    }
    // The help word moves to a node__help path that has no node of its own; only the help_head
    // lines below test for it.
    if (!node.spec->subcommands.empty())
      s += "            case " + quote(node.id + ":help") + "\n                set path " +
           node.id + "__help\n";
  }
  s += "        end\n";
  s += "    end\n";
  s += "    echo $path\n";
  s += "end\n\n";
  s += "function " + at_fn + "\n";
  s += "    test (" + path_fn + ") = $argv[1]\n";
  s += "end\n\n";

  // Value lists with their descriptions, one "value<TAB>help" line each.
  for (const auto& node : nodes) {
    std::vector<const ArgSpec*> with_values;
    for (const ArgSpec* a : node.options)
      if (a->type == ValueType::Enum) with_values.push_back(a);
    for (const ArgSpec* p : node.spec->positionals())
      if (p->type == ValueType::Enum) with_values.push_back(p);
    for (const ArgSpec* a : with_values) {
      s += "function " + values_function(node.id, *a) + "\n";
      for (const auto& v : a->values)
        s += "    printf '%s\\t%s\\n' " + quote(v.name) + " " + quote(v.help) + "\n";
      s += "end\n";
    }
  }
  s += "\n";

  for (const auto& node : nodes) {
    std::string cond = "-n " + quote(at_fn + " " + node.id);
    std::string head = "complete -c " + bin + " " + cond;
    auto positionals = node.spec->positionals();
    // A node keeps fish's default file completion only if some positional is not an enum;
    // otherwise -f turns it off for that node.
    bool files = false;
    for (const ArgSpec* p : positionals)
      if (p->type != ValueType::Enum) files = true;
    if (!files) s += head + " -f\n";
    for (const ArgSpec* a : node.options) {
      std::string line = head;
      if (a->short_name) line += " -s " + std::string(1, a->short_name);
      if (!a->long_name.empty()) line += " -l " + a->long_name;
      // Options with an optional value get no -r, so fish does not insist on completing a value
      // after them.
      if (a->kind == ArgKind::Option && !a->optional_value) {
        line += " -r";
        if (a->type == ValueType::Enum)
          line += " -f -a " + quote("(" + values_function(node.id, *a) + ")");
        else if (a->type == ValueType::Path)
          line += " -F";
      }
      if (!a->help.empty()) line += " -d " + quote(a->help);
      s += line + "\n";
    }
    s += head + " -s h -l help -d " + quote("Print help") + "\n";
    // The version option is offered only at the root and only when a version is set.
    if (node.spec == &root && !root.version.empty())
      s += head + " -s V -l version -d " + quote("Print version") + "\n";
    for (const auto& sub : node.spec->subcommands)
      s += head + " -f -a " + quote(sub.name) + " -d " + quote(sub.about) + "\n";
    if (!node.spec->subcommands.empty())
      s += head + " -f -a help -d " +
           quote("Print this message or the help of the given subcommand(s)") + "\n";
    if (!node.spec->subcommands.empty()) {
      // "help" names a subcommand whose help to print.
      std::string help_head =
          "complete -c " + bin + " -n " + quote(at_fn + " " + node.id + "__help");
      for (const auto& sub : node.spec->subcommands)
        s += help_head + " -f -a " + quote(sub.name) + " -d " + quote(sub.about) + "\n";
    }
    // Enum positionals complete from the same per-node value functions that enum options use.
    for (const ArgSpec* p : positionals)
      if (p->type == ValueType::Enum)
        s += head + " -f -a " + quote("(" + values_function(node.id, *p) + ")") + "\n";
  }
  return s;
}

}  // namespace kavrin::cli
