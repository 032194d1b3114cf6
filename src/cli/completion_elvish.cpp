/*
 * Generates an Elvish argument completer for the binary. It builds three maps: options whose next
 * word is always their value, options whose value is optional, and a subcommand table. The
 * subcommand table maps a semicolon-joined command path plus a typed word to the canonical path. A
 * loop over the typed words tracks the current path using the same skip rules as the bash script.
 * The path then picks a candidate list with a description for each entry.
 */
#include "cli/completions.h"

namespace kavrin::cli {

std::string elvish_completion_script(const CommandSpec& root, const std::string& bin) {
  auto nodes = completion_nodes(root);
  std::string s;
  s += "use builtin\n";
  s += "use str\n\n";
  s += "set edit:completion:arg-completer[" + bin + "] = {|@words|\n";
  s += "    fn spaces {|n|\n";
  s += "        builtin:repeat $n ' ' | str:join ''\n";
  s += "    }\n";
  s += "    fn cand {|text desc|\n";
  // Pads each candidate to 14 display columns using wcswidth, so descriptions line up for names
  // narrower than that.
  s += "        edit:complex-candidate $text &display=$text' '(spaces (- 14 (wcswidth "
       "$text)))$desc\n";
  s += "    }\n";
  s += "    var value-options = [";
  for (const auto& w : value_option_words(root, false)) s += "&" + single_quoted(w) + "=$true ";
  s += "]\n";
  s += "    var optional-value-options = [";
  for (const auto& w : value_option_words(root, true)) s += "&" + single_quoted(w) + "=$true ";
  s += "]\n";
  s += "    var subcommands = [\n";
  for (const auto& node : nodes) {
    std::string key;
    // Joins the path words with semicolons. A root word kavrin plus sessions gives the key
    // kavrin;sessions.
    for (size_t k = 0; k < node.words.size(); ++k) key += (k ? ";" : "") + node.words[k];
    for (const auto& sub : node.spec->subcommands) {
      s += "        &" + single_quoted(key + ";" + sub.name) + "=" +
           single_quoted(key + ";" + sub.name) + "\n";
      for (const auto& alias : sub.aliases)
        s += "        &" + single_quoted(key + ";" + alias) + "=" +
             single_quoted(key + ";" + sub.name) + "\n";
    }
  }
  s += "    ]\n";
  s += "    var command = '" + root.name + "'\n";
  s += "    var skip = 0\n";
  // The slice leaves out the binary name and the word being completed, so only finished words move
  // the path.
  s += "    for word $words[1..-1] {\n";
  s += "        if (== $skip 1) {\n";
  s += "            set skip = 0\n";
  s += "            continue\n";
  s += "        }\n";
  s += "        if (== $skip 2) {\n";
  s += "            set skip = 0\n";
  s += "            if (not (str:has-prefix $word '-')) {\n";
  s += "                continue\n";
  s += "            }\n";
  s += "        }\n";
  s += "        if (has-key $value-options $word) {\n";
  s += "            set skip = 1\n";
  s += "            continue\n";
  s += "        }\n";
  s += "        if (has-key $optional-value-options $word) {\n";
  s += "            set skip = 2\n";
  s += "            continue\n";
  s += "        }\n";
  s += "        if (str:has-prefix $word '-') {\n";
  s += "            continue\n";
  s += "        }\n";
  // A word that is not a subcommand, such as a positional value, leaves the command path
  // unchanged.
  s += "        var key = $command';'$word\n";
  s += "        if (has-key $subcommands $key) {\n";
  s += "            set command = $subcommands[$key]\n";
  s += "        }\n";
  s += "    }\n";
  s += "    var completions = [\n";
  for (const auto& node : nodes) {
    std::string key;
    for (size_t k = 0; k < node.words.size(); ++k) key += (k ? ";" : "") + node.words[k];
    s += "        &" + single_quoted(key) + "= {\n";
    for (const ArgSpec* a : node.options) {
      if (a->short_name)
        s += "            cand -" + std::string(1, a->short_name) + " " + single_quoted(a->help) +
             "\n";
      if (!a->long_name.empty())
        s += "            cand --" + a->long_name + " " + single_quoted(a->help) + "\n";
    }
    s += "            cand -h 'Print help'\n";
    s += "            cand --help 'Print help'\n";
    // A single path word means the root, the only node that offers -V and --version.
    if (node.words.size() == 1 && !node.spec->version.empty()) {
      s += "            cand -V 'Print version'\n";
      s += "            cand --version 'Print version'\n";
    }
    for (const auto& sub : node.spec->subcommands)
      s += "            cand " + sub.name + " " + single_quoted(sub.about) + "\n";
    if (!node.spec->subcommands.empty())
      s += "            cand help 'Print this message or the help of the given subcommand(s)'\n";
    // Enum values of the node's positionals are offered as candidates with their help as the
    // description.
    for (const ArgSpec* p : node.spec->positionals())
      for (const auto& v : p->values)
        s += "            cand " + v.name + " " + single_quoted(v.help) + "\n";
    s += "        }\n";
  }
  s += "    ]\n";
  // An unknown path yields no candidates.
  s += "    if (has-key $completions $command) {\n";
  s += "        $completions[$command]\n";
  s += "    }\n";
  s += "}\n";
  return s;
}

}  // namespace kavrin::cli
