// Keyboard and mouse input: a click at a screen position, a key combination by key names, text
// typed character by character, wheel notches and a cursor move, each paced with fixed blocking
// pauses. Events go wherever the session routes them; nothing here picks a target window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/desktop_api.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

// The virtual-key code of a lower-case key name ("ctrl", "f5", "a"); nullopt when unknown.
std::optional<uint16_t> key_name_to_vk(std::string_view name);
base::Error unknown_key_error(std::string_view name);
// Every name mapped, in order, or the error naming the first unknown one.
base::Result<std::vector<std::pair<std::string, uint16_t>>> parse_key_names(
    const std::vector<std::string>& names);

// The refusal of a point outside the screen, naming the screen's size and what was not done
// (`not_done`: "nothing was clicked"); nullopt for a point on it, or when the size is unknown.
std::optional<Outcome> off_screen_refusal(DesktopSession& session, int64_t x, int64_t y,
                                          std::string_view not_done);

// Refuses a point outside the screen; else moves, presses and releases once; the result names the
// cursor read back and the duration.
base::Result<Outcome> click_at(DesktopSession& session, int64_t x, int64_t y,
                               const std::string& button);
// Holds every key but the last, presses and releases the last, releases the held ones in
// reverse order. A failed event releases what is down, in reverse order, before the error.
base::Result<Outcome> send_hotkey(DesktopSession& session, const std::vector<std::string>& names);
// At most 500 characters; "\n" and "\t" go as the Return and Tab keys.
base::Result<Outcome> type_text(DesktopSession& session, const std::string& text);
// Clamps to -20..20 notches and sends them; the signed count sent.
base::Result<int64_t> scroll_wheel(DesktopSession& session, int64_t amount);
// Moves the cursor and pauses 600 ms.
base::Result<void> hover_cursor(DesktopSession& session, int64_t x, int64_t y);

inline constexpr size_t kMaxTypedChars = 500;

}  // namespace kavrin::desktop
