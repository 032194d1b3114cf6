/*
 * Keeps one process-wide PermissionSettings behind a mutex and converts mode names to and from
 * text. Readers take whole copies and writers replace the whole value, so a reader never sees the
 * mode from one write with the lists from another. build_permission_settings validates and stores
 * the start-up value, and ScopedPermissionSettings swaps in a temporary value and restores the
 * earlier one on destruction.
 */
#include "gate/permission_settings.h"

#include <algorithm>
#include <mutex>

#include "base/utf8.h"

namespace kavrin::gate {

namespace {

struct SettingsSlot {
  std::mutex mu;
  PermissionSettings value;
};

SettingsSlot& slot() {
  // A function-local static is built on first use, so the slot does not depend on the
  // initialization order of other translation units.
  static SettingsSlot s;
  return s;
}

}  // namespace

std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  std::string t = base::ascii_lower(base::trim(text));
  if (t == "default") return PermissionMode::Default;
  if (t == "accept_edits" || t == "accept-edits" || t == "acceptedits")
    return PermissionMode::AcceptEdits;
  if (t == "plan") return PermissionMode::Plan;
  if (t == "bypass" || t == "bypass-permissions" || t == "dangerously-skip-permissions")
    return PermissionMode::Bypass;
  return std::nullopt;
}

std::string_view permission_mode_name(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::Default:
      return "default";
    case PermissionMode::AcceptEdits:
      return "accept_edits";
    case PermissionMode::Plan:
      return "plan";
    case PermissionMode::Bypass:
      return "bypass";
  }
  // Reached only for a value outside the four enumerators, which gets the default name.
  return "default";
}

PermissionSettings permission_settings_snapshot() {
  auto& s = slot();
  std::lock_guard lk(s.mu);
  return s.value;
}

void set_permission_settings(PermissionSettings settings) {
  auto& s = slot();
  std::lock_guard lk(s.mu);
  s.value = std::move(settings);
}

base::Result<PermissionSettings> build_permission_settings(
    const std::optional<std::string>& explicit_mode,
    const std::optional<std::string>& fallback_mode,
    const std::vector<std::string>& base_disallowed,
    const std::vector<std::string>& extra_disallowed, const std::vector<std::string>& allowed) {
  // A present explicit mode wins even when it is empty. An empty text then fails parsing and
  // returns the error rather than falling back.
  const std::optional<std::string>& text = explicit_mode ? explicit_mode : fallback_mode;
  PermissionSettings out;
  if (text) {
    auto mode = parse_permission_mode(*text);
    if (!mode)
      return base::Error("无效权限模式 `" + *text +
                         "`（可选：default / accept_edits / plan / bypass）");
    out.mode = *mode;
  }
  out.disallowed_tools = base_disallowed;
  // Appends each extra name not already present, keeping the base order. A name repeated within
  // extra_disallowed is added once, but duplicates already in base_disallowed remain.
  for (const auto& name : extra_disallowed)
    if (std::find(out.disallowed_tools.begin(), out.disallowed_tools.end(), name) ==
        out.disallowed_tools.end())
      out.disallowed_tools.push_back(name);
  out.allowed_tools = allowed;
  set_permission_settings(out);
  return out;
}

ScopedPermissionSettings::ScopedPermissionSettings(PermissionSettings temporary)
    : saved_(permission_settings_snapshot()) {
  set_permission_settings(std::move(temporary));
}

ScopedPermissionSettings::~ScopedPermissionSettings() {
  set_permission_settings(saved_);
}

}  // namespace kavrin::gate
