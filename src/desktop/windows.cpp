#include "desktop/windows.h"

#include <algorithm>
#include <optional>

#include "base/terminal_text.h"
#include "base/text.h"
#include "base/utf8.h"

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

// The one window a close may act on: the only match, or the only one whose whole title is the
// query; nullopt when the query names several.
std::optional<MatchedWindow> single_close_target(const std::vector<MatchedWindow>& matched,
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

Outcome ambiguous_close(const std::vector<MatchedWindow>& matched, const std::string& query) {
  std::string text = "Refused: " + std::to_string(matched.size()) +
                     " windows have titles containing '" + query +
                     "'; close acts on one window only, and nothing was closed. Give more of "
                     "the title of the one to close (its whole title names it):";
  size_t shown = std::min(matched.size(), kListedMatches);
  for (size_t i = 0; i < shown; ++i)
    text += "\n  [" + matched[i].class_name + "] \"" + matched[i].title + "\"";
  if (shown < matched.size())
    text += "\n  … and " + std::to_string(matched.size() - shown) + " more";
  return failure(std::move(text));
}

}  // namespace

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
  auto active = session.active_window();
  if (!active) return "(no foreground window)";
  for (const auto& w : session.windows()) {
    if (w.id != *active) continue;
    std::string title = base::strip_terminal_controls_one_line(w.title);
    return title.empty() ? "(untitled)" : title;
  }
  return "(untitled)";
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
  uint64_t target = matched.front().id;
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
    return success("Focused '" + query + "'");
  }
  if (action == "close") {
    auto one = single_close_target(matched, query);
    if (!one) return ambiguous_close(matched, query);
    return close_windows(session, query, {*one});
  }
  return failure("Unknown action: " + action);
}

}  // namespace kavrin::desktop
