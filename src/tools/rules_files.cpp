/*
 * Reads a single rules file with a byte cap and a UTF-8 check, and gathers the rules files of each
 * directory from a file's folder upward until a root or a folder not owned by this user.
 * collect_nested_rules_for_path calls read_rules_file for CLAUDE.md and then AGENTS.md in each
 * directory it visits, so the innermost directory's rules come first in the result.
 */
#include "tools/rules_files.h"

#include <system_error>

#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/private_dir.h"
#include "platform/root_file.h"
#include "tools/paths.h"

namespace kavrin::tools {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "kavrin::agent::rules";
}  // namespace

std::optional<std::string> read_rules_file(const fs::path& path,
                                           const std::optional<fs::path>& root, bool own_only) {
  auto bytes = platform::read_root_file(
      path, {.max_bytes = RULES_FILE_MAX_BYTES, .root = root, .own_only = own_only});
  // A failed read and an empty file both give nothing, with no log line from this function; only
  // bad UTF-8 is logged below.
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string shown = base::lossy_utf8(base::path_text(path));
  if (!base::is_valid_utf8(*bytes)) {
    KLOG_WARN(kTarget, "failed to read rules file", {"path", shown},
              {"e", "stream did not contain valid UTF-8"});
    return std::nullopt;
  }
  // A file that is blank after trimming counts as absent, so a whitespace-only file adds no
  // heading to the collection.
  std::string_view text = base::trim(*bytes);
  if (text.empty()) return std::nullopt;
  KLOG_INFO(kTarget, "loaded rules file", {"path", shown});
  return std::string(text);
}

std::optional<std::string> collect_nested_rules_for_path(const fs::path& file,
                                                         const std::vector<fs::path>& roots) {
  fs::path dir = file.parent_path();
  if (dir.empty()) return std::nullopt;
  // A root matches by its text as given or by its canonical form.
  std::vector<std::vector<std::string>> root_keys;
  for (const auto& r : roots) {
    std::vector<std::string> keys{canonical_path_string(r)};
    auto c = canonical_root(r);
    if (c.ok()) keys.push_back(canonical_path_string(*c));
    root_keys.push_back(std::move(keys));
  }
  // The folder a directory's rules files must stay in: the root it lies in, else itself.
  std::vector<fs::path> root_forms;
  for (const auto& r : roots) {
    root_forms.push_back(r);
    if (auto c = canonical_root(r); c.ok()) root_forms.push_back(*c);
  }
  auto root_of = [&](const fs::path& d) -> std::optional<fs::path> {
    for (const auto& r : root_forms)
      if (is_component_prefix(r, d)) return r;
    return std::nullopt;
  };
  std::string collected;
  // Example with roots [/w, /v] and file /w/src/a/b.rs: /w/src/a and /w/src are read, then /w
  // matches the first root and ends the walk unread.
  while (true) {
    std::string key = canonical_path_string(dir);
    bool end_after = false;
    bool stop_now = false;
    for (size_t i = 0; i < root_keys.size() && !end_after && !stop_now; ++i) {
      for (const auto& k : root_keys[i]) {
        if (k != key) continue;
        // The first root is checked before the others, so a directory that matches it and also
        // another root still stops unread.
        if (i == 0) {
          stop_now = true;
        } else {
          end_after = true;
        }
        break;
      }
    }
    if (stop_now) break;
    std::optional<fs::path> root = root_of(dir);
    // Outside every root the folders above the file are the machine's: another account's
    // folder (/home, /) holds none of this user's rules, nor does anything above it.
    if (!root && !platform::is_own_dir(dir)) break;
    std::string shown = base::lossy_utf8(base::path_text(dir));
    for (const char* name : {"CLAUDE.md", "AGENTS.md"}) {
      // Outside every root, the directory itself bounds the read and own_only passes over another
      // account's files.
      if (auto text =
              read_rules_file(dir / base::path_from_text(name), root ? *root : dir, !root)) {
        collected += "## [" + shown + "/" + name + "]\n\n" + *text + "\n\n";
      }
    }
    if (end_after) break;
    fs::path parent = dir.parent_path();
    // The filesystem root is its own parent, so the walk ends there after reading it.
    if (parent.empty() || parent == dir) break;
    dir = std::move(parent);
  }
  std::string_view trimmed = base::trim(collected);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kavrin::tools
