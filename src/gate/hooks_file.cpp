/*
 * Reads the two hooks.json files into per-event lists of hook commands and renders them for the
 * /hooks listing. parse_hooks_file accepts either an object keyed by event name or a positional
 * array of up to eleven lists, and read_hook_list and read_hook read each hook in either the
 * object form or the two-element array form. hooks_from_bytes turns a failed parse into a logged
 * warning and nullopt. load_hooks applies it to the global file, then to the workspace file only
 * when a work dir is given and that file lists a hook, and keeps the workspace hooks only if the
 * work dir is trusted.
 */
#include "gate/hooks_file.h"

#include <set>

#include "base/json.h"
#include "base/log.h"
#include "base/path_text.h"
#include "config/config_dir.h"
#include "config/workspace_trust.h"
#include "platform/root_file.h"

namespace kavrin::gate {

namespace fs = std::filesystem;
using base::JsonKind;
using base::JsonReader;
using base::Result;

namespace {

// Indexed by the HookEvent value, so this order must match the enum's: hook_event_name,
// hook_event_from_name and the listing headers all go through this array.
constexpr std::array<std::string_view, kHookEventCount> kEventNames = {
    "PreToolUse",       "PostToolUse",  "Stop",         "SessionStart", "SessionEnd",
    "UserPromptSubmit", "Notification", "SubagentStop", "PreCompact",   "PostToolUseFailure",
    "PermissionRequest"};

Result<HookSpec> read_hook(JsonReader& r) {
  HookSpec spec;
  // The positional form [command, matcher] must have exactly two elements. With one element
  // reading stops with the length-1 error, and a third element is refused only after the matcher
  // has been read.
  if (r.peek() == JsonKind::Array) {
    KV_TRY_VOID(r.begin_array("struct HookSpec with 2 elements"));
    if (!KV_TRY(r.next_element()))
      return r.error("invalid length 0, expected struct HookSpec with 2 elements");
    spec.command = KV_TRY(r.read_string());
    if (!KV_TRY(r.next_element()))
      return r.error("invalid length 1, expected struct HookSpec with 2 elements");
    spec.matcher = KV_TRY(r.read_optional_string());
    if (KV_TRY(r.next_element()))
      return r.error("invalid length 3, expected fewer elements in array");
    return spec;
  }
  KV_TRY_VOID(r.begin_object("struct HookSpec"));
  // The callback gets the index into {"command", "matcher"} of each known key it meets, and `seen`
  // says which appeared. A missing matcher stays nullopt, while a missing command is an error.
  auto seen =
      KV_TRY(base::read_record_fields(r, {"command", "matcher"}, [&](size_t i) -> Result<void> {
        if (i == 0) {
          spec.command = KV_TRY(r.read_string());
        } else {
          spec.matcher = KV_TRY(r.read_optional_string());
        }
        return base::ok();
      }));
  if (!seen[0]) return r.missing_field("command");
  return spec;
}

Result<std::vector<HookSpec>> read_hook_list(JsonReader& r) {
  std::vector<HookSpec> list;
  KV_TRY_VOID(r.begin_array("a sequence"));
  while (KV_TRY(r.next_element())) list.push_back(KV_TRY(read_hook(r)));
  return list;
}

}  // namespace

std::string_view hook_event_name(HookEvent event) {
  // There is no range check, so `event` must be one of the eleven enumerators.
  return kEventNames[static_cast<size_t>(event)];
}

std::optional<HookEvent> hook_event_from_name(std::string_view name) {
  for (size_t i = 0; i < kHookEventCount; ++i)
    if (kEventNames[i] == name) return static_cast<HookEvent>(i);
  return std::nullopt;
}

bool hook_event_uses_matcher(HookEvent event) {
  return event == HookEvent::PreToolUse || event == HookEvent::PostToolUse ||
         event == HookEvent::PostToolUseFailure || event == HookEvent::PermissionRequest;
}

bool HooksFile::empty() const {
  // A file whose event keys all hold empty lists counts as empty, which lets load_hooks skip the
  // trust check for it.
  for (const auto& list : events)
    if (!list.empty()) return false;
  return true;
}

bool LoadedHooks::has(HookEvent event) const {
  return !global.of(event).empty() || !workspace.of(event).empty();
}

Result<HooksFile> parse_hooks_file(std::string_view text) {
  JsonReader r(text);
  HooksFile file;
  // In the array form list i goes to event i, so fewer than eleven lists leave the later events
  // empty. A twelfth list is refused before it is read.
  if (r.peek() == JsonKind::Array) {
    KV_TRY_VOID(r.begin_array("struct HooksFile with 11 elements"));
    size_t i = 0;
    while (KV_TRY(r.next_element())) {
      if (i == kHookEventCount)
        return r.error("invalid length 12, expected struct HooksFile with 11 elements");
      file.events[i++] = KV_TRY(read_hook_list(r));
    }
  } else {
    KV_TRY_VOID(r.begin_object("struct HooksFile"));
    // Tracks which event keys have already been read, so a repeated event key is a duplicate-field
    // error. Unknown keys are skipped without being recorded, so they may repeat.
    std::set<size_t> seen;
    while (true) {
      auto key = KV_TRY(r.next_key());
      if (!key) break;
      auto event = hook_event_from_name(*key);
      if (!event) {
        KV_TRY_VOID(r.skip_value());
        continue;
      }
      size_t idx = static_cast<size_t>(*event);
      if (!seen.insert(idx).second) return r.duplicate_field(*key);
      file.events[idx] = KV_TRY(read_hook_list(r));
    }
  }
  // Rejects anything after the top-level value, such as trailing text.
  KV_TRY_VOID(r.finish());
  return file;
}

std::optional<HooksFile> hooks_from_bytes(const std::optional<std::string>& bytes,
                                          const fs::path& path) {
  // A missing or skipped file logs nothing, unlike an invalid one.
  if (!bytes) return std::nullopt;
  auto parsed = parse_hooks_file(*bytes);
  if (!parsed.ok()) {
    KLOG_WARN("kavrin::hooks", "invalid hooks file, ignored", {"path", base::path_text(path)},
              {"error", parsed.error().message()});
    return std::nullopt;
  }
  KLOG_INFO("kavrin::hooks", "loaded hooks file", {"path", base::path_text(path)});
  return std::move(parsed).value();
}

fs::path global_hooks_path() {
  return config::config_dir() / "hooks.json";
}

fs::path workspace_hooks_path(const fs::path& work_dir) {
  return config::workspace_file_path(work_dir, config::WorkspaceFile::Hooks);
}

LoadedHooks load_hooks(std::optional<fs::path> work_dir, const config::WorkspaceFileReader& read) {
  LoadedHooks hooks;
  const fs::path global = global_hooks_path();
  if (auto g = hooks_from_bytes(
          platform::read_root_file(global, {.max_bytes = platform::kSettingsFileMaxBytes}), global))
    hooks.global = std::move(*g);
  // An empty path counts as no work dir, so only the global hooks are returned.
  if (!work_dir || work_dir->empty()) return hooks;
  // A work dir's own hooks run commands: only where the work dir is trusted for its files as
  // they are now (a change after the decision asks again at the next start), and the digest is
  // taken of the bytes parsed here, never of a second read that could meet another file.
  config::WorkspaceFiles files{.work_dir = *work_dir};
  files.hooks = config::read_workspace_file(*work_dir, config::WorkspaceFile::Hooks, read);
  auto w = hooks_from_bytes(files.hooks, workspace_hooks_path(*work_dir));
  // A workspace file that is missing, invalid or lists no hook returns here, before settings.json
  // is read and trust is checked, leaving the workspace half empty.
  if (!w || w->empty()) return hooks;
  files.settings = config::read_workspace_file(*work_dir, config::WorkspaceFile::Settings, read);
  if (config::workspace_trusted(files)) hooks.workspace = std::move(*w);
  return hooks;
}

std::string format_hooks_listing(const HooksFile& global, const HooksFile* workspace) {
  std::string out;
  for (size_t i = 0; i < kHookEventCount; ++i) {
    const auto& g = global.events[i];
    const auto* w = workspace ? &workspace->events[i] : nullptr;
    // Events with no hook in either file are left out; within an event, global hooks print before
    // workspace hooks under one header.
    if (g.empty() && (!w || w->empty())) continue;
    out += "  ";
    out += kEventNames[i];
    out += "：\n";
    for (const auto& h : g) out += "    [全局] " + h.command + "\n";
    if (w)
      for (const auto& h : *w) out += "    [工作区] " + h.command + "\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Trailing newlines are already stripped, so an empty string here means no event had hooks, and
  // the placeholder line is returned instead.
  if (out.empty()) return "  （未配置任何 hooks）";
  return out;
}

}  // namespace kavrin::gate
