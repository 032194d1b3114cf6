// The duplicate-call guard of one loop run: a model that does not see the effect it expects
// tends to repeat the same tool call, so identical calls within a short window are answered
// with a hint instead of being run again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kavrin::agent {

struct RecentCall {
  std::string key;
  std::chrono::steady_clock::time_point at;
};

struct DuplicateCallGuard {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Allowed calls of the recent past, oldest first; at most kWindow entries.
  std::deque<RecentCall> recent;
  // Calls blocked since the last allowed one (saturating).
  uint64_t consecutive_blocked = 0;
  // Read once per check; tests put a manual clock here.
  Clock clock = [] { return std::chrono::steady_clock::now(); };

  static constexpr size_t kWindow = 8;
  static constexpr std::chrono::seconds kMaxAge{15};
};

// The tool name, a NUL, and the arguments normalised: trimmed; an object rewritten with its
// members sorted, any other JSON value compact; unreadable text kept as trimmed.
std::string duplicate_call_key(std::string_view tool_name, std::string_view arguments);

// Whether the call only looks at the desktop or the browser's page (a window list, a
// screenshot, a page read, a script's answer), or answers a dialog the page shows (cdp_type
// without a selector): what it meets changes without the model's doing, so a repeat is never
// a duplicate.
bool is_desktop_observation(std::string_view tool_name, std::string_view arguments);

// True when the call is blocked: the newest allowed call had the same key, or the key occurs
// twice among the allowed calls still in the window; never for an observation of the desktop.
// Always updates the guard.
bool check_duplicate_call(DuplicateCallGuard& guard, std::string_view tool_name,
                          std::string_view arguments);

// {"output": "[Agent hint] Duplicate identical `NAME` call ...", "success": false}
base::Json duplicate_call_hint(std::string_view tool_name);

}  // namespace kavrin::agent
