// What each tool's arguments mean for the tool-call gate: the confirmation question, whether a
// saved allow rule or the work dir spares the question, and reads outside the work dir.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/tool.h"

namespace kavrin::gate {

// A saved permission: this tool may touch this path ("path") or run this command ("command").
struct AllowRule {
  std::string tool;
  std::string scope = "path";
  std::string value;
  bool operator==(const AllowRule&) const = default;
};

// Whether a command rule covers a command (both trimmed by the caller): compared after
// Unicode lower-casing, equal or a prefix continued by a space, "/" or "\", and the rest after
// the prefix holds no shell control character (";", "&", "|", "`", "$(", "<", ">", CR, LF), so
// a rule never covers a compound command.
bool command_rule_covers(std::string_view rule_value, std::string_view command);

// Whether a path rule covers a path: both normalised lexically (".", "..", repeated "/"),
// absolute paths inside `work_dir` taken by their work-dir-relative form, then compared
// component by component, case-sensitively, "/" the only separator.
bool path_rule_covers(std::string_view rule_value, std::string_view path,
                      std::optional<std::string_view> work_dir);

// The Windows form of the value match, kept as a pure text function: Unicode lower-casing,
// equal or a prefix continued by a space, "/" or "\".
bool windows_rule_covers(std::string_view rule_value, std::string_view value);

// Lexical normal form of a "/" path: no ".", no empty components, ".." folded where it can be
// ("a/../b" is "b"; a leading ".." stays; "/.." is "/"); "." for an empty relative path.
std::string normalize_rule_path(std::string_view path);

// The first rule whose tool and scope equal the given ones byte for byte and whose value
// covers the value: commands by `command_rule_covers`, paths by `path_rule_covers`, any other
// scope by `windows_rule_covers`.
bool find_allow_rule(const std::vector<AllowRule>& rules, std::string_view tool,
                     std::string_view scope, std::string_view value,
                     std::optional<std::string_view> work_dir = std::nullopt);

// A copy of a call's arguments without the internal member "__kavrin_scoped" (objects only).
base::Json strip_scoped_marker(const base::Json& arguments);

inline constexpr const char* kScopedMarker = "__kavrin_scoped";

// The confirmation question of a call ("Run command: {}\nAllow?", ...), or the empty text for
// a tool that has none. A text argument that is absent or no string shows as "?".
std::string approval_prompt_text(const tools::Tool& tool, const base::Json& arguments);

// For list_directory, read_file and search_code: the trimmed "path" when it is a non-empty
// string; otherwise nullopt.
std::optional<std::string> tool_path_argument(const tools::Tool& tool, const base::Json& arguments);

// A copy_path call that would replace at least one existing file.
bool copy_replaces_files(const tools::Tool& tool, const base::Json& arguments);

// A path tool with attached dirs, and the path lies in one of them (a relative path taken from
// the work dir, where the tools resolve it).
bool in_attached_dirs(const tools::Tool& tool, std::string_view path);

// For a read tool whose path lies outside the work dir and every attached dir: the resolved
// absolute path, shown in the gate's question "Read outside workspace: {}\nAllow?". nullopt
// for other tools, a missing path, an absent or blank work dir, or a path that fails to resolve.
std::optional<std::string> outside_workspace_read_path(const tools::Tool& tool,
                                                       const base::Json& arguments,
                                                       std::optional<std::string_view> work_dir);

// True when the call must still be confirmed once the allow rules (absent: none) and the work
// dir are taken into account; false when it may run without a question. Never fails.
bool allow_rule_matches(const tools::Tool& tool, const base::Json& arguments,
                        std::optional<std::string_view> work_dir,
                        const std::vector<AllowRule>* rules);

}  // namespace kavrin::gate
