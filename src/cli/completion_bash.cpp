/*
 * Generates a bash completion function for the binary. First the script walks the words typed
 * before the cursor and tracks the current command node in cmd. Option values are skipped so they
 * are never read as subcommand names. Then a case per node uses the previous word to complete an
 * option's value, or sets the node's options and words. The final test chooses which of the two
 * lists to offer.
 */
#include "cli/completions.h"

namespace kavrin::cli {

namespace {

std::string join(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  // No separator goes before the first word, and an empty list gives an empty string.
  for (const auto& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// Words are plain option and command names; values of enums are plain words too.
std::vector<std::string> option_words(const ArgSpec& a) {
  std::vector<std::string> out;
  if (!a.long_name.empty()) out.push_back("--" + a.long_name);
  if (a.short_name) out.push_back(std::string("-") + a.short_name);
  return out;
}

}  // namespace

std::string bash_completion_script(const CommandSpec& root, const std::string& bin) {
  auto nodes = completion_nodes(root);
  // The function is named after the binary, e.g. _kavrin, and is registered for that binary at the
  // end.
  std::string fn = "_" + bin;
  std::string s;
  s += fn + "() {\n";
  s += "    local i w cur prev cmd skip words opts\n";
  s += "    COMPREPLY=()\n";
  s += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "    prev=\"\"\n";
  s += "    if (( COMP_CWORD > 0 )); then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n";
  s += "    cmd=\"" + root.name + "\"\n";
  s += "    skip=0\n";
  // The loop stops before COMP_CWORD, so the word being completed never changes cmd.
  s += "    for (( i=1; i<COMP_CWORD; i++ )); do\n";
  s += "        w=\"${COMP_WORDS[i]}\"\n";
  // skip=1 always discards the next word. skip=2 discards it only when it doesn't start with a
  // dash, so an optional value is skipped but a following option is still read.
  s += "        if (( skip == 1 )); then skip=0; continue; fi\n";
  s += "        if (( skip == 2 )); then\n";
  s += "            skip=0\n";
  s += "            if [[ \"$w\" != -* ]]; then continue; fi\n";
  s += "        fi\n";
  s += "        case \"$w\" in\n";
  s += "            " + join(value_option_words(root, false), "|") + ")\n";
  s += "                skip=1; continue ;;\n";
  s += "            " + join(value_option_words(root, true), "|") + ")\n";
  s += "                skip=2; continue ;;\n";
  s += "            -*)\n";
  s += "                continue ;;\n";
  s += "        esac\n";
  // cmd starts as root.name and becomes node.id plus "__" plus the subcommand name. The chain only
  // resolves if each node's id is built from its parent's id in that form, and the root's id
  // equals root.name.
  s += "        case \"${cmd}:${w}\" in\n";
  for (const auto& node : nodes) {
    for (const auto& sub : node.spec->subcommands) {
      std::vector<std::string> keys{node.id + ":" + sub.name};
      // Aliases map to the canonical name. With a root id of kavrin, typing c makes cmd
      // kavrin__chat.
      for (const auto& alias : sub.aliases) keys.push_back(node.id + ":" + alias);
      s += "            " + join(keys, "|") + ")\n";
      s += "                cmd=\"" + node.id + "__" + sub.name + "\" ;;\n";
    }
    if (!node.spec->subcommands.empty()) {
      // help is treated as a pseudo-subcommand on every node that has subcommands.
      s += "            " + node.id + ":help)\n";
      s += "                cmd=\"" + node.id + "__help\" ;;\n";
    }
  }
  s += "        esac\n";
  s += "    done\n\n";
  s += "    case \"${cmd}\" in\n";
  for (const auto& node : nodes) {
    std::vector<std::string> flags;
    for (const ArgSpec* a : node.options)
      for (auto& w : option_words(*a)) flags.push_back(w);
    flags.push_back("-h");
    flags.push_back("--help");
    if (node.spec == &root && !root.version.empty()) {
      flags.push_back("-V");
      flags.push_back("--version");
    }
    std::vector<std::string> word_list;
    for (const auto& sub : node.spec->subcommands) word_list.push_back(sub.name);
    if (!node.spec->subcommands.empty()) word_list.push_back("help");
    // Enum values of positionals become words. For example, the completions node offers bash
    // elvish fish powershell zsh.
    for (const ArgSpec* p : node.spec->positionals())
      for (const auto& v : p->values) word_list.push_back(v.name);

    s += "        " + node.id + ")\n";
    s += "            case \"${prev}\" in\n";
    for (const ArgSpec* a : node.options) {
      // Flags and optional-value options get no value completion. After them, the cursor word
      // falls through to the ordinary option and word lists.
      if (a->kind != ArgKind::Option || a->optional_value) continue;
      s += "                " + join(option_words(*a), "|") + ")\n";
      if (a->type == ValueType::Enum) {
        std::vector<std::string> vals;
        for (const auto& v : a->values) vals.push_back(v.name);
        s += "                    COMPREPLY=($(compgen -W \"" + join(vals, " ") +
             "\" -- \"${cur}\"))\n";
      } else if (a->type == ValueType::Path) {
        s += "                    COMPREPLY=($(compgen -f -- \"${cur}\"))\n";
      } else {
        // A free-text value gets an empty reply, so neither options nor words are offered in its
        // place.
        s += "                    COMPREPLY=()\n";
      }
      s += "                    return 0 ;;\n";
    }
    s += "            esac\n";
    s += "            opts=\"" + join(flags, " ") + "\"\n";
    s += "            words=\"" + join(word_list, " ") + "\"\n";
    s += "            ;;\n";
  }
  // "help" names a subcommand whose help to print.
  for (const auto& node : nodes) {
    if (node.spec->subcommands.empty()) continue;
    std::vector<std::string> names;
    for (const auto& sub : node.spec->subcommands) names.push_back(sub.name);
    s += "        " + node.id + "__help)\n";
    s += "            opts=\"\"\n";
    s += "            words=\"" + join(names, " ") + "\"\n";
    s += "            ;;\n";
  }
  // Any cmd that matched no node, such as a help chain that went deeper, only gets the help
  // options.
  s += "        *)\n";
  s += "            opts=\"-h --help\"\n";
  s += "            words=\"\"\n";
  s += "            ;;\n";
  s += "    esac\n";
  // Options are offered when the word starts with a dash or the node has no words; otherwise only
  // subcommands and enum values are offered.
  s += "    if [[ \"${cur}\" == -* || -z \"${words}\" ]]; then\n";
  s += "        COMPREPLY=($(compgen -W \"${opts}\" -- \"${cur}\"))\n";
  s += "    else\n";
  s += "        COMPREPLY=($(compgen -W \"${words}\" -- \"${cur}\"))\n";
  s += "    fi\n";
  s += "    return 0\n";
  s += "}\n\n";
  // nosort needs bash 4.4 or later, so older versions register without it.
  s += "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || "
       "\"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n";
  s += "    complete -F " + fn + " -o nosort -o bashdefault -o default " + bin + "\n";
  s += "else\n";
  s += "    complete -F " + fn + " -o bashdefault -o default " + bin + "\n";
  s += "fi\n";
  return s;
}

}  // namespace kavrin::cli
