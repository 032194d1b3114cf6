/*
 * Looks for a browser program under three names in a fixed order, returning the first found or
 * nothing.
 */
#include "desktop/cdp_connection.h"
#include "platform/env.h"

namespace kavrin::desktop {

std::optional<std::filesystem::path> find_browser() {
  for (const char* name : {"chromium", "google-chrome", "chromium-browser"})
    if (auto found = platform::find_program(name)) return found;
  return std::nullopt;
}

}  // namespace kavrin::desktop
