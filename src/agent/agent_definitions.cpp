/*
 * Turns Markdown files into sub-agent definitions. load_agent_definitions scans the configuration
 * directory's `agents` folder and then the work dir's `.claude/agents` through
 * parse_agent_markdown. Both scans write into one map keyed by name, so a project file replaces a
 * user file of the same name, and the result comes out in the map's key order.
 * parse_agent_markdown keeps only `.md` files that read as valid UTF-8 and parse.
 * parse_agent_definition splits the front matter from the body and reads the front matter line by
 * line.
 */
#include "agent/agent_definitions.h"

#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/config_dir.h"
#include "platform/root_file.h"

namespace kavrin::agent {

namespace {

// Splits on commas and trims each piece, dropping empty ones: "Read, Grep, ,Bash" gives {"Read",
// "Grep", "Bash"}. The `<=` lets the piece after the last comma be read, and an empty value gives
// an empty vector.
std::vector<std::string> split_tool_list(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = base::trim(value.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::optional<AgentDefinition> parse_agent_definition(std::string_view text) {
  if (!text.starts_with("---")) return std::nullopt;
  // The search starts at 3 so the opening dashes are not found again; `close` points at the
  // newline. For "---\nname: a\n---\nhi", close is 11, front is "\nname: a" and body is "\nhi",
  // later trimmed to "hi".
  size_t close = text.find("\n---", 3);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view front = text.substr(3, close - 3);
  std::string_view body = text.substr(close + 4);

  AgentDefinition def;
  bool named = false;
  // After a "tools:" line with no value, the following "- item" lines collect in `pending`.
  // end_list commits them only if there are any, so an empty block leaves def.tools as it was.
  bool list_mode = false;
  std::vector<std::string> pending;
  auto end_list = [&] {
    if (list_mode && !pending.empty()) def.tools = pending;
    pending.clear();
    list_mode = false;
  };

  base::for_each_line(front, [&](std::string_view raw) {
    std::string_view line = base::trim(raw);
    if (line.empty()) return;
    // A "- " line outside list mode falls through to the key parsing below and is ignored unless
    // it has a colon.
    if (list_mode && line.size() >= 2 && line.starts_with("- ")) {
      std::string_view item = base::trim(line.substr(2));
      if (!item.empty()) pending.emplace_back(item);
      return;
    }
    // Any other non-blank line ends a pending list before it is read as a key.
    end_list();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    // Keys are matched case-insensitively and cut at the first colon, so "description: a: b" keeps
    // "a: b". Unknown keys are skipped.
    std::string key = base::ascii_lower(base::trim(line.substr(0, colon)));
    std::string_view value = base::trim(line.substr(colon + 1));
    if (key == "name") {
      def.name = std::string(value);
      // A "name:" line with no value still counts as named, giving an empty name.
      named = true;
    } else if (key == "description") {
      def.description = std::string(value);
    } else if (key == "model") {
      def.model = std::string(value);
    } else if (key == "tools") {
      if (value.empty()) {
        pending.clear();
        list_mode = true;
      } else {
        def.tools = split_tool_list(value);
      }
    }
  });
  // The front matter may end while a list is still open.
  end_list();
  if (!named) return std::nullopt;
  def.system_prompt = std::string(base::trim(body));
  return def;
}

void parse_agent_markdown(const std::filesystem::path& dir,
                          const std::optional<std::filesystem::path>& root,
                          AgentDefinitionMap& definitions) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return;
  // An error while advancing stops the scan but keeps the definitions already read.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    std::string file_name = base::path_text(path.filename());
    size_t dot = file_name.rfind('.');
    // ".md" alone is a hidden file without an extension.
    if (dot == std::string::npos || dot == 0 || file_name.substr(dot + 1) != "md") continue;
    auto text = platform::read_root_file(
        path, {.max_bytes = platform::kDefinitionFileMaxBytes, .root = root});
    // A file that cannot be read or is not valid UTF-8 is skipped silently.
    if (!text || !base::is_valid_utf8(*text)) continue;
    std::optional<AgentDefinition> def = parse_agent_definition(*text);
    if (!def) continue;
    std::string key = def->name;
    // Within one directory, duplicate names resolve by iteration order, which the filesystem does
    // not fix.
    definitions.insert_or_assign(std::move(key), std::move(*def));
  }
}

std::vector<AgentDefinition> load_agent_definitions(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>& work_dir) {
  AgentDefinitionMap map;
  parse_agent_markdown(config_dir / "agents", std::nullopt, map);
  // The project scan runs second so its definitions overwrite the user's. Only the project scan is
  // given a root.
  if (work_dir) parse_agent_markdown(*work_dir / ".claude" / "agents", *work_dir, map);
  // std::map orders std::string keys by byte (char_traits compares as unsigned char).
  std::vector<AgentDefinition> out;
  out.reserve(map.size());
  for (auto& [name, def] : map) out.push_back(std::move(def));
  return out;
}

std::vector<AgentDefinition> load_agent_definitions(
    const std::optional<std::filesystem::path>& work_dir) {
  return load_agent_definitions(config::config_dir(), work_dir);
}

}  // namespace kavrin::agent
