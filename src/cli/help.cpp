/*
 * Renders help and usage text from the command definition along a path from the root to the target
 * command. render_help builds rows for subcommands, positionals and options, then adds built-in
 * help and version rows. The short layout prints one aligned two-column line per row. The long
 * layout prints help and possible values on indented lines under each entry, with a blank line
 * between entries. Subcommands also list the root's global options after their own.
 */
#include "cli/help.h"

#include <algorithm>

namespace kavrin::cli {

namespace {

std::string command_words(const std::vector<const CommandSpec*>& path) {
  std::string out;
  for (const CommandSpec* c : path) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  return out;
}

// Required positionals print as <NAME>, optional ones as [NAME], and many-word ones add ..., e.g.
// [FILE]....
std::string positional_usage(const ArgSpec& p) {
  std::string s = p.required ? "<" + p.value_name + ">" : "[" + p.value_name + "]";
  if (p.many_words) s += "...";
  return s;
}

// One help entry: the left column, its help text and any fixed values to list.
struct Row {
  std::string left;
  std::string help;
  std::vector<PossibleValue> values;
};

std::string possible_values_short(const std::vector<PossibleValue>& values) {
  std::string names;
  for (const auto& v : values) names += (names.empty() ? "" : ", ") + v.name;
  return "[possible values: " + names + "]";
}

// Help starts two columns past the longest left cell; with lefts "  -a" (4) and "  --all" (7), -a
// gets 5 spaces before its help.
void append_rows_short(std::string& out, const std::vector<Row>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  for (const auto& r : rows) {
    std::string help = r.help;
    if (!r.values.empty()) help += (help.empty() ? "" : " ") + possible_values_short(r.values);
    out += r.left;
    // A row with neither help nor values prints just its left cell.
    if (!help.empty()) out += std::string(width - r.left.size() + 2, ' ') + help;
    out += '\n';
  }
}

void append_rows_long(std::string& out, const std::vector<Row>& rows) {
  const std::string indent(10, ' ');
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& r = rows[k];
    out += r.left + '\n';
    if (!r.help.empty()) out += indent + r.help + '\n';
    if (!r.values.empty()) {
      bool described = std::any_of(r.values.begin(), r.values.end(),
                                   [](const PossibleValue& v) { return !v.help.empty(); });
      if (!described) {
        out += indent + possible_values_short(r.values) + '\n';
      } else {
        // Value names are padded to the longest one; with names a and abc, a gets 3 spaces after
        // its colon and abc gets 1.
        size_t w = 0;
        for (const auto& v : r.values) w = std::max(w, v.name.size());
        out += '\n' + indent + "Possible values:\n";
        for (const auto& v : r.values) {
          out += indent + "- " + v.name + ":";
          if (!v.help.empty()) out += std::string(w - v.name.size() + 1, ' ') + v.help;
          out += '\n';
        }
      }
    }
    // Rows are separated by blank lines, with none after the last.
    if (k + 1 < rows.size()) out += '\n';
  }
}

}  // namespace

std::string arg_signature(const ArgSpec& a) {
  if (a.kind == ArgKind::Positional) return positional_usage(a);
  // A missing short name is replaced by two blanks so long names line up, e.g. "    --name
  // <VALUE>" beside "-p, --print [<PROMPT>]".
  std::string s = a.short_name ? std::string("-") + a.short_name : std::string("  ");
  if (!a.long_name.empty()) s += std::string(a.short_name ? ", " : "  ") + "--" + a.long_name;
  if (a.kind == ArgKind::Option)
    s += a.optional_value ? " [<" + a.value_name + ">]" : " <" + a.value_name + ">";
  return s;
}

std::string arg_for_message(const ArgSpec& a) {
  if (a.kind == ArgKind::Positional) return "'<" + a.value_name + ">'";
  std::string s = a.display();
  if (a.kind == ArgKind::Option)
    s += a.optional_value ? " [<" + a.value_name + ">]" : " <" + a.value_name + ">";
  return "'" + s + "'";
}

std::string render_usage_line(const std::vector<const CommandSpec*>& path) {
  const CommandSpec& cmd = *path.back();
  std::string s = "Usage: " + command_words(path) + " [OPTIONS]";
  for (const ArgSpec* p : cmd.positionals()) s += " " + positional_usage(*p);
  if (!cmd.subcommands.empty()) s += " [COMMAND]";
  return s;
}

std::string render_help(const std::vector<const CommandSpec*>& path, bool long_form) {
  const CommandSpec& cmd = *path.back();
  const CommandSpec& root = *path.front();
  std::string out;
  // The long about text is used only in the long form, and only when it is set.
  const std::string& about = long_form && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) out += about + "\n\n";
  out += render_usage_line(path) + "\n";

  if (!cmd.subcommands.empty()) {
    out += "\nCommands:\n";
    std::vector<Row> rows;
    for (const auto& sub : cmd.subcommands) {
      Row r{"  " + sub.name, sub.about, {}};
      if (!sub.aliases.empty()) {
        std::string list;
        for (const auto& a : sub.aliases) list += (list.empty() ? "" : ", ") + a;
        r.help += " [aliases: " + list + "]";
      }
      rows.push_back(r);
    }
    rows.push_back({"  help", "Print this message or the help of the given subcommand(s)", {}});
    append_rows_short(out, rows);
  }

  std::vector<Row> positional_rows;
  for (const ArgSpec* p : cmd.positionals())
    positional_rows.push_back({"  " + positional_usage(*p), p->help, p->values});
  if (!positional_rows.empty()) {
    out += "\nArguments:\n";
    long_form ? append_rows_long(out, positional_rows) : append_rows_short(out, positional_rows);
  }

  std::vector<Row> option_rows;
  auto add_options = [&](const CommandSpec& c, bool only_global) {
    for (const auto& a : c.args) {
      if (a.kind == ArgKind::Positional || (only_global && !a.global)) continue;
      option_rows.push_back({"  " + arg_signature(a), a.help, a.values});
    }
  };
  add_options(cmd, false);
  // Global options are listed only below a subcommand's own options; at the root they already
  // appear among its args.
  if (&cmd != &root) add_options(root, true);
  option_rows.push_back(
      {"  -h, --help",
       long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')",
       {}});
  // The version row appears only at the root and only when a version is set.
  if (&cmd == &root && !root.version.empty())
    option_rows.push_back({"  -V, --version", "Print version", {}});
  out += "\nOptions:\n";
  long_form ? append_rows_long(out, option_rows) : append_rows_short(out, option_rows);
  return out;
}

}  // namespace kavrin::cli
