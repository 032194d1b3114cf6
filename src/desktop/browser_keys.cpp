#include "desktop/browser_keys.h"

#include <chrono>
#include <functional>
#include <limits>
#include <variant>

#include "base/utf8.h"
#include "desktop/input.h"
#include "desktop/screen.h"
#include "desktop/windows.h"
#include "desktop/word_match.h"

namespace kavrin::desktop {

namespace {

constexpr uint16_t kVkEnter = 0x0D;
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkBackspace = 0x08;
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

// What the run's page says of itself.
struct PageFacts {
  std::string title;
  bool visible = false;  // the tab shown in its window, the window not minimised
  bool focused = false;  // its window is active and the page, not the browser's own bar, has
                         // the keyboard
  bool loading = false;  // the document has not loaded yet
};

base::Result<PageFacts> page_facts(CdpSession& page) {
  base::Json v = KV_TRY(cdp_evaluate_value(
      page,
      "({title: document.title, visible: document.visibilityState === 'visible', "
      "focused: document.hasFocus(), loading: document.readyState !== 'complete'})"));
  PageFacts f;
  if (!v.is_object()) return base::Error("the page gave no answer about itself");
  if (v.contains("title") && v["title"].is_string()) f.title = v["title"];
  f.visible = v.value("visible", false);
  f.focused = v.value("focused", false);
  f.loading = v.value("loading", false);
  return f;
}

// How long the look at the window in front waits for the page's title to settle: right after a
// click loads a new page, or while a script sets the title, the page and its window tell
// different titles for a moment. A title the window does not show while nothing changes has
// kTitleShowMs to reach it.
constexpr int kTitleSettleLimitMs = 5000;
constexpr int kTitleShowMs = 1000;
constexpr int kTitlePollMs = 100;

// The run's page's facts once the window `front` shows that page, or once nothing has changed
// for a while (the page loaded, its title and the window's the same as at the look before), or
// at the limit; the same once another window is in front. `window_title`: the title of `front`
// at the last look.
base::Result<PageFacts> settled_page_facts(DesktopSession& s, const WindowEntry& front,
                                           CdpSession& page, std::string& window_title) {
  window_title = front.title;
  auto shows = [&](const PageFacts& f) {
    return f.visible && (f.title.empty() || window_title_names_page(window_title, f.title));
  };
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> last_title;
  std::string last_window = window_title;
  for (;;) {
    // A page between two documents cannot answer for a moment.
    auto facts = page_facts(page);
    if (!facts.ok() && (page.dialog() || page.lost())) return facts;
    if (facts.ok() && shows(*facts)) return facts;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    const bool changing = !facts.ok() || facts->loading ||
                          (last_title && facts->title != *last_title) ||
                          window_title != last_window;
    if (waited >= kTitleSettleLimitMs || (!changing && waited >= kTitleShowMs)) return facts;
    if (facts.ok()) last_title = facts->title;
    last_window = window_title;
    pause_ms(kTitlePollMs);
    auto now = front_window(s);
    if (!now || now->id != front.id) return facts;
    window_title = now->title;
  }
}

// The run's page when the window in front shows it; else the refusal saying why nothing was
// typed. Chromium names a tabbed window after the tab it shows ("Title - Chromium") and its
// windows after the browser's process.
using ShownPage = std::variant<CdpSession*, Outcome>;
base::Result<ShownPage> shown_run_page(DesktopSession& s, const WindowEntry& front,
                                       const RunPage& page, PageFacts& facts) {
  const std::string named = "The window in front is " + window_name(front);
  const std::string why =
      "; nothing was typed. Only in the page this run drives over DevTools can Kavrin tell "
      "whether its keys reach the browser or the page. cdp_navigate loads an address into "
      "that page with no window in front (opening it first when there is none), and cdp_click, "
      "cdp_type and cdp_read_page act on it likewise.";
  auto session = page.connect ? page.connect()
                              : base::Result<CdpSession*>(base::Error(base::ErrorKind::NotFound,
                                                                      "this run drives no page"));
  if (!session.ok()) {
    if (!session.error().is(base::ErrorKind::NotFound)) return std::move(session).error();
    return ShownPage(failure(named + ", and this run drives no browser page yet" + why));
  }
  if (page.browser_pid != 0 && (!front.local || front.pid != page.browser_pid))
    return ShownPage(failure(named + ", not a window of the browser this run started" + why));
  std::string window_title;
  facts = KV_TRY(settled_page_facts(s, front, **session, window_title));
  const std::string other = named + ", which does not show the page this run drives";
  if (!facts.visible)
    return ShownPage(failure(other + " (that page is in a tab or window not shown)" + why));
  if (!facts.title.empty() && !window_title_names_page(window_title, facts.title))
    return ShownPage(failure(
        other + " (titled " +
        base::dump_json(base::Json(std::string(base::take_chars(facts.title, 200)))) + ")" + why));
  return ShownPage(*session);
}

// The refusal when the window in front is no longer the one looked at; nullopt while it is.
// `done` says what went where up to the last look.
std::optional<Outcome> front_changed(DesktopSession& s, const WindowEntry& looked,
                                     const std::string& done) {
  auto now = s.active_window();
  if (now && *now == looked.id) return std::nullopt;
  auto front = front_window(s);
  std::string other = front ? window_name(*front) : std::string("no window");
  return failure("Stopped: " + other + " came to the front in place of " + window_name(looked) +
                 ". " + done + "; no more keys were pressed, and no Enter.");
}

// Types `text` a few characters at a time, looking at the window in front before each few;
// `typed` counts the characters typed. A refusal when the window in front changed (saying how
// many characters went where) or the text was refused.
base::Result<std::optional<Outcome>> type_while_in_front(DesktopSession& s,
                                                         const WindowEntry& looked,
                                                         const std::string& text,
                                                         const std::string& where, size_t& typed) {
  const size_t total = base::char_count(text);
  size_t last = 0;
  for (size_t at = 0; at < text.size();) {
    std::string done = "Nothing was typed";
    if (typed > 0)
      done = std::to_string(typed) + " of " + std::to_string(total) +
             " characters were typed: " + std::to_string(typed - last) + " into " + where +
             " while it was in front, the last " + std::to_string(last) +
             " after the last look, which may have reached the window now in front";
    if (auto changed = front_changed(s, looked, done)) return std::optional<Outcome>(*changed);
    size_t from = at;
    size_t n = 0;
    while (at < text.size() && n < kKeysPerLook) {
      (void)base::next_code_point(text, at);
      ++n;
    }
    if (auto refused = KV_TRY(type_or_refuse(s, text.substr(from, at - from)))) return refused;
    typed += n;
    last = n;
  }
  return std::optional<Outcome>();
}

// Presses one key `count` times, looking at the window in front before each few presses;
// `done(pressed)` says what went where when it changed.
base::Result<std::optional<Outcome>> press_while_in_front(
    DesktopSession& s, const WindowEntry& looked, uint16_t vk, size_t count,
    const std::function<std::string(size_t)>& done) {
  for (size_t i = 0; i < count; ++i) {
    if (i % kKeysPerLook == 0)
      if (auto changed = front_changed(s, looked, done(i))) return std::optional<Outcome>(*changed);
    KV_TRY_VOID(press_key(s, vk));
  }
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
                                                  const std::string& action, const base::Json& args,
                                                  const RunPage& page) {
  if (action == "navigate") {
    BrowserInFront front = browser_in_front(s, true);
    if (front.refusal) return std::move(*front.refusal);
    PageFacts facts;
    ShownPage shown = KV_TRY(shown_run_page(s, *front.window, page, facts));
    if (auto* refused = std::get_if<Outcome>(&shown)) return std::move(*refused);
    CdpSession* session = std::get<CdpSession*>(shown);
    // Over DevTools, no key: Ctrl+L and a typed URL could reach the page.
    Outcome loaded = KV_TRY(cdp_navigate(
        args, page.settings, [session]() -> base::Result<CdpSession*> { return session; }));
    if (!loaded.success) return loaded;
    OcrReading r = KV_TRY(read_screen(s, access));
    return success(with_words(loaded.output + "\n\n--- OCR Text ---\n" + r.text, r));
  }
  if (action == "find_and_click") {
    const std::string& wanted = *base::string_arg(args, "text");
    BrowserInFront front = browser_in_front(s, true);
    if (front.refusal) return std::move(*front.refusal);
    const WindowEntry& looked = *front.window;
    PageFacts before;
    ShownPage shown = KV_TRY(shown_run_page(s, looked, page, before));
    if (auto* refused = std::get_if<Outcome>(&shown)) return std::move(*refused);
    CdpSession* session = std::get<CdpSession*>(shown);
    if (base::char_count(wanted) > kMaxTypedChars) return KV_TRY(type_text(s, wanted));
    if (auto changed = front_changed(s, looked, "Nothing was typed")) return *changed;
    KV_TRY_VOID(combination(s, "ctrl", "f"));
    pause_ms(200);
    // A page that holds the keyboard can take Ctrl+F itself: its text would then go into the
    // page's focused field. The find bar shows it took the keys by taking the focus from the
    // page; while the browser's own bar holds it already, Ctrl+F reaches the browser.
    auto page_focused = [&]() -> base::Result<bool> {
      return KV_TRY(page_facts(*session)).focused;
    };
    bool focused = KV_TRY(page_focused());
    for (int waited = 200; focused && waited < 1000; waited += 100) {
      pause_ms(100);
      focused = KV_TRY(page_focused());
    }
    if (focused)
      return failure("The page in " + window_name(looked) +
                     " kept the keyboard after Ctrl+F (it takes that key itself), so no find "
                     "bar took it; nothing was typed.");
    const std::string bar = "the find bar of " + window_name(looked);
    size_t typed = 0;
    if (auto stopped = KV_TRY(type_while_in_front(s, looked, wanted, bar, typed))) return *stopped;
    pause_ms(300);
    // Closing the find bar would leave the match selected, white on blue, which the recognizer
    // cannot read, and no key clears that selection afterwards. Emptying the search text first
    // makes the browser drop the selection while the page stays scrolled to the match. Only
    // the characters typed are removed, and only while the find bar still holds the keyboard.
    const std::string all_typed = std::to_string(typed) + " characters were typed into " + bar;
    if (KV_TRY(page_focused()))
      return failure("The page in " + window_name(looked) + " took the keyboard back while " +
                     all_typed + "; nothing was removed and no more keys were pressed.");
    auto removed = [&](size_t pressed) {
      return all_typed + ", of which " + std::to_string(pressed) + " were removed";
    };
    if (auto stopped = KV_TRY(press_while_in_front(s, looked, kVkBackspace, typed, removed)))
      return *stopped;
    pause_ms(300);
    if (auto changed = front_changed(s, looked, all_typed + " and removed")) return *changed;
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
  if (presses_keys(action))
    if (auto refused = refuse_unless_browser_in_front(s)) return std::move(*refused);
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
