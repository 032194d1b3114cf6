// The browser tool's keyboard and screen-reading actions on an open desktop session.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "desktop/access.h"
#include "desktop/desktop_api.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

// Whether `action` is one of the thirteen keyboard and screen-reading actions.
bool is_keyboard_browser_action(const std::string& action);
// Checks the action's arguments; the error of the first missing one.
base::Result<void> check_keyboard_browser_args(const std::string& action, const base::Json& args);
// Runs a known keyboard or screen-reading action (arguments already checked). An action that
// presses keys presses none unless the window in front is a browser's. Its screen readings are
// made in memory and leave no file.
base::Result<Outcome> run_keyboard_browser_action(DesktopSession& session, DesktopAccess& access,
                                                  const std::string& action,
                                                  const base::Json& args);

}  // namespace kavrin::desktop
