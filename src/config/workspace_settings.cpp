/*
 * Reads the work dir's settings JSON into WorkspaceSettings, parses --setting KEY=VALUE strings
 * into SettingOverrides, and layers both with the command line and config.toml. Loading falls back
 * to defaults on any bad input, so only the --setting parser reports errors to its caller. The
 * resolvers return the first value that is set, in a fixed order. The merge functions concatenate
 * lists, and the later layers add only entries not yet present.
 */
#include "config/workspace_settings.h"

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"

namespace kavrin::config {
namespace {

using base::Error;
using base::JsonReader;
using base::Result;

// Reads a JSON array whose elements are all strings; the first failing element read ends it with
// that error.
Result<std::vector<std::string>> read_string_list(JsonReader& r) {
  std::vector<std::string> out;
  KV_TRY_VOID(r.begin_array("a sequence"));
  while (KV_TRY(r.next_element())) out.push_back(KV_TRY(r.read_string()));
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Appends each entry of `from` that is absent from `to`, in `from`'s order. Each push is seen by
// the next contains check, so repeats inside `from` are added once only. Every check is a linear
// scan, so the cost grows quadratically with list length.
void append_missing(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& s : from) {
    if (!contains(to, s)) to.push_back(s);
  }
}

}  // namespace

Result<WorkspaceSettings> parse_workspace_settings(std::string_view text) {
  JsonReader r(text);
  WorkspaceSettings s;
  KV_TRY_VOID(r.begin_object("struct WorkspaceSettings"));
  KV_TRY(base::read_record_fields(
      r, {"permission_mode", "disallowed_tools", "append_system_prompt", "statusline", "llm_model"},
      [&](size_t i) -> Result<void> {
        // The index follows the position in the name list above; the default branch takes index 4,
        // llm_model.
        switch (i) {
          case 0:
            s.permission_mode = KV_TRY(r.read_optional_string());
            break;
          case 1:
            s.disallowed_tools = KV_TRY(read_string_list(r));
            break;
          case 2:
            s.append_system_prompt = KV_TRY(read_string_list(r));
            break;
          case 3:
            s.statusline = KV_TRY(r.read_optional_string());
            break;
          default:
            s.llm_model = KV_TRY(r.read_optional_string());
            break;
        }
        return base::ok();
      }));
  // Rejects anything but white space after the object.
  KV_TRY_VOID(r.finish());
  return s;
}

WorkspaceSettings load_workspace_settings(const WorkspaceFiles& files) {
  const std::optional<std::string>& text = files.settings;
  // A missing file, or bytes that are not valid UTF-8, give the defaults without a warning; only a
  // parse failure is logged.
  if (!text || !base::is_valid_utf8(*text)) return {};
  auto parsed = parse_workspace_settings(*text);
  if (parsed.ok()) return std::move(parsed).value();
  KLOG_WARN("kavrin::workspace_settings", "bad .kavrin/settings.json; using defaults",
            {"path", base::path_text(workspace_file_path(files.work_dir, WorkspaceFile::Settings))},
            {"error", parsed.error().message()});
  return {};
}

Result<SettingOverrides> parse_setting_overrides(const std::vector<std::string>& values) {
  SettingOverrides o;
  for (const std::string& raw : values) {
    // The split is at the first '=', so the value may contain more: "model=a=b" gives key "model"
    // and value "a=b". Key and value are then trimmed.
    size_t eq = raw.find('=');
    if (eq == std::string::npos) {
      return Error("--setting 需要 KEY=VALUE 格式，得到 `" + raw + "`");
    }
    std::string key(base::trim(std::string_view(raw).substr(0, eq)));
    std::string value(base::trim(std::string_view(raw).substr(eq + 1)));
    // For the scalar keys, a later --setting with the same key replaces the earlier value.
    if (key == "model") {
      o.model = std::move(value);
    } else if (key == "statusline") {
      o.statusline = std::move(value);
    } else if (key == "permission_mode") {
      o.permission_mode = std::move(value);
    } else if (key == "disallowed_tools") {
      // Splits on commas and trims each piece; once no comma is left, substr with npos takes the
      // rest. "a, b,,a" gives a and b: empty pieces and repeats are dropped, also across several
      // --setting values.
      size_t start = 0;
      while (true) {
        size_t comma = value.find(',', start);
        std::string piece(base::trim(std::string_view(value).substr(start, comma - start)));
        if (!piece.empty() && !contains(o.disallowed_tools, piece)) {
          o.disallowed_tools.push_back(std::move(piece));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (key == "append_system_prompt") {
      // The whole value is one entry; an identical entry given twice is kept once.
      if (!contains(o.append_system_prompt, value)) o.append_system_prompt.push_back(value);
    } else {
      return Error("不支持的 --setting 键 `" + key +
                   "`（支持 permission_mode / disallowed_tools / append_system_prompt / "
                   "statusline / model）");
    }
  }
  return o;
}

std::string resolve_model_name(const std::optional<std::string>& cli_model,
                               const WorkspaceSettings& workspace,
                               std::string_view configured_model) {
  // Only presence is checked, so an empty CLI model still wins.
  if (cli_model) return *cli_model;
  if (workspace.llm_model) return *workspace.llm_model;
  return std::string(configured_model);
}

std::optional<std::string> resolve_permission_mode(const std::optional<std::string>& cli_mode,
                                                   bool skip_permissions_confirmed,
                                                   const SettingOverrides& overrides,
                                                   const WorkspaceSettings& workspace,
                                                   const KavrinConfig& config) {
  // The confirmed skip outranks every layer, even an explicit mode option.
  if (skip_permissions_confirmed) return std::string("bypass");
  if (cli_mode) return cli_mode;
  if (overrides.permission_mode) return overrides.permission_mode;
  if (workspace.permission_mode) return workspace.permission_mode;
  return config.permission_mode;
}

std::vector<std::string> merge_disallowed_tools(const KavrinConfig& config,
                                                const WorkspaceSettings& workspace,
                                                const SettingOverrides& overrides) {
  // config.toml's list is copied as it is, its own duplicates included.
  std::vector<std::string> out = config.disallowed_tools;
  append_missing(out, workspace.disallowed_tools);
  append_missing(out, overrides.disallowed_tools);
  return out;
}

std::vector<std::string> merge_user_added_instructions(
    const std::vector<std::string>& append_system_prompt, const SettingOverrides& overrides,
    const WorkspaceSettings& workspace, const std::string& included_files_section) {
  std::vector<std::string> out = append_system_prompt;
  // Overrides come before workspace entries here, the reverse of the order in
  // merge_disallowed_tools.
  append_missing(out, overrides.append_system_prompt);
  append_missing(out, workspace.append_system_prompt);
  if (!included_files_section.empty()) out.push_back(included_files_section);
  return out;
}

}  // namespace kavrin::config
