#include "desktop/input.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "base/utf8.h"
#include "desktop/windows.h"

namespace kavrin::desktop {

namespace {

struct KeyName {
  std::string_view name;
  uint16_t vk;
};

constexpr KeyName kNamedKeys[] = {
    {"enter", 0x0D},       {"return", 0x0D}, {"esc", 0x1B},       {"escape", 0x1B},
    {"tab", 0x09},         {"space", 0x20},  {"backspace", 0x08}, {"back", 0x08},
    {"delete", 0x2E},      {"del", 0x2E},    {"insert", 0x2D},    {"ins", 0x2D},
    {"home", 0x24},        {"end", 0x23},    {"pageup", 0x21},    {"pgup", 0x21},
    {"pagedown", 0x22},    {"pgdn", 0x22},   {"up", 0x26},        {"down", 0x28},
    {"left", 0x25},        {"right", 0x27},  {"ctrl", 0x11},      {"control", 0x11},
    {"alt", 0x12},         {"menu", 0x12},   {"shift", 0x10},     {"win", 0x5B},
    {"windows", 0x5B},     {"lwin", 0x5B},   {"rwin", 0x5C},      {"prtsc", 0x2C},
    {"printscreen", 0x2C},
};

constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkTab = 0x09;

}  // namespace

std::optional<uint16_t> key_name_to_vk(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(0x41 + (c - 'a'));
    if (c >= '0' && c <= '9') return static_cast<uint16_t>(0x30 + (c - '0'));
    return std::nullopt;
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (name[1] != '0' && n >= 1 && n <= 12) return static_cast<uint16_t>(0x70 + n - 1);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (k.name == name) return k.vk;
  return std::nullopt;
}

base::Error unknown_key_error(std::string_view name) {
  return base::Error("Unknown key: " + std::string(name));
}

base::Result<std::vector<std::pair<std::string, uint16_t>>> parse_key_names(
    const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, uint16_t>> keys;
  keys.reserve(names.size());
  for (const auto& n : names) {
    auto vk = key_name_to_vk(n);
    if (!vk) return unknown_key_error(n);
    keys.emplace_back(n, *vk);
  }
  return keys;
}

std::optional<Outcome> off_screen_refusal(DesktopSession& session, int64_t x, int64_t y,
                                          std::string_view not_done) {
  Point size = session.screen_size();
  if (size.x <= 0 || size.y <= 0) return std::nullopt;
  if (x >= 0 && y >= 0 && x < size.x && y < size.y) return std::nullopt;
  // A point off the screen would land on the nearest edge, often a window's close button.
  return failure("Point (" + std::to_string(x) + ", " + std::to_string(y) +
                 ") is outside the screen, which is " + std::to_string(size.x) + "×" +
                 std::to_string(size.y) + " (x from 0 to " + std::to_string(size.x - 1) +
                 ", y from 0 to " + std::to_string(size.y - 1) + "); " + std::string(not_done) +
                 ".");
}

base::Result<Outcome> click_at(DesktopSession& session, int64_t x, int64_t y,
                               const std::string& button) {
  auto start = std::chrono::steady_clock::now();
  if (auto refused = off_screen_refusal(session, x, y, "nothing was clicked"))
    return with_duration(std::move(*refused), start);
  if (!session.move_cursor(static_cast<int32_t>(x), static_cast<int32_t>(y)))
    return base::Error("SetCursorPos failed");
  pause_ms(30);
  std::optional<Point> actual = session.cursor_position();
  MouseButton b = button == "right"    ? MouseButton::Right
                  : button == "middle" ? MouseButton::Middle
                                       : MouseButton::Left;
  if (!session.button(b, true)) return base::Error("SendInput (button) failed");
  pause_ms(20);
  if (!session.button(b, false)) return base::Error("SendInput (button) failed");
  std::string suffix;
  if (actual)
    suffix =
        " | actual cursor: (" + std::to_string(actual->x) + ", " + std::to_string(actual->y) + ")";
  return with_duration(success("Clicked (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") with " + button + " button" + suffix),
                       start);
}

base::Result<Outcome> send_hotkey(DesktopSession& session, const std::vector<std::string>& names) {
  if (names.empty()) return failure("No keys provided");
  auto keys = parse_key_names(names);
  if (!keys.ok()) return std::move(keys).error();
  std::vector<uint16_t> held;
  auto fail = [&]() -> base::Error {
    for (auto it = held.rbegin(); it != held.rend(); ++it) (void)session.key(*it, false);
    return base::Error("SendInput (vk key) failed");
  };
  for (size_t i = 0; i + 1 < keys->size(); ++i) {
    uint16_t vk = (*keys)[i].second;
    if (!session.key(vk, true)) return fail();
    held.push_back(vk);
    pause_ms(10);
  }
  uint16_t last = keys->back().second;
  if (!session.key(last, true)) return fail();
  pause_ms(20);
  if (!session.key(last, false)) return fail();
  while (!held.empty()) {
    pause_ms(10);
    uint16_t vk = held.back();
    held.pop_back();
    if (!session.key(vk, false)) return fail();  // the keys still held go up in order
  }
  return success("Sent key combo: " + base::join(names, "+") +
                 " (foreground: " + foreground_window_title(session) + ")");
}

base::Result<Outcome> type_text(DesktopSession& session, const std::string& text) {
  size_t count = base::char_count(text);
  if (count > kMaxTypedChars) return failure("Text too long (max 500 characters for safety)");
  std::u32string code_points;
  for (size_t at = 0; at < text.size();) code_points += base::next_code_point(text, at);
  session.begin_typing(code_points);
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = base::next_code_point(text, i);
    if (cp == U'\n' || cp == U'\t') {
      uint16_t vk = cp == U'\n' ? kVkReturn : kVkTab;
      if (!session.key(vk, true)) {
        session.end_typing();
        return base::Error("SendInput (key down) failed");
      }
      if (!session.key(vk, false)) {
        session.end_typing();
        return base::Error("SendInput (key up) failed");
      }
    } else {
      auto step = session.type_code_point(cp);
      if (step != DesktopSession::TypeStep::Done) {
        session.end_typing();
        return base::Error(step == DesktopSession::TypeStep::PressFailed
                               ? "SendInput (key down) failed"
                               : "SendInput (key up) failed");
      }
    }
    pause_ms(5);
  }
  session.end_typing();
  return success("Typed " + std::to_string(count) +
                 " characters (foreground: " + foreground_window_title(session) + ")");
}

base::Result<int64_t> scroll_wheel(DesktopSession& session, int64_t amount) {
  int64_t clamped = std::clamp<int64_t>(amount, -20, 20);
  if (!session.wheel(static_cast<int32_t>(clamped)))
    return base::Error("SendInput (mouse wheel) failed");
  return clamped;
}

base::Result<void> hover_cursor(DesktopSession& session, int64_t x, int64_t y) {
  if (!session.move_cursor(static_cast<int32_t>(x), static_cast<int32_t>(y)))
    return base::Error("SetCursorPos failed");
  pause_ms(600);
  return {};
}

}  // namespace kavrin::desktop
