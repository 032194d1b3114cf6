#include "desktop/entry_points.h"

#include <chrono>
#include <limits>

#include "base/utf8.h"
#include "desktop/input.h"
#include "desktop/launch.h"
#include "desktop/screen.h"
#include "desktop/windows.h"

namespace kavrin::desktop {

namespace {

using Clock = std::chrono::steady_clock;

base::Error missing(const char* what) {
  return base::Error(std::string("Missing '") + what + "' argument");
}

// Opens the session; `outcome` holds the failure when there is none.
base::Result<std::unique_ptr<DesktopSession>> session_of(DesktopAccess& access) {
  return access.open_session();
}

// Runs `op` on a fresh session, or reports that there is none.
template <class Op>
base::Result<Outcome> with_session(DesktopAccess& access, Op&& op) {
  auto session = session_of(access);
  if (!session.ok()) return std::move(session).error();
  if (!*session) return failure(kNoDisplayText);
  return op(**session);
}

}  // namespace

base::Result<Outcome> screenshot_entry(DesktopAccess& access, const base::Json& args,
                                       const std::filesystem::path& work_dir) {
  const base::Json* flag = base::arg_member(args, "ocr");
  bool ocr = flag && flag->is_boolean() && flag->get<bool>();
  return with_session(
      access, [&](DesktopSession& s) { return screenshot_with_ocr(s, access, work_dir, ocr); });
}

base::Result<Outcome> click_entry(DesktopAccess& access, const base::Json& args) {
  auto x = base::int_arg(args, "x");
  if (!x) return missing("x");
  auto y = base::int_arg(args, "y");
  if (!y) return missing("y");
  const std::string* b = base::string_arg(args, "button");
  std::string button = b ? *b : "left";
  return with_session(access, [&](DesktopSession& s) { return click_at(s, *x, *y, button); });
}

base::Result<Outcome> type_entry(DesktopAccess& access, const base::Json& args) {
  const std::string* text = base::string_arg(args, "text");
  if (!text) return missing("text");
  auto start = Clock::now();
  if (base::char_count(*text) > kMaxTypedChars)
    return with_duration(failure("Text too long (max 500 characters for safety)"), start);
  return with_session(access, [&](DesktopSession& s) -> base::Result<Outcome> {
    auto r = type_text(s, *text);
    if (!r.ok()) return r;
    return with_duration(std::move(*r), start);
  });
}

base::Result<Outcome> key_entry(DesktopAccess& access, const base::Json& args) {
  const base::Json* keys = base::arg_member(args, "keys");
  if (!keys || !keys->is_array()) return base::Error("Missing 'keys' array");
  std::vector<std::string> names;
  for (const auto& k : *keys)
    if (k.is_string()) names.push_back(base::to_lower(k.get_ref<const std::string&>()));
  if (names.empty()) return failure("No keys provided");
  auto start = Clock::now();
  return with_session(access, [&](DesktopSession& s) -> base::Result<Outcome> {
    auto r = send_hotkey(s, names);
    if (!r.ok()) return r;
    return with_duration(std::move(*r), start);
  });
}

base::Result<Outcome> scroll_entry(DesktopAccess& access, const base::Json& args) {
  auto amount = base::int_arg(args, "amount");
  if (!amount) return missing("amount");
  if (*amount == 0) return success("No scroll needed (amount=0)");
  auto start = Clock::now();
  return with_session(access, [&](DesktopSession& s) -> base::Result<Outcome> {
    auto sent = scroll_wheel(s, *amount);
    if (!sent.ok()) return std::move(sent).error();
    int64_t n = *sent;
    return with_duration(success(std::string("Scrolled ") + (*amount > 0 ? "down" : "up") + " by " +
                                 std::to_string(n < 0 ? -n : n) + " notch(es)"),
                         start);
  });
}

base::Result<Outcome> hover_entry(DesktopAccess& access, const base::Json& args) {
  auto x = base::int_arg(args, "x");
  if (!x) return missing("x");
  auto y = base::int_arg(args, "y");
  if (!y) return missing("y");
  auto start = Clock::now();
  return with_session(access, [&](DesktopSession& s) -> base::Result<Outcome> {
    if (auto refused = off_screen_refusal(s, *x, *y, "the pointer was not moved"))
      return with_duration(std::move(*refused), start);
    auto moved = hover_cursor(s, *x, *y);
    if (!moved.ok()) return std::move(moved).error();
    return with_duration(success("Mouse moved to (" + std::to_string(*x) + ", " +
                                 std::to_string(*y) + ") — no click, hover only"),
                         start);
  });
}

base::Result<Outcome> window_list_entry(DesktopAccess& access, const base::Json&) {
  auto start = Clock::now();
  return with_session(access, [&](DesktopSession& s) -> base::Result<Outcome> {
    return with_duration(list_windows_text(s), start);
  });
}

base::Result<Outcome> window_action_entry(DesktopAccess& access, const base::Json& args) {
  const std::string* title = base::string_arg(args, "title");
  if (!title) return missing("title");
  const std::string* action = base::string_arg(args, "action");
  if (!action) return missing("action");
  auto start = Clock::now();
  return with_session(access, [&](DesktopSession& s) -> base::Result<Outcome> {
    return with_duration(window_action_by_title(s, *title, *action), start);
  });
}

base::Result<Outcome> app_launch_entry(DesktopAccess& access, const base::Json& args) {
  const std::string* app = base::string_arg(args, "app");
  std::string name = app ? *app : std::string();
  std::vector<std::string> list;
  if (const base::Json* a = base::arg_member(args, "args"); a && a->is_array()) {
    for (const auto& e : *a)
      if (e.is_string()) list.push_back(e.get<std::string>());
  }
  return with_session(access, [&](DesktopSession& s) -> base::Result<Outcome> {
    return launch_app(name, list, [&s] { return s.windows(); });
  });
}

std::optional<WindowEntry> window_in_front(DesktopAccess& access) {
  auto session = access.open_session();
  if (!session.ok() || !*session) return std::nullopt;
  return front_window(**session);
}

}  // namespace kavrin::desktop
