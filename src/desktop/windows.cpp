#include "desktop/windows.h"

#include <algorithm>
#include <optional>

#include "base/terminal_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/process_probe.h"

namespace kavrin::desktop {

namespace {

bool listed(const std::vector<WindowEntry>& windows, uint64_t id) {
  return std::any_of(windows.begin(), windows.end(),
                     [&](const WindowEntry& w) { return w.id == id; });
}

Outcome close_windows(DesktopSession& session, const std::string& query,
                      std::vector<MatchedWindow> matched) {
  for (const auto& w : matched) session.request_close(w.id);
  std::vector<MatchedWindow> survivors = matched;
  size_t closed = 0;
  for (int pass = 0; pass < 8; ++pass) {
    pause_ms(250);
    std::vector<WindowEntry> now = session.windows();
    survivors.clear();
    closed = 0;
    for (const auto& w : matched) {
      if (listed(now, w.id)) {
        survivors.push_back(w);
      } else {
        ++closed;
      }
    }
    if (survivors.empty()) {
      return success("Closed " + std::to_string(closed) + " window(s) matching '" + query + "'");
    }
    if (pass >= 1 && !find_modal_dialog(session, survivors).empty()) break;
  }
  // Only the windows the close was sent to, under the titles they show now.
  std::vector<MatchedWindow> again;
  for (auto& w : find_windows_by_title(session, query)) {
    bool sent = std::any_of(matched.begin(), matched.end(),
                            [&](const MatchedWindow& m) { return m.id == w.id; });
    if (sent) again.push_back(std::move(w));
  }
  if (!again.empty()) survivors = std::move(again);
  std::vector<std::string> titles;
  for (const auto& w : survivors) titles.push_back(w.title);
  std::string text = "Closed " + std::to_string(closed) + " window(s); " +
                     std::to_string(survivors.size()) +
                     " still open (可能被模态对话框拦截): " + base::join(titles, " | ");
  auto dialogs = find_modal_dialog(session, survivors);
  if (!dialogs.empty()) {
    text += " — 检测到模态对话框: " + base::join(dialogs, " | ") +
            ". 请先处置对话框（截图确认按钮，用 desktop_click/desktop_key 选「不保存」或按 "
            "Esc），再重试 close。";
  }
  return failure(std::move(text));
}

// The one window an action may act on: the only match, or the only one whose whole title is
// the query; nullopt when the query names several.
std::optional<MatchedWindow> single_target(const std::vector<MatchedWindow>& matched,
                                           const std::string& query) {
  if (matched.size() == 1) return matched.front();
  std::string wanted = base::to_lower(query);
  std::optional<MatchedWindow> exact;
  for (const auto& w : matched) {
    if (base::to_lower(w.title) != wanted) continue;
    if (exact) return std::nullopt;
    exact = w;
  }
  return exact;
}

// "closed", "focused": what the action did, as its refusal says it was not done.
std::string done_word(const std::string& action) {
  return action.ends_with('e') ? action + "d" : action + "ed";
}

Outcome ambiguous_target(const std::vector<MatchedWindow>& matched, const std::string& query,
                         const std::string& action) {
  std::string text =
      "Refused: " + std::to_string(matched.size()) + " windows have titles containing '" + query +
      "'; " + action + " acts on one window only, and nothing was " + done_word(action) +
      ". Give more of the title of the one to " + action + " (its whole title names it):";
  size_t shown = std::min(matched.size(), kListedMatches);
  for (size_t i = 0; i < shown; ++i)
    text += "\n  [" + matched[i].class_name + "] \"" + matched[i].title + "\"";
  if (shown < matched.size())
    text += "\n  … and " + std::to_string(matched.size() - shown) + " more";
  return failure(std::move(text));
}

// How long a focus waits for the window manager to bring the window to the front.
constexpr int kFocusWaitMs = 2000;
constexpr int kFocusPollMs = 50;

bool is_active(DesktopSession& session, uint64_t id) {
  auto active = session.active_window();
  return active && *active == id;
}

// Lower-cased, without a trailing ".exe".
std::string program_key(std::string_view program) {
  std::string key = base::to_lower(program);
  if (key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

// The text without the bidirectional controls and marks (U+200E, U+200F, U+061C).
std::string without_bidi_marks(std::string_view text) {
  std::string controls_gone = base::strip_bidi_controls(text);
  std::string out;
  out.reserve(controls_gone.size());
  for (size_t i = 0; i < controls_gone.size();) {
    size_t start = i;
    char32_t cp = base::next_code_point(controls_gone, i);
    if (cp != 0x200E && cp != 0x200F && cp != 0x061C) out.append(controls_gone, start, i - start);
  }
  return out;
}

}  // namespace

bool window_title_names_page(std::string_view window_title, std::string_view page_title) {
  return without_bidi_marks(window_title).starts_with(without_bidi_marks(page_title) + " - ");
}

bool is_browser_window(std::string_view class_name, std::string_view program) {
  static constexpr std::string_view kPrograms[] = {
      "chrome",    "chromium",       "chromium-browser", "google-chrome", "google-chrome-stable",
      "msedge",    "microsoft-edge", "firefox",          "firefox-esr",   "firefox-bin",
      "brave",     "brave-browser",  "vivaldi",          "vivaldi-bin",   "opera",
      "librewolf", "iexplore"};
  // The class part of X11 class hints; Windows' classes name toolkits, not browsers.
  static constexpr std::string_view kClasses[] = {
      "chromium",    "chromium-browser", "google-chrome",  "microsoft-edge", "firefox",
      "firefox-esr", "brave-browser",    "vivaldi-stable", "opera",          "librewolf"};
  auto listed_in = [](const auto& list, const std::string& key) {
    return std::find(std::begin(list), std::end(list), key) != std::end(list);
  };
  if (!program.empty()) return listed_in(kPrograms, program_key(program));
  return listed_in(kClasses, base::to_lower(class_name));
}

int64_t window_process(const WindowEntry& window) {
  if (window.owner_pid) return *window.owner_pid;
  return window.local ? window.pid : 0;
}

std::optional<WindowEntry> front_window(DesktopSession& session) {
  auto active = session.active_window();
  if (!active) return std::nullopt;
  std::optional<WindowEntry> front;
  for (auto& w : session.windows()) {
    if (w.id != *active) continue;
    front = std::move(w);
    break;
  }
  // The focus on the root or on a window of the window manager's own: no client is in front.
  if (!front) return std::nullopt;
  front->title = base::strip_terminal_controls_one_line(front->title);
  front->class_name = base::strip_terminal_controls_one_line(front->class_name);
  if (front->title.empty()) front->title = "(untitled)";
  return front;
}

std::string window_name(const WindowEntry& window) {
  std::string cls = window.class_name.empty() ? "no class" : window.class_name;
  return "\"" + std::string(base::take_chars(window.title, 200)) + "\" (" + cls + ")";
}

BrowserInFront browser_in_front(DesktopSession& session, bool tabbed, int64_t run_browser) {
  BrowserInFront out;
  auto front = front_window(session);
  if (!front) {
    out.refusal =
        failure(std::string("No window is in front; nothing was typed") + kBringBrowserAdvice);
    return out;
  }
  const int64_t pid = window_process(*front);
  const bool alive = pid > 0 && platform::process_exists(static_cast<int>(pid));
  // A window outlives the process that made it only as a shell: its class says nothing then.
  std::string program = alive ? platform::process_program(static_cast<int>(pid)) : std::string();
  std::string named = "The window in front is " + window_name(*front);
  if (program.empty()) {
    out.refusal = failure(named +
                          ", whose owner is no running process of this machine (the windowing "
                          "system names none, or it has ended); nothing was typed" +
                          kBringBrowserAdvice);
    return out;
  }
  if (!is_browser_window(front->class_name, program)) {
    out.refusal = failure(named + ", not a browser; nothing was typed" + kBringBrowserAdvice);
    return out;
  }
  if (tabbed) {
    // An app or pop-up window has no address bar: Ctrl+L and what follows reach its page.
    std::string role = session.window_role(front->id);
    if (role != "browser") {
      out.refusal =
          failure(named +
                  (role.empty() ? ", which does not say it is a browser window with tabs and an "
                                  "address bar (it has no window role \"browser\")"
                                : ", a browser's app or pop-up window, which has no address bar") +
                  "; nothing was typed" + kBringBrowserAdvice);
      return out;
    }
  }
  if (run_browser != 0 && pid != run_browser) {
    out.refusal = failure(named +
                          ", not a window of the browser this run started; nothing was "
                          "typed" +
                          kBringBrowserAdvice);
    return out;
  }
  out.window = std::move(front);
  return out;
}

std::vector<WindowEntry> titled_windows(DesktopSession& session) {
  std::vector<WindowEntry> out;
  for (auto& w : session.windows()) {
    if (w.title.empty()) continue;
    w.title = base::strip_terminal_controls_one_line(w.title);
    w.class_name = base::strip_terminal_controls_one_line(w.class_name);
    out.push_back(std::move(w));
  }
  return out;
}

Outcome list_windows_text(DesktopSession& session) {
  std::vector<WindowEntry> windows = titled_windows(session);
  std::stable_sort(windows.begin(), windows.end(),
                   [](const WindowEntry& a, const WindowEntry& b) { return a.title < b.title; });
  std::string text = "Visible windows:\n";
  for (const auto& w : windows) {
    text += "  [" + w.class_name + "] \"" + w.title +
            "\" id=" + std::to_string(static_cast<int64_t>(w.id)) + " pos=(" + std::to_string(w.x) +
            "," + std::to_string(w.y) + ") size=" + std::to_string(w.width) + "×" +
            std::to_string(w.height) + "\n";
  }
  if (windows.empty()) text += "  (no visible windows with titles found)\n";
  return success(std::move(text));
}

std::string foreground_window_title(DesktopSession& session) {
  auto front = front_window(session);
  return front ? front->title : "(no foreground window)";
}

std::vector<MatchedWindow> find_windows_by_title(DesktopSession& session,
                                                 const std::string& query) {
  std::string needle = base::to_lower(query);
  std::vector<MatchedWindow> out;
  for (const auto& w : titled_windows(session)) {
    if (base::to_lower(w.title).find(needle) != std::string::npos)
      out.push_back({w.id, w.title, w.class_name});
  }
  return out;
}

std::vector<std::string> find_modal_dialog(DesktopSession& session,
                                           const std::vector<MatchedWindow>& owners) {
  std::vector<std::string> out;
  for (const auto& w : titled_windows(session)) {
    if (w.owner == 0) continue;
    bool owned = std::any_of(owners.begin(), owners.end(),
                             [&](const MatchedWindow& o) { return o.id == w.owner; });
    if (owned) out.push_back(w.title);
  }
  return out;
}

Outcome window_action_by_title(DesktopSession& session, const std::string& query,
                               const std::string& action) {
  // Every title contains the empty text: such a query would act on every window.
  if (base::is_blank(query))
    return failure(
        "Refused: an empty or blank title matches every window; nothing was done. "
        "Give part of the window's title.");
  std::vector<MatchedWindow> matched = find_windows_by_title(session, query);
  if (matched.empty()) return failure("No visible window with title containing '" + query + "'");
  if (action != "minimize" && action != "maximize" && action != "restore" && action != "focus" &&
      action != "close")
    return failure("Unknown action: " + action);
  auto one = single_target(matched, query);
  if (!one) return ambiguous_target(matched, query, action);
  uint64_t target = one->id;
  if (action == "minimize") {
    session.minimize(target);
    return success("Minimized '" + query + "'");
  }
  if (action == "maximize") {
    session.maximize(target);
    return success("Maximized '" + query + "'");
  }
  if (action == "restore") {
    session.restore(target);
    return success("Restored '" + query + "'");
  }
  if (action == "focus") {
    for (const auto& w : session.windows()) {
      if (w.id == target && w.minimized) session.restore(target);
    }
    session.activate(target);
    // The window manager may refuse or delay it: the next keys go to whatever is in front.
    for (int waited = 0; !is_active(session, target); waited += kFocusPollMs) {
      if (waited >= kFocusWaitMs)
        return failure("Asked to focus '" + one->title + "', but after " +
                       std::to_string(kFocusWaitMs) + " ms the window in front is still \"" +
                       foreground_window_title(session) + "\"");
      pause_ms(kFocusPollMs);
    }
    return success("Focused '" + query + "'");
  }
  return close_windows(session, query, {*one});
}

}  // namespace kavrin::desktop
