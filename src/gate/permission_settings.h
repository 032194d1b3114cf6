// Permission modes and the process-wide permission settings: the mode with the disallowed
// list and the whitelist, read by every tool-call decision and replaced as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrin::gate {

enum class PermissionMode { Default, AcceptEdits, Plan, Bypass };

// Trimmed and ASCII lower-cased: "default"; "accept_edits", "accept-edits", "acceptedits";
// "plan"; "bypass", "bypass-permissions", "dangerously-skip-permissions". Else nullopt.
std::optional<PermissionMode> parse_permission_mode(std::string_view text);
// The canonical name: "default", "accept_edits", "plan", "bypass".
std::string_view permission_mode_name(PermissionMode mode);

struct PermissionSettings {
  std::vector<std::string> disallowed_tools;  // insertion order, duplicates possible
  std::vector<std::string> allowed_tools;     // empty: no whitelist
  PermissionMode mode = PermissionMode::Default;
  bool operator==(const PermissionSettings&) const = default;
};

// A copy of the current settings, taken under their lock.
PermissionSettings permission_settings_snapshot();
// Replaces mode and both lists together.
void set_permission_settings(PermissionSettings settings);

// The start-up builder. The mode text is `explicit_mode` when present (an empty text counts),
// else `fallback_mode`; none gives default. On success the value is stored; an invalid mode
// text leaves the current settings as they were.
base::Result<PermissionSettings> build_permission_settings(
    const std::optional<std::string>& explicit_mode,
    const std::optional<std::string>& fallback_mode,
    const std::vector<std::string>& base_disallowed,
    const std::vector<std::string>& extra_disallowed, const std::vector<std::string>& allowed);

// Puts the settings seen at construction back when it ends, whatever way the scope is left
// (plan execution switches to accept_edits for its steps).
class ScopedPermissionSettings {
 public:
  explicit ScopedPermissionSettings(PermissionSettings temporary);
  ~ScopedPermissionSettings();
  ScopedPermissionSettings(const ScopedPermissionSettings&) = delete;
  ScopedPermissionSettings& operator=(const ScopedPermissionSettings&) = delete;

 private:
  PermissionSettings saved_;
};

}  // namespace kavrin::gate
