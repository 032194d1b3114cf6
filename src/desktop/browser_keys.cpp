#include "desktop/browser_keys.h"

#include <limits>

#include "desktop/input.h"
#include "desktop/screen.h"
#include "desktop/windows.h"
#include "desktop/word_match.h"

namespace kavrin::desktop {

namespace {

constexpr uint16_t kVkEnter = 0x0D;
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkDelete = 0x2E;
constexpr uint16_t kVkPageUp = 0x21;
constexpr uint16_t kVkPageDown = 0x22;
constexpr uint16_t kVkF5 = 0x74;

const char* const kActions[] = {
    "navigate",   "click_text",  "find_and_click", "new_tab",   "close_tab", "refresh",   "go_back",
    "go_forward", "scroll_down", "scroll_up",      "read_page", "hover",     "hover_text"};

// The actions that press keys: a browser reads them as commands, and so would any other window
// in front (a terminal runs a "URL" typed and entered into it).
const char* const kKeyActions[] = {"navigate",   "find_and_click", "new_tab",
                                   "close_tab",  "refresh",        "go_back",
                                   "go_forward", "scroll_down",    "scroll_up"};

bool presses_keys(const std::string& action) {
  for (const char* a : kKeyActions)
    if (action == a) return true;
  return false;
}

base::Result<void> press_key(DesktopSession& s, uint16_t vk) {
  if (!s.key(vk, true) || !s.key(vk, false)) return base::Error("SendInput (vk key) failed");
  return {};
}

base::Result<void> combination(DesktopSession& s, const char* modifier, const char* key) {
  auto r = send_hotkey(s, {modifier, key});
  if (!r.ok()) return std::move(r).error();
  return {};
}

base::Result<void> mouse_button_click(DesktopSession& s, Point at) {
  if (!s.move_cursor(at.x, at.y)) return base::Error("SetCursorPos failed");
  pause_ms(50);
  if (!s.button(MouseButton::Left, true)) return base::Error("SendInput (button) failed");
  pause_ms(30);
  if (!s.button(MouseButton::Left, false)) return base::Error("SendInput (button) failed");
  return {};
}

std::string word_texts(const OcrReading& reading) {
  std::string out;
  for (size_t i = 0; i < reading.words.size(); ++i) {
    if (i) out += ", ";
    out += reading.words[i].text;
  }
  return out;
}

std::string with_words(std::string text, const OcrReading& reading) {
  format_ocr_words(text, reading);
  return text;
}

std::string point_text(Point p) {
  return std::to_string(p.x) + "," + std::to_string(p.y);
}

// Types through the desktop session; a refused text is the action's outcome.
base::Result<std::optional<Outcome>> type_or_refuse(DesktopSession& s, const std::string& text) {
  Outcome typed = KV_TRY(type_text(s, text));
  if (!typed.success) return std::optional<Outcome>(std::move(typed));
  return std::optional<Outcome>();
}

}  // namespace

bool is_keyboard_browser_action(const std::string& action) {
  for (const char* a : kActions)
    if (action == a) return true;
  return false;
}

base::Result<void> check_keyboard_browser_args(const std::string& action, const base::Json& args) {
  if (action == "navigate" && !base::string_arg(args, "url"))
    return base::Error("Missing 'url' for navigate");
  if ((action == "click_text" || action == "find_and_click" || action == "hover_text") &&
      !base::string_arg(args, "text"))
    return base::Error("Missing 'text' for " + action);
  if (action == "hover") {
    if (!base::int_arg(args, "x")) return base::Error("Missing 'x' coordinate for hover");
    if (!base::int_arg(args, "y")) return base::Error("Missing 'y' coordinate for hover");
  }
  return {};
}

base::Result<Outcome> run_keyboard_browser_action(DesktopSession& s, DesktopAccess& access,
                                                  const std::string& action,
                                                  const base::Json& args) {
  if (presses_keys(action))
    if (auto refused = refuse_unless_browser_in_front(s)) return std::move(*refused);
  if (action == "navigate") {
    const std::string& url = *base::string_arg(args, "url");
    KV_TRY_VOID(combination(s, "ctrl", "l"));
    pause_ms(150);
    if (auto refused = KV_TRY(type_or_refuse(s, url))) return std::move(*refused);
    pause_ms(100);
    KV_TRY_VOID(press_key(s, kVkEnter));
    pause_ms(3000);
    OcrReading r = KV_TRY(read_screen(s, access));
    return success(with_words("Navigated to " + url + "\n\n--- OCR Text ---\n" + r.text, r));
  }
  if (action == "click_text") {
    const std::string& wanted = *base::string_arg(args, "text");
    OcrReading r = KV_TRY(read_screen(s, access));
    auto i = find_word_exact_first(r.words, wanted);
    if (!i)
      return failure("Text \"" + wanted +
                     "\" not found on screen. Visible words: " + word_texts(r));
    const OcrWord& w = r.words[*i];
    Point c = word_centre(w);
    KV_TRY_VOID(mouse_button_click(s, c));
    return success("Clicked \"" + w.text + "\" at center=(" + point_text(c) + "), bbox=(" +
                   std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.width) +
                   "," + std::to_string(w.height) + ")");
  }
  if (action == "find_and_click") {
    const std::string& wanted = *base::string_arg(args, "text");
    KV_TRY_VOID(combination(s, "ctrl", "f"));
    pause_ms(200);
    if (auto refused = KV_TRY(type_or_refuse(s, wanted))) return std::move(*refused);
    pause_ms(300);
    // Closing the find bar would leave the match selected, white on blue, which the recognizer
    // cannot read, and no key clears that selection afterwards. Emptying the search text first
    // makes the browser drop the selection while the page stays scrolled to the match. Shift+Home
    // selects no more than the line typed into: a window without a find bar loses no more.
    KV_TRY_VOID(combination(s, "shift", "home"));
    KV_TRY_VOID(press_key(s, kVkDelete));
    pause_ms(300);
    KV_TRY_VOID(press_key(s, kVkEscape));
    pause_ms(300);
    OcrReading r = KV_TRY(read_screen(s, access));
    auto i = find_word_containing(r.words, wanted);
    if (!i)
      return failure("After Ctrl+F search, \"" + wanted +
                     "\" not found in OCR. Page text: " + r.text);
    Point c = word_centre(r.words[*i]);
    KV_TRY_VOID(mouse_button_click(s, c));
    return success("Found and clicked \"" + r.words[*i].text + "\" at center=(" + point_text(c) +
                   ")");
  }
  if (action == "new_tab") {
    KV_TRY_VOID(combination(s, "ctrl", "t"));
    return success("Opened new browser tab (Ctrl+T)");
  }
  if (action == "close_tab") {
    KV_TRY_VOID(combination(s, "ctrl", "w"));
    return success("Closed current tab (Ctrl+W)");
  }
  if (action == "go_back") {
    KV_TRY_VOID(combination(s, "alt", "left"));
    return success("Navigated back (Alt+Left)");
  }
  if (action == "go_forward") {
    KV_TRY_VOID(combination(s, "alt", "right"));
    return success("Navigated forward (Alt+Right)");
  }
  if (action == "refresh") {
    KV_TRY_VOID(press_key(s, kVkF5));
    pause_ms(1500);
    OcrReading r = KV_TRY(read_screen(s, access));
    return success("Page refreshed. OCR text:\n" + r.text);
  }
  if (action == "scroll_down" || action == "scroll_up") {
    bool down = action == "scroll_down";
    KV_TRY_VOID(press_key(s, down ? kVkPageDown : kVkPageUp));
    pause_ms(200);
    return success(down ? "Scrolled down (PageDown)" : "Scrolled up (PageUp)");
  }
  if (action == "read_page") {
    OcrReading r = KV_TRY(read_screen(s, access));
    return success(with_words("--- OCR Text ---\n" + r.text, r));
  }
  if (action == "hover") {
    int64_t x = *base::int_arg(args, "x"), y = *base::int_arg(args, "y");
    if (auto refused = off_screen_refusal(s, x, y, "the pointer was not moved"))
      return std::move(*refused);
    if (!s.move_cursor(static_cast<int32_t>(x), static_cast<int32_t>(y)))
      return base::Error("SetCursorPos failed");
    pause_ms(800);
    OcrReading r = KV_TRY(read_screen(s, access));
    return success(with_words("Hovered at (" + std::to_string(x) + ", " + std::to_string(y) +
                                  ")\n\n--- OCR Text ---\n" + r.text,
                              r));
  }
  // hover_text
  const std::string& wanted = *base::string_arg(args, "text");
  OcrReading before = KV_TRY(read_screen(s, access));
  auto i = find_word_exact_first(before.words, wanted);
  if (!i)
    return failure("hover_text: \"" + wanted + "\" not found. Visible: " + word_texts(before));
  Point c = word_centre(before.words[*i]);
  if (!s.move_cursor(c.x, c.y)) return base::Error("SetCursorPos failed");
  pause_ms(800);
  OcrReading after = KV_TRY(read_screen(s, access));
  return success(with_words("Hovered over \"" + before.words[*i].text + "\" at (" +
                                std::to_string(c.x) + ", " + std::to_string(c.y) +
                                ")\n\n--- OCR Text ---\n" + after.text,
                            after));
}

}  // namespace kavrin::desktop
