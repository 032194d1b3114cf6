/*
 * Decides whether a tool call repeats a recent one closely enough to be refused. Each call becomes
 * a key of the tool name and its normalised arguments; check_duplicate_call drops history entries
 * older than the maximum age, then blocks a repeat of the newest allowed call or a key already
 * seen twice, unless the call only observes the desktop or page. Allowed calls enter the bounded
 * history; blocked ones only raise the consecutive-block count, and duplicate_call_hint gives the
 * answer the model sees instead.
 */
#include "agent/duplicate_call_guard.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"

namespace kavrin::agent {

namespace {

// Example: " {"b":1, "a":2} " and {"a":2,"b":1} give the same text, so spacing and member order
// never make two calls differ.
std::string normalize_arguments(std::string_view arguments) {
  std::string_view stripped = base::trim(arguments);
  if (stripped.empty()) return {};
  base::Result<base::Json> parsed = base::parse_json(stripped);
  if (!parsed.ok()) return std::string(stripped);
  // Objects of the JSON value type keep their members sorted, nested ones too, so the
  // compact text is already the normal form.
  return base::dump_json(parsed.value());
}

}  // namespace

bool is_desktop_observation(std::string_view tool_name, std::string_view arguments) {
  if (tool_name == "desktop_window_list" || tool_name == "desktop_screenshot") return true;
  if (tool_name != "desktop_browser") return false;
  base::Result<base::Json> parsed = base::parse_json(base::trim(arguments));
  if (!parsed.ok() || !parsed.value().is_object()) return false;
  const base::Json& args = parsed.value();
  auto action = args.find("action");
  // A missing or non-string action is not an observation, so its repeats can be blocked.
  if (action == args.end() || !action->is_string()) return false;
  const std::string& name = action->get_ref<const std::string&>();
  // A script's answer is the page's state now (a poll of document.readyState after a click).
  if (name == "read_page" || name == "cdp_read_page" || name == "cdp_evaluate") return true;
  // cdp_type without a selector answers the dialog the page shows; the next dialog, however
  // alike, needs the same answer again.
  return name == "cdp_type" && !args.contains("selector");
}

std::string duplicate_call_key(std::string_view tool_name, std::string_view arguments) {
  std::string key(tool_name);
  // The NUL keeps name and arguments apart, so no different split of the same characters forms the
  // same key.
  key.push_back('\0');
  key += normalize_arguments(arguments);
  return key;
}

bool check_duplicate_call(DuplicateCallGuard& guard, std::string_view tool_name,
                          std::string_view arguments) {
  // Read once, so every age in this check is measured from one instant; ages are clamped at zero
  // for a clock that steps back.
  const auto now = guard.clock();
  auto age = [&](const RecentCall& c) {
    return std::max(now - c.at, std::chrono::steady_clock::duration::zero());
  };
  std::string key = duplicate_call_key(tool_name, arguments);

  // The history is oldest first, so pruning from the front stops at the first entry still young
  // enough.
  while (!guard.recent.empty() && age(guard.recent.front()) > DuplicateCallGuard::kMaxAge) {
    guard.recent.pop_front();
  }
  bool repeats_newest = !guard.recent.empty() && guard.recent.back().key == key &&
                        age(guard.recent.back()) <= DuplicateCallGuard::kMaxAge;
  // Example, all within the age limit: A, A blocks the second A; A, B, A allows the third; A, B,
  // A, B, A blocks the fifth, as two As are already recorded.
  auto seen = std::count_if(guard.recent.begin(), guard.recent.end(),
                            [&](const RecentCall& c) { return c.key == key; });

  if ((seen >= 2 || repeats_newest) && !is_desktop_observation(tool_name, arguments)) {
    // Saturates rather than wrapping to zero, which would read as no block.
    if (guard.consecutive_blocked != std::numeric_limits<uint64_t>::max()) {
      ++guard.consecutive_blocked;
    }
    return true;
  }
  // Blocked calls are never recorded, so they do not count toward later repeats.
  guard.consecutive_blocked = 0;
  guard.recent.push_back(RecentCall{std::move(key), now});
  // An entry can leave the window this way before it reaches the age limit.
  if (guard.recent.size() > DuplicateCallGuard::kWindow) guard.recent.pop_front();
  return false;
}

base::Json duplicate_call_hint(std::string_view tool_name) {
  base::Json hint = base::Json::object();
  hint["output"] = "[Agent hint] Duplicate identical `" + std::string(tool_name) +
                   "` call with the same arguments was blocked. Do not repeat it. Change "
                   "path/args, use a different tool, or write the final answer now.";
  hint["success"] = false;
  return hint;
}

}  // namespace kavrin::agent
