// The work dir's `.kavrinignore`: the patterns it holds and whether a work-dir-relative path
// is hidden by them (the last matching pattern decides; "!" brings a path back). Read afresh
// at every use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::tools {

inline constexpr const char* IGNORE_FILE_NAME = ".kavrinignore";

struct IgnorePattern {
  std::vector<std::string> segments;  // the pattern split at "/", empty segments included
  bool negated = false;               // the line began with "!"
  bool directory_only = false;        // the line ended with "/" (display only)
  bool anchored = false;              // the pattern began with "/"

  bool operator==(const IgnorePattern&) const = default;
};

struct IgnoreRules {
  std::vector<IgnorePattern> patterns;
  std::optional<std::filesystem::path> file_path;  // set when the file was read
};

// Patterns of the file's text: lines split at LF (CR before it dropped), trimmed; blank and
// "#" lines skipped.
std::vector<IgnorePattern> parse_ignore_patterns(std::string_view text);

// No rules when the file is missing, unreadable or not UTF-8. Never fails.
IgnoreRules load_ignore_file(const std::filesystem::path& work_dir);

// `path` is relative to the work dir with "/" separators.
bool is_path_ignored(const IgnoreRules& rules, std::string_view path);

// One line per pattern: "!" when negated, the segments joined with "/", "/" when directory-only.
std::vector<std::string> render_ignore_patterns(const std::vector<IgnorePattern>& patterns);

}  // namespace kavrin::tools
