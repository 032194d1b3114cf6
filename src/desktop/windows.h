// Top-level windows as the window manager lists them: the list text, the active window's title,
// search by title, owned (transient) dialogs and the actions on windows found by title. Windows
// are found afresh on every call; no id is kept from one call to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop_api.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

// A listed window with a title (control characters removed).
struct MatchedWindow {
  uint64_t id = 0;
  std::string title;
  std::string class_name;
};

// Titled windows in list order; titles and class names cleaned of control characters.
std::vector<WindowEntry> titled_windows(DesktopSession& session);

// "Visible windows:\n" and one line per window, sorted by title bytes (stable).
Outcome list_windows_text(DesktopSession& session);
// The active window's title, "(no foreground window)" or "(untitled)"; never fails.
std::string foreground_window_title(DesktopSession& session);
// Whether a window of this class, shown by this program (its file name; empty when unknown),
// is a web browser's. The program decides when it is known: a class names a toolkit as often
// as an application (Windows' Chromium class is every Electron program's too).
bool is_browser_window(std::string_view class_name, std::string_view program);

// The process on this machine that the window belongs to; 0 when unknown. The windowing
// system's own word when it gives one (a client can write any pid on its window); else the pid
// the window names, when its client runs on this machine.
int64_t window_process(const WindowEntry& window);

// The window in front, when it is a browser's: `tabbed` asks for a window with tabs and an
// address bar (window_role "browser"), not a browser's app or pop-up window. A window is a
// browser's only when the process the windowing system names as its owner (window_process) is
// alive and runs a browser's program: neither its class nor a dead process decides.
// `run_browser` (when not 0) is the browser the run started: then only its windows are taken,
// as keys meant for the run's browser would act on another one (Ctrl+W closes a user's tab).
struct BrowserInFront {
  std::optional<WindowEntry> window;  // title and class cleaned, "(untitled)" when it has none
  std::optional<Outcome> refusal;     // set when `window` is not: names what is in front
};
BrowserInFront browser_in_front(DesktopSession& session, bool tabbed, int64_t run_browser = 0);
// The window in front as listed (title and class cleaned, "(untitled)" for no title); nullopt
// when nothing listed holds the focus (the root, the window manager's own windows).
std::optional<WindowEntry> front_window(DesktopSession& session);
// Whether a browser window's title ("Title - Browser") names the page titled `page_title`.
// The bidirectional controls and marks are left out of both: a browser wraps a right-to-left
// title in them, and the page's own title may hold some.
bool window_title_names_page(std::string_view window_title, std::string_view page_title);
// "\"Title\" (Class)" of a window, the title cut at 200 characters.
std::string window_name(const WindowEntry& window);
// The advice after a refusal of a key action.
inline constexpr const char* kBringBrowserAdvice =
    ". Bring the browser to the front first (desktop_window_action with action \"focus\"), or "
    "use the DevTools actions, which need no window in front: cdp_navigate to load an address, "
    "cdp_click and cdp_type to click and type, cdp_read_page to read the page.";

// Windows whose lower-cased title contains the lower-cased query, in list order.
std::vector<MatchedWindow> find_windows_by_title(DesktopSession& session, const std::string& query);
// Titles of the titled windows owned by (transient for) one of `owners`.
std::vector<std::string> find_modal_dialog(DesktopSession& session,
                                           const std::vector<MatchedWindow>& owners);
// minimize, maximize, restore, focus or close; an empty or blank query is refused. Each acts on
// one window only (a close can lose a user's work, and the others decide where the next keys
// go): the one match, or the one whose whole title is the query; when several match otherwise,
// nothing is done and the matches are listed (at most kListedMatches) so that the model can
// name one. Focus says so only once the window is in front.
Outcome window_action_by_title(DesktopSession& session, const std::string& query,
                               const std::string& action);

inline constexpr size_t kListedMatches = 20;

}  // namespace kavrin::desktop
