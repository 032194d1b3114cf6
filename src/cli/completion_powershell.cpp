/*
 * Builds a PowerShell script that registers a native argument completer for the binary. At
 * completion time the script rebuilds the command path from the bare words before the cursor. It
 * skips option words and the word after an option that needs a value, joins the rest with
 * semicolons and maps alias paths onto canonical ones. If the previous word is a long enum option,
 * its values are returned. Otherwise a switch on the path yields that command's options, help,
 * version, subcommands and positional values, filtered by the typed prefix and sorted by menu
 * text.
 */
#include <algorithm>

#include "cli/completions.h"

namespace kavrin::cli {

namespace {

// Emits one CompletionResult line: text is inserted, list_text is shown in the menu, and an empty
// tip falls back to list_text. For example, result("--model", "model", "ParameterName", "") shows
// model as its tooltip.
std::string result(const std::string& text, const std::string& list_text, const char* kind,
                   const std::string& tip) {
  return "            [CompletionResult]::new(" + single_quoted(text) + ", " +
         single_quoted(list_text) + ", [CompletionResultType]::" + kind + ", " +
         single_quoted(tip.empty() ? list_text : tip) + ")\n";
}

}  // namespace

std::string powershell_completion_script(const CommandSpec& root, const std::string& bin) {
  auto nodes = completion_nodes(root);
  std::string s;
  s += "using namespace System.Management.Automation\n";
  s += "using namespace System.Management.Automation.Language\n\n";
  s += "Register-ArgumentCompleter -Native -CommandName '" + bin + "' -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  // Only options that need exactly one value are listed here, so the word after an optional-value
  // option is not skipped.
  s += "    $valueOptions = @(";
  bool first = true;
  for (const auto& w : value_option_words(root, false)) {
    s += std::string(first ? "" : ", ") + single_quoted(w);
    first = false;
  }
  s += ")\n";
  s += "    $commandElements = $commandAst.CommandElements\n";
  s += "    $skip = $false\n";
  s += "    $command = @(\n";
  s += "        '" + root.name + "'\n";
  s += "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n";
  s += "            $element = $commandElements[$i]\n";
  // The loop stops at the first element that is not a bare word or that reaches the cursor, so the
  // word being typed never enters the path.
  s += "            if ($element -isnot [StringConstantExpressionAst] -or\n";
  s += "                $element.StringConstantType -ne [StringConstantType]::BareWord -or\n";
  s += "                $element.Extent.EndOffset -ge $cursorPosition) {\n";
  s += "                break\n";
  s += "            }\n";
  s += "            if ($skip) { $skip = $false; continue }\n";
  s += "            if ($valueOptions -contains $element.Value) { $skip = $true; continue }\n";
  s += "            if ($element.Value.StartsWith('-')) { continue }\n";
  s += "            $element.Value\n";
  // The path is joined with semicolons, e.g. 'kavrin;sessions', matching the case keys written
  // below.
  s += "        }) -join ';'\n\n";
  s += "    $aliases = @{\n";
  for (const auto& node : nodes)
    for (const auto& sub : node.spec->subcommands)
      for (const auto& alias : sub.aliases) {
        std::string from, to;
        // Each alias maps the parent path plus alias onto the parent path plus canonical name,
        // e.g. 'kavrin;s' = 'kavrin;sessions' for alias s of sessions.
        for (size_t k = 0; k < node.words.size(); ++k) from += (k ? ";" : "") + node.words[k];
        to = from + ";" + sub.name;
        from += ";" + alias;
        s += "        " + single_quoted(from) + " = " + single_quoted(to) + "\n";
      }
  s += "    }\n";
  s += "    if ($aliases.ContainsKey($command)) { $command = $aliases[$command] }\n\n";
  // The value of an option with a fixed list of values.
  s += "    $previous = @($commandElements | Where-Object { $_.Extent.EndOffset -lt "
       "$cursorPosition })\n";
  // The first element is the command itself, so a previous word exists only when more than one
  // element ends before the cursor.
  s += "    $previousWord = if ($previous.Count -gt 1) { $previous[-1].ToString() } else { '' }\n";
  s += "    $values = @(switch ($previousWord) {\n";
  std::vector<std::string> done;
  for (const auto& node : nodes)
    for (const ArgSpec* a : node.options) {
      // Only long spellings of enum options get a value case; the first node in pre-order that
      // defines a given long name supplies its values.
      if (a->type != ValueType::Enum || a->long_name.empty()) continue;
      std::string word = "--" + a->long_name;
      if (std::find(done.begin(), done.end(), word) != done.end()) continue;
      done.push_back(word);
      s += "        " + single_quoted(word) + " {\n";
      for (const auto& v : a->values) s += result(v.name, v.name, "ParameterValue", v.help);
      s += "            break\n";
      s += "        }\n";
    }
  s += "    })\n";
  s += "    if ($values.Count -gt 0) {\n";
  // Returning here keeps option and subcommand completions out while a value is expected.
  s += "        return $values.Where{ $_.CompletionText -like \"$wordToComplete*\" }\n";
  s += "    }\n\n";
  s += "    $completions = @(switch ($command) {\n";
  for (const auto& node : nodes) {
    std::string key;
    // The key is the node's words joined by semicolons, the same form the path takes at completion
    // time.
    for (size_t k = 0; k < node.words.size(); ++k) key += (k ? ";" : "") + node.words[k];
    s += "        " + single_quoted(key) + " {\n";
    for (const ArgSpec* a : node.options) {
      if (a->short_name)
        s += result(std::string("-") + a->short_name, std::string(1, a->short_name),
                    "ParameterName", a->help);
      if (!a->long_name.empty())
        s += result("--" + a->long_name, a->long_name, "ParameterName", a->help);
    }
    s += result("-h", "h", "ParameterName", "Print help");
    s += result("--help", "help", "ParameterName", "Print help");
    // A node with one word is the root, so version is offered there only.
    if (node.words.size() == 1 && !node.spec->version.empty()) {
      s += result("-V", "V", "ParameterName", "Print version");
      s += result("--version", "version", "ParameterName", "Print version");
    }
    for (const auto& sub : node.spec->subcommands)
      s += result(sub.name, sub.name, "ParameterValue", sub.about);
    if (!node.spec->subcommands.empty())
      s += result("help", "help", "ParameterValue",
                  "Print this message or the help of the given subcommand(s)");
    for (const ArgSpec* p : node.spec->positionals())
      for (const auto& v : p->values) s += result(v.name, v.name, "ParameterValue", v.help);
    // Leaves the switch once the matching command case has produced its results.
    s += "            break\n";
    s += "        }\n";
  }
  s += "    })\n\n";
  s += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
  s += "        Sort-Object -Property ListItemText\n";
  s += "}\n";
  return s;
}

}  // namespace kavrin::cli
