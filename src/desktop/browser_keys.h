// The browser tool's keyboard and screen-reading actions on an open desktop session.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "desktop/access.h"
#include "desktop/cdp_page.h"
#include "desktop/desktop_api.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

// Whether `action` is one of the thirteen keyboard and screen-reading actions.
bool is_keyboard_browser_action(const std::string& action);
// Whether the action presses keys (all but the screen-reading and pointer ones): such an action
// needs to know the browser the run started and the page it drives.
bool presses_keys(const std::string& action);
// Checks the action's arguments; the error of the first missing one.
base::Result<void> check_keyboard_browser_args(const std::string& action, const base::Json& args);
// The page this run's DevTools actions drive, for the keyboard actions that must know what the
// window in front shows: `connect` gives it without starting a browser (an error of kind
// NotFound when the run drives none); `browser_pid` is the browser Kavrin started (0: the
// user's browser on the port).
struct RunPage {
  CdpConnect connect;
  int64_t browser_pid = 0;
  CdpSettings settings;
  // Whether the run was stopped (Ctrl+C, a signal): no key goes after that.
  std::function<bool()> stopped;
};

// Runs a known keyboard or screen-reading action (arguments already checked). An action that
// presses keys presses none unless the window in front is a tabbed window of a browser (the
// live process the windowing system names as its owner runs a browser; the run's browser, when
// it started one). An empty or blank text to find or click is refused first. `navigate` types
// nothing: it loads the URL over DevTools into the run's page when the window in front is a
// tabbed browser window showing it (a page can take Ctrl+L, and an app or pop-up window has no
// address bar). `find_and_click` types one line only, and only into the find bar of the run's
// page: the page must hold the keyboard before Ctrl+F and give it up after; before each few
// keys, and before removing them, it confirms that the run goes on, that the same window is in
// front with the run's page as its tab shown, and that no tab or window opened and the page did
// not navigate since. It removes only what it typed. Before its first key, and before a
// scroll's, the keyboard is moved from the browser's own bar into the run's page when that
// page's window is in front. A scroll is said only when the page moved. Its screen readings
// are made in memory and leave no file.
base::Result<Outcome> run_keyboard_browser_action(DesktopSession& session, DesktopAccess& access,
                                                  const std::string& action, const base::Json& args,
                                                  const RunPage& page);

// How many characters go between two looks: one, since a page that navigates itself or opens
// a tab can take the keyboard from the find bar between any two keys.
inline constexpr size_t kKeysPerLook = 1;

}  // namespace kavrin::desktop
