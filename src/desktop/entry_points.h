// The nine desktop tools' entry points: read and check the call's arguments, open a session
// (the "graphical session" failure without one), run the operation, add the duration where the
// operation does not. Argument errors are error values; refusals are failed outcomes.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/json.h"
#include "desktop/access.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

base::Result<Outcome> screenshot_entry(DesktopAccess& access, const base::Json& args,
                                       const std::filesystem::path& work_dir);
base::Result<Outcome> click_entry(DesktopAccess& access, const base::Json& args);
base::Result<Outcome> type_entry(DesktopAccess& access, const base::Json& args);
base::Result<Outcome> key_entry(DesktopAccess& access, const base::Json& args);
base::Result<Outcome> scroll_entry(DesktopAccess& access, const base::Json& args);
base::Result<Outcome> hover_entry(DesktopAccess& access, const base::Json& args);
base::Result<Outcome> window_list_entry(DesktopAccess& access, const base::Json& args);
base::Result<Outcome> window_action_entry(DesktopAccess& access, const base::Json& args);
base::Result<Outcome> app_launch_entry(DesktopAccess& access, const base::Json& args);
// The window in front now (title and class cleaned), for a confirmation question; nullopt
// when none is, or there is no graphical session.
std::optional<WindowEntry> window_in_front(DesktopAccess& access);

}  // namespace kavrin::desktop
