// The profile folders of the browser Kavrin starts: the shared one (chrome-cdp in the user's
// cache) and the private ones of runs that found it in use ("chrome-cdp-run-…" beside it).
// A run holds its private profile with a lock on the folder while its browser lives; one that
// no run holds and no live browser uses is left over from a run that was stopped or killed,
// and the next run that starts a browser removes it.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/dir_lock.h"

namespace kavrin::desktop {

struct RunProfile {
  std::filesystem::path dir;
  platform::DirLock lock;
};

// A new private profile beside `shared`, made private and held.
base::Result<RunProfile> make_run_profile(const std::filesystem::path& shared);

// Removes `profile` (a run's own, while it still holds it) and the socket folder its browser
// made, as the sweep would.
void remove_run_profile(RunProfile profile);

// The folder where the browser makes its socket folders: $TMPDIR when set and absolute, else
// /tmp (the browser's own rule).
std::filesystem::path browser_temp_folder();

// Removes what stopped runs left beside and in `shared`: private profiles of this user's that
// no run holds, no live browser uses and that have not changed for a minute (one just made is
// not locked yet), and the socket folders their browsers, and a killed browser of the shared
// profile, left behind: only a folder of this user's lying directly in `temp_folder` and named
// by the profile's SingletonSocket link.
void sweep_stale_profiles(const std::filesystem::path& shared,
                          const std::filesystem::path& temp_folder = browser_temp_folder());

// Whether a live browser on this machine holds `profile` (its SingletonLock, "host-pid", names
// this host and a running process); a lock naming another host counts as held.
bool profile_held_by_live_browser(const std::filesystem::path& profile);

}  // namespace kavrin::desktop
