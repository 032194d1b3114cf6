/*
 * Builds a zsh completion function for the binary around _arguments. The body nests one _arguments
 * call per command. Each call lists that command's option and positional specs. When the command
 * has subcommands, it hands the first word to a generated _<id>_commands function and the rest to
 * a state named after the node id. That state's case shifts words and context and dispatches on
 * the subcommand or alias to the child's block, written recursively with deeper indentation. The
 * script ends by calling the function when it runs as that function and registering it with
 * compdef otherwise.
 */
#include "cli/completions.h"

namespace kavrin::cli {

namespace {

// Text inside a single-quoted _arguments spec, where [ ] : $ ` and \ are special.
std::string escape_help(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      // A single quote closes the quoted word, adds an escaped quote and reopens it, so it's is
      // written it'\''s.
      case '\'':
        out += "'\\''";
        break;
      case '[':
        out += "\\[";
        break;
      case ']':
        out += "\\]";
        break;
      case ':':
        out += "\\:";
        break;
      case '$':
        out += "\\$";
        break;
      case '`':
        out += "\\`";
        break;
      // Line feeds become blanks so each spec stays on one continued line of the script.
      case '\n':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A description in a single-quoted _describe entry.
std::string escape_describe(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Uses the same close, escaped quote, reopen sequence as escape_help, but leaves the
    // characters special to _arguments specs untouched.
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c == '\n' ? ' ' : c;
    }
  }
  return out;
}

// Picks the _arguments action: _files for paths, _default for other non-enum types, and for enums
// a plain list like (fast slow). If any value has help, it builds a described list like
// ((fast\:"Quick" slow\:"Careful")).
std::string value_action(const ArgSpec& a) {
  if (a.type == ValueType::Path) return "_files";
  if (a.type != ValueType::Enum) return "_default";
  bool described = false;
  // One value with help is enough to switch every value of the argument to the described form.
  for (const auto& v : a.values) described = described || !v.help.empty();
  std::string s;
  if (!described) {
    s = "(";
    for (size_t i = 0; i < a.values.size(); ++i)
      s += (i ? " " : "") + escape_help(a.values[i].name);
    return s + ")";
  }
  s = "((";
  for (size_t i = 0; i < a.values.size(); ++i) {
    std::string help;
    for (char c : a.values[i].help) {
      // Double quotes and backslashes are escaped for the double-quoted description first;
      // escape_help then escapes the result for the surrounding single-quoted spec.
      if (c == '"' || c == '\\') help += '\\';
      help += c;
    }
    s += (i ? " " : "") + escape_help(a.values[i].name) + "\\:\"" + escape_help(help) + "\"";
  }
  return s + "))";
}

// Returns one spec per spelling; a flag with no short or long name yields none. Value options get
// + on the short form and = on the long form, and a leading * marks repeatable options. For
// example, a repeatable text option -m/--model with value MODEL and help Pick gives
// '*-m+[Pick]:MODEL:_default'.
std::vector<std::string> option_specs(const ArgSpec& a) {
  std::vector<std::string> out;
  std::string repeat = a.repeatable ? "*" : "";
  std::string help = "[" + escape_help(a.help) + "]";
  if (a.kind == ArgKind::Flag) {
    if (a.short_name) out.push_back(repeat + "-" + std::string(1, a.short_name) + help);
    if (!a.long_name.empty()) out.push_back(repeat + "--" + a.long_name + help);
    return out;
  }
  // A double colon marks the value as optional to _arguments.
  std::string colon = a.optional_value ? "::" : ":";
  std::string value = colon + escape_help(a.value_name) + ":" + value_action(a);
  if (a.short_name) out.push_back(repeat + "-" + std::string(1, a.short_name) + "+" + help + value);
  if (!a.long_name.empty()) out.push_back(repeat + "--" + a.long_name + "=" + help + value);
  return out;
}

std::string positional_spec(const ArgSpec& p) {
  // Many-word positionals take all remaining words, required ones use a single colon and optional
  // ones a double colon. For example, a required path positional file with help Input gives ':file
  // -- Input:_files'.
  std::string prefix = p.many_words ? "*::" : (p.required ? ":" : "::");
  std::string message = p.id;
  if (!p.help.empty()) message += " -- " + p.help;
  return prefix + escape_help(message) + ":" + value_action(p);
}

// Writes one _arguments call for a node and, when it has subcommands, the case block routing to
// each child; the child is found in all by its id and emitted by recursion.
void emit_node(std::string& s, const CompletionNode& node, const std::vector<CompletionNode>& all,
               const std::string& bin, const std::string& indent) {
  s += indent + "_arguments \"${_arguments_options[@]}\" : \\\n";
  for (const ArgSpec* a : node.options)
    for (const auto& spec : option_specs(*a)) s += "'" + spec + "' \\\n";
  s += "'-h[Print help]' \\\n'--help[Print help]' \\\n";
  if (node.words.size() == 1 && !node.spec->version.empty())
    s += "'-V[Print version]' \\\n'--version[Print version]' \\\n";
  for (const ArgSpec* p : node.spec->positionals()) s += "'" + positional_spec(*p) + "' \\\n";
  const std::string state = node.id;
  if (!node.spec->subcommands.empty()) {
    // The first word completes from the node's generated commands function, and the remaining
    // words set the state named by the node id.
    s += "\":: :_" + node.id + "_commands\" \\\n";
    s += "\"*::: :->" + state + "\" \\\n";
  }
  s += "&& ret=0\n";
  if (node.spec->subcommands.empty()) return;
  std::string context;
  for (const auto& w : node.words) context += w + "-";
  s += indent + "case $state in\n";
  s += indent + "    (" + state + ")\n";
  // Re-inserts the subcommand word at the front and advances CURRENT to match, so the nested
  // _arguments treats it as its command word.
  s += indent + "        words=($line[1] \"${words[@]}\")\n";
  s += indent + "        (( CURRENT += 1 ))\n";
  // The context gains the node's words and the chosen subcommand, e.g.
  // kavrin-sessions-command-delete, so styles can target that level.
  s += indent + "        curcontext=\"${curcontext%:*:*}:" + context + "command-$line[1]:\"\n";
  s += indent + "        case $line[1] in\n";
  for (const auto& sub : node.spec->subcommands) {
    std::string pattern = sub.name;
    // Aliases join the canonical name in one zsh pattern, e.g. (sessions|s), so both reach the
    // same child block.
    for (const auto& alias : sub.aliases) pattern += "|" + alias;
    s += indent + "            (" + pattern + ")\n";
    for (const auto& child : all)
      if (child.id == node.id + "__" + sub.name)
        emit_node(s, child, all, bin, indent + "                ");
    s += indent + "                ;;\n";
  }
  s += indent + "        esac\n";
  s += indent + "        ;;\n";
  s += indent + "esac\n";
}

}  // namespace

std::string zsh_completion_script(const CommandSpec& root, const std::string& bin) {
  auto nodes = completion_nodes(root);
  std::string s;
  s += "#compdef " + bin + "\n\n";
  s += "autoload -U is-at-least\n\n";
  s += "_" + bin + "() {\n";
  s += "    typeset -A opt_args\n";
  s += "    typeset -a _arguments_options\n";
  s += "    local ret=1\n\n";
  // The -S option is passed to _arguments only on zsh 5.2 or later.
  s += "    if is-at-least 5.2; then\n";
  s += "        _arguments_options=(-s -S -C)\n";
  s += "    else\n";
  s += "        _arguments_options=(-s -C)\n";
  s += "    fi\n\n";
  s += "    local context curcontext=\"$curcontext\" state line\n";
  // The first node is the root because completion_nodes walks in pre-order.
  emit_node(s, nodes.front(), nodes, bin, "    ");
  s += "}\n\n";
  for (const auto& node : nodes) {
    if (node.spec->subcommands.empty()) continue;
    std::string words;
    for (const auto& w : node.words) words += (words.empty() ? "" : " ") + w;
    // The guard keeps a commands function that is already defined instead of redefining it.
    s += "(( $+functions[_" + node.id + "_commands] )) ||\n";
    s += "_" + node.id + "_commands() {\n";
    s += "    local commands; commands=(\n";
    for (const auto& sub : node.spec->subcommands)
      s += "'" + sub.name + ":" + escape_describe(sub.about) + "' \\\n";
    s += "'help:Print this message or the help of the given subcommand(s)' \\\n";
    s += "    )\n";
    s += "    _describe -t commands '" + words + " commands' commands \"$@\"\n";
    s += "}\n";
  }
  // When the file runs as the function itself it completes at once; otherwise it registers the
  // function for the binary.
  s += "\nif [ \"$funcstack[1]\" = \"_" + bin + "\" ]; then\n";
  s += "    _" + bin + " \"$@\"\n";
  s += "else\n";
  s += "    compdef _" + bin + " " + bin + "\n";
  s += "fi\n";
  return s;
}

}  // namespace kavrin::cli
