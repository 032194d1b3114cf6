/*
 * Loads custom slash commands from Markdown files and turns one into a prompt.
 * load_custom_commands reads the user folder, then the project folder, through load_command_dir,
 * which parses each readable UTF-8 file with parse_command_file. A project command takes the slot
 * of a user command with the same name. find_custom_command then picks one, substitute_arguments
 * builds its prompt, and custom_commands_help lists them.
 */
#include "repl/custom_commands.h"

#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/terminal_text.h"
#include "base/utf8.h"
#include "platform/root_file.h"

namespace kavrin::repl {

namespace {

std::string_view ascii_trim(std::string_view s) {
  // Front-matter lines are trimmed of white space in the Unicode sense.
  return base::trim(s);
}

}  // namespace

CustomCommand parse_command_file(std::string name, std::string_view text) {
  CustomCommand cmd;
  cmd.name = std::move(name);
  std::string_view body = text;
  // Front matter needs "---" at the very start and a later line beginning with "---"; without that
  // closing line the whole text, opening dashes included, is the template.
  if (text.starts_with("---")) {
    size_t close = text.find("\n---", 3);
    if (close != std::string_view::npos) {
      std::string_view block = text.substr(3, close - 3);
      // The body starts right after the closing dashes, so anything left on that line joins the
      // template before trimming.
      body = text.substr(close + 4);
      size_t start = 0;
      // Using <= lets a last line without a line feed be read; an empty block runs once on an
      // empty line.
      while (start <= block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = ascii_trim(line);
        // Keys match case-sensitively, a repeated key keeps its last value, and other keys are
        // ignored; 12 and 14 are the lengths of the two prefixes.
        if (line.starts_with("description:")) {
          cmd.description = std::string(base::trim(line.substr(12)));
        } else if (line.starts_with("argument-hint:")) {
          cmd.argument_hint = std::string(base::trim(line.substr(14)));
        }
        start = end + 1;
      }
    }
  }
  cmd.template_text = std::string(base::trim(body));
  return cmd;
}

std::vector<CustomCommand> load_command_dir(const std::filesystem::path& dir,
                                            const std::optional<std::filesystem::path>& root) {
  std::vector<CustomCommand> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be opened, a missing one included, gives an empty list; an error while
  // stepping keeps the files gathered so far.
  if (ec) return out;
  std::vector<std::filesystem::path> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& p = it->path();
    if (p.extension() != ".md") continue;
    if (p.filename() == ".md") continue;
    files.push_back(p);
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return base::path_text(a.filename()) < base::path_text(b.filename());
  });
  for (const auto& p : files) {
    std::string name = base::lossy_utf8(base::path_text(p.filename()));
    while (name.ends_with(".md")) name.resize(name.size() - 3);
    auto text =
        platform::read_root_file(p, {.max_bytes = platform::kDefinitionFileMaxBytes, .root = root});
    if (!text || !base::is_valid_utf8(*text)) continue;
    out.push_back(parse_command_file(std::move(name), *text));
  }
  return out;
}

std::vector<CustomCommand> load_custom_commands(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& work_dir) {
  // User commands are read with no root limit; project commands are confined to the work dir.
  std::vector<CustomCommand> list = load_command_dir(config_dir / "commands", std::nullopt);
  if (work_dir) {
    // Names are compared exactly; if the project has two files of one name, the later one ends up
    // in the slot.
    for (auto& cmd : load_command_dir(*work_dir / ".claude" / "commands", *work_dir)) {
      auto same = std::find_if(list.begin(), list.end(),
                               [&](const CustomCommand& c) { return c.name == cmd.name; });
      if (same != list.end()) {
        *same = std::move(cmd);
      } else {
        list.push_back(std::move(cmd));
      }
    }
  }
  return list;
}

std::string substitute_arguments(const CustomCommand& command, std::string_view arguments) {
  const std::string& t = command.template_text;
  constexpr std::string_view kPlace = "$ARGUMENTS";
  // With the placeholder present every occurrence gets the arguments untrimmed, e.g. "Fix
  // $ARGUMENTS now" with "bug 7" gives "Fix bug 7 now".
  if (t.find(kPlace) != std::string::npos) {
    std::string out;
    size_t start = 0;
    while (true) {
      size_t at = t.find(kPlace, start);
      if (at == std::string::npos) break;
      out.append(t, start, at - start);
      out.append(arguments);
      start = at + kPlace.size();
    }
    out.append(t, start, std::string::npos);
    return out;
  }
  // Otherwise trimmed arguments go after a blank line; with none the template comes back
  // unchanged.
  std::string_view args = base::trim(arguments);
  if (args.empty()) return t;
  std::string out(base::trim_end(t));
  out += "\n\n";
  out += args;
  return out;
}

const CustomCommand* find_custom_command(const std::vector<CustomCommand>& commands,
                                         std::string_view name) {
  // Two passes so an exact match wins even when a case-insensitive one comes earlier in the list.
  for (const auto& c : commands) {
    if (c.name == name) return &c;
  }
  for (const auto& c : commands) {
    if (base::ascii_iequals(c.name, name)) return &c;
  }
  return nullptr;
}

std::string custom_commands_help(const std::vector<CustomCommand>& commands) {
  if (commands.empty()) return {};
  // Each entry is "/name" followed directly by its argument hint, then the description or a fixed
  // fallback, with terminal controls stripped from the whole line.
  std::string out = "\n  自定义命令（.claude/commands/*.md）：\n";
  for (const auto& c : commands) {
    // Names and texts come from command files of the repository.
    out += base::strip_terminal_controls_one_line(
               "  /" + c.name + c.argument_hint.value_or("") + "    " +
               (c.description.empty() ? std::string("自定义命令") : c.description)) +
           "\n";
  }
  return out;
}

}  // namespace kavrin::repl
