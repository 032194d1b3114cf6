#include "desktop/browser_keys.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <variant>

#include "base/terminal_text.h"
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
constexpr uint16_t kVkF6 = 0x75;

const char* const kActions[] = {
    "navigate",   "click_text",  "find_and_click", "new_tab",   "close_tab", "refresh",   "go_back",
    "go_forward", "scroll_down", "scroll_up",      "read_page", "hover",     "hover_text"};

// The actions that press keys: a browser reads them as commands, and so would any other window
// in front (a terminal runs a "URL" typed and entered into it).
const char* const kKeyActions[] = {"navigate",   "find_and_click", "new_tab",
                                   "close_tab",  "refresh",        "go_back",
                                   "go_forward", "scroll_down",    "scroll_up"};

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

// The refusal of a command to a page that shows a dialog: such a page answers nothing until
// the dialog is closed, so the command would only wait out its limit.
std::optional<base::Error> open_dialog_error(CdpSession& page) {
  page.poll();
  if (page.dialog()) return base::Error(dialog_text(*page.dialog()));
  return std::nullopt;
}

base::Result<PageFacts> page_facts(CdpSession& page) {
  if (auto dialog = open_dialog_error(page)) return std::move(*dialog);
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
constexpr std::chrono::milliseconds kTargetTitleLimit{2000};

// The page's title as the browser itself holds it (the title its tab and window show), which
// may differ from the document's for a moment while a script sets it; empty when not told.
std::string browser_side_title(CdpSession& page) {
  auto r = page.send_to_page("Target.getTargetInfo", base::Json::object(), kTargetTitleLimit);
  if (!r.ok()) return {};
  const base::Json* result = base::arg_member(*r, "result");
  const base::Json* info = result ? base::arg_member(*result, "targetInfo") : nullptr;
  const std::string* title = info ? base::string_arg(*info, "title") : nullptr;
  return title ? *title : std::string();
}

// How many of the titles the page had during one look are kept, and the longest kept: a page
// that sets its title without end is seen at a moment, and its window shows the title of
// another, often long past on a loaded machine.
constexpr size_t kSeenTitles = 256;
constexpr size_t kSeenTitleBytes = 4096;

// The run's page's facts once the window `front` shows that page, or once nothing has changed
// for a while (the page loaded, its title and the window's the same as at the look before), or
// at the limit; the same once another window is in front or `stopped` says the run was stopped.
// `window_title`: the title of `front` at the last look; `shown`: whether it named a title the
// page had during the look, as the document or the browser told it (a page that sets its title
// without end is never the same in two looks, and its window follows it late).
base::Result<PageFacts> settled_page_facts(DesktopSession& s, const WindowEntry& front,
                                           CdpSession& page, const std::function<bool()>& stopped,
                                           std::string& window_title, bool& shown) {
  window_title = front.title;
  shown = false;
  std::deque<std::string> seen;
  auto names_seen = [&](const std::string& title) {
    if (!title.empty() && title.size() <= kSeenTitleBytes &&
        std::find(seen.begin(), seen.end(), title) == seen.end()) {
      seen.push_back(title);
      if (seen.size() > kSeenTitles) seen.pop_front();
    }
    if (!title.empty() && window_title_names_page(window_title, title)) return true;
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& t) {
      return window_title_names_page(window_title, t);
    });
  };
  auto shows = [&](const PageFacts& f) {
    if (!f.visible) return false;
    if (f.title.empty() || names_seen(f.title)) return true;
    // The window's title follows the browser's, which a page's script may have changed since.
    if (names_seen(browser_side_title(page))) return true;
    auto now = front_window(s);
    if (!now || now->id != front.id) return false;
    window_title = now->title;
    return names_seen(browser_side_title(page));
  };
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> last_title;
  std::string last_window = window_title;
  for (;;) {
    // A page between two documents cannot answer for a moment.
    auto facts = page_facts(page);
    if (!facts.ok() && (page.dialog() || page.lost())) return facts;
    if (facts.ok() && shows(*facts)) {
      shown = true;
      return facts;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    const bool changing = !facts.ok() || facts->loading ||
                          (last_title && facts->title != *last_title) ||
                          window_title != last_window;
    if (waited >= kTitleSettleLimitMs || (!changing && waited >= kTitleShowMs) ||
        (stopped && stopped()))
      return facts;
    if (facts.ok()) last_title = facts->title;
    last_window = window_title;
    pause_ms(kTitlePollMs);
    auto now = front_window(s);
    if (!now || now->id != front.id) return facts;
    window_title = now->title;
  }
}

// Whether `front` is the only window its owner has on the screen.
bool sole_window_of(DesktopSession& s, const WindowEntry& front) {
  const int64_t owner = window_process(front);
  if (owner <= 0) return false;
  for (const auto& w : s.windows())
    if (w.id != front.id && window_process(w) == owner) return false;
  return true;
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
  if (page.browser_pid != 0 && window_process(front) != page.browser_pid)
    return ShownPage(failure(named + ", not a window of the browser this run started" + why));
  std::string window_title;
  bool shown = false;
  facts = KV_TRY(settled_page_facts(s, front, **session, page.stopped, window_title, shown));
  // A look the stop cut short tells nothing.
  if (page.stopped && page.stopped())
    return ShownPage(failure("Stopped: Kavrin was stopped; no key was pressed."));
  const std::string other = named + ", which does not show the page this run drives";
  if (!facts.visible)
    return ShownPage(failure(other + " (that page is in a tab or window not shown)" + why));
  // A page that sets its title without end may leave the window's title seconds behind on a
  // loaded machine, naming a title no look saw. The run's own browser with this one window, in
  // front and showing the page in its shown tab, can show no other page: that tells as much.
  if (!shown && page.browser_pid != 0 && sole_window_of(s, front)) shown = true;
  if (!shown)
    return ShownPage(failure(
        other + " (titled " +
        base::dump_json(base::Json(std::string(base::take_chars(facts.title, 200)))) + ")" + why));
  return ShownPage(*session);
}

// How many times F6 is pressed to move the keyboard from the browser's own bars into the page
// (the address bar, then an info bar or the bookmarks bar, then the page), and how long each
// press is given to show in the page.
constexpr int kFocusKeys = 3;
constexpr int kFocusShowMs = 1500;
constexpr int kPageFocusPollMs = 50;

// Whether the window in front is surely the one that shows the run's page: no other window of
// its browser names that page in its title (a second window may show a page of the same title,
// and a key there would reach whatever holds its keyboard).
bool only_window_naming_page(DesktopSession& s, const WindowEntry& front,
                             const std::string& page_title) {
  const int64_t owner = window_process(front);
  for (const auto& w : s.windows()) {
    if (w.id == front.id || window_process(w) != owner) continue;
    std::string title = base::strip_terminal_controls_one_line(w.title);
    if (page_title.empty() || window_title_names_page(title, page_title)) return false;
  }
  return true;
}

// Moves the keyboard into the run's page when the window in front surely shows it and the
// browser's own bar holds the keyboard there (a new window gives its address bar the keyboard,
// and keys meant for the page would go there). F6 moves the keyboard from pane to pane of the
// browser; it is pressed only while the page is seen not to hold the keyboard, so it reaches
// no page, and the page's own word (document.hasFocus) confirms the move. `facts` is brought
// up to date; true when the page holds the keyboard at the end.
base::Result<bool> move_keyboard_into_page(DesktopSession& s, const WindowEntry& front,
                                           const RunPage& page, CdpSession& session,
                                           PageFacts& facts) {
  if (facts.focused) return true;
  if (!facts.visible || !only_window_naming_page(s, front, facts.title)) return false;
  for (int press = 0; press < kFocusKeys; ++press) {
    if (page.stopped && page.stopped()) return false;
    auto now = s.active_window();
    if (!now || *now != front.id) return false;
    KV_TRY_VOID(press_key(s, kVkF6));
    for (int waited = 0; waited < kFocusShowMs; waited += kPageFocusPollMs) {
      pause_ms(kPageFocusPollMs);
      auto seen = page_facts(session);
      // A look the stop cut short tells nothing.
      if (page.stopped && page.stopped()) return false;
      facts = KV_TRY(std::move(seen));
      if (!facts.visible) return false;
      if (facts.focused) return true;
    }
  }
  return false;
}

// The refusal when the run was stopped or the window in front is no longer the one looked at;
// nullopt while it is. `done` says what went where up to the last look.
std::optional<Outcome> front_changed(DesktopSession& s, const RunPage& page,
                                     const WindowEntry& looked, const std::string& done) {
  if (page.stopped && page.stopped())
    return failure("Stopped: Kavrin was stopped. " + done + "; no more keys were pressed.");
  auto now = s.active_window();
  if (now && *now == looked.id) return std::nullopt;
  auto front = front_window(s);
  std::string other = front ? window_name(*front) : std::string("no window");
  return failure("Stopped: " + other + " came to the front in place of " + window_name(looked) +
                 ". " + done + "; no more keys were pressed, and no Enter.");
}

// The pages (tabs, pop-ups, app windows) the browser has open, by target id, each with its
// title.
base::Result<std::map<std::string, std::string>> open_pages(CdpSession& session,
                                                            const CdpSettings& settings) {
  base::Json r = KV_TRY(
      session.send_to_browser("Target.getTargets", base::Json::object(), settings.command_limit));
  const base::Json* result = base::arg_member(r, "result");
  const base::Json* infos = result ? base::arg_member(*result, "targetInfos") : nullptr;
  if (!infos || !infos->is_array()) return base::Error("the browser did not list its pages");
  std::map<std::string, std::string> out;
  for (const auto& t : *infos) {
    const std::string* type = base::string_arg(t, "type");
    const std::string* id = base::string_arg(t, "targetId");
    if (!type || *type != "page" || !id) continue;
    const std::string* title = base::string_arg(t, "title");
    out[*id] = title ? *title : std::string();
  }
  return out;
}

// The id of the page's main frame; empty when the page does not say.
base::Result<std::string> main_frame_id(CdpSession& session) {
  base::Json r = KV_TRY(session.send("Page.getFrameTree", base::Json::object()));
  const base::Json* result = base::arg_member(r, "result");
  const base::Json* tree = result ? base::arg_member(*result, "frameTree") : nullptr;
  const base::Json* frame = tree ? base::arg_member(*tree, "frame") : nullptr;
  const std::string* id = frame ? base::string_arg(*frame, "id") : nullptr;
  return id ? *id : std::string();
}

// What find_and_click watches from Ctrl+F on: the find bar of the run's page holds the keyboard
// while the run goes on, the window seen in front stays there, the run's page is the tab it
// shows and has given the keyboard up (to the find bar), and neither a new page (a tab or a
// window) nor a navigation of the run's page came since.
struct FindBarWatch {
  DesktopSession& s;
  const RunPage& page;
  CdpSession& session;
  WindowEntry looked;
  std::map<std::string, std::string> pages_before;
};

// Why the find bar may not hold the keyboard now; nullopt when it does, as far as can be seen.
std::optional<std::string> find_bar_lost(FindBarWatch& w) {
  if (w.page.stopped && w.page.stopped()) return "Kavrin was stopped";
  auto now = w.s.active_window();
  if (!now || *now != w.looked.id) {
    auto front = front_window(w.s);
    return (front ? window_name(*front) : std::string("no window")) +
           " came to the front in place of " + window_name(w.looked);
  }
  // A dialog takes the keyboard, and the page answers nothing while it is open.
  auto dialog_opened = [&]() -> std::optional<std::string> {
    const auto& dialog = w.session.dialog();
    if (!dialog) return std::nullopt;
    return "the page opened a JavaScript " + (dialog->type.empty() ? "" : dialog->type + " ") +
           "dialog";
  };
  w.session.poll();
  if (auto dialog = dialog_opened()) return dialog;
  const std::string navigated = "the page this run drives began to load another document";
  if (w.session.navigations() > 0) return navigated;
  auto pages = open_pages(w.session, w.page.settings);
  // A look the stop cut short tells nothing.
  if (w.page.stopped && w.page.stopped()) return "Kavrin was stopped";
  if (auto dialog = dialog_opened()) return dialog;
  if (!pages.ok())
    return "the browser did not say which pages it has open (" + pages.error().message() + ")";
  for (const auto& [id, title] : *pages)
    if (!w.pages_before.contains(id))
      return "a new tab or window opened (titled " +
             base::dump_json(base::Json(std::string(base::take_chars(title, 200)))) + ")";
  auto facts = page_facts(w.session);
  if (w.page.stopped && w.page.stopped()) return "Kavrin was stopped";
  if (auto dialog = dialog_opened()) return dialog;
  if (!facts.ok()) return "the page did not answer (" + facts.error().message() + ")";
  if (w.session.navigations() > 0) return navigated;
  if (!facts->visible) return "the page this run drives is no longer the tab shown";
  if (facts->focused) return "the page this run drives took the keyboard back from the find bar";
  return std::nullopt;
}

// A stop's text, followed by what the model can do about a dialog the page shows.
Outcome stopped_find(FindBarWatch& w, std::string text) {
  if (w.session.dialog()) text += " " + dialog_text(*w.session.dialog());
  return failure(std::move(text));
}

// Types `text` into the find bar a few characters at a time, confirming before each few that
// the find bar holds the keyboard; `typed` counts the characters typed. A refusal saying where
// the characters went when it no longer does.
base::Result<std::optional<Outcome>> type_into_find_bar(FindBarWatch& w, const std::string& text,
                                                        const std::string& bar, size_t& typed) {
  const size_t total = base::char_count(text);
  size_t last = 0;
  for (size_t at = 0; at < text.size();) {
    if (auto why = find_bar_lost(w)) {
      if (typed == 0)
        return stopped_find(w, "Stopped: " + *why +
                                   ". Nothing was typed; no more keys were pressed, and no Enter.");
      return stopped_find(
          w, "Stopped: " + *why + ". " + std::to_string(typed) + " of " + std::to_string(total) +
                 " characters were typed, each just after a look saw " + bar +
                 " hold the keyboard (the last " + std::to_string(last) +
                 " may have reached what holds it now); no more keys were pressed, nothing "
                 "was removed, and no Enter.");
    }
    size_t from = at;
    size_t n = 0;
    while (at < text.size() && n < kKeysPerLook) {
      (void)base::next_code_point(text, at);
      ++n;
    }
    if (auto refused = KV_TRY(type_or_refuse(w.s, text.substr(from, at - from)))) return refused;
    typed += n;
    last = n;
  }
  return std::nullopt;
}

// The refusal of a text the find bar cannot hold: one line without controls.
std::optional<Outcome> refuse_controls(const std::string& text) {
  if (base::strip_terminal_controls_one_line(text) == text) return std::nullopt;
  return failure("Refused: the text " + base::quoted_head_and_tail(text) +
                 " holds a line break or another control character, which a find bar does not "
                 "take (a line break would go as Enter to whatever holds the keyboard); nothing "
                 "was typed. Give the words of one line.");
}

// Ctrl+F, the text typed into the find bar and removed again, Escape, and a click on the word
// found on screen.
base::Result<Outcome> find_and_click(DesktopSession& s, DesktopAccess& access,
                                     const std::string& wanted, const RunPage& page) {
  if (auto refused = refuse_controls(wanted)) return std::move(*refused);
  if (base::char_count(wanted) > kMaxTypedChars) return KV_TRY(type_text(s, wanted));
  BrowserInFront front = browser_in_front(s, true);
  if (front.refusal) return std::move(*front.refusal);
  PageFacts before;
  ShownPage shown = KV_TRY(shown_run_page(s, *front.window, page, before));
  if (auto* refused = std::get_if<Outcome>(&shown)) return std::move(*refused);
  CdpSession& session = *std::get<CdpSession*>(shown);
  const WindowEntry& looked = *front.window;
  // Only a page that holds the keyboard shows that its window is the one in front: another
  // window of the browser may show a page of the same title.
  if (!KV_TRY(move_keyboard_into_page(s, *front.window, page, session, before)))
    return failure("The page this run drives does not hold the keyboard in " + window_name(looked) +
                   " (another window of the browser is in front, or the browser's own bar "
                   "holds the keyboard); nothing was typed. Click into the page first "
                   "(click_text), or use cdp_read_page and cdp_click, which need no keyboard.");
  const std::string main_frame = KV_TRY(main_frame_id(session));
  FindBarWatch watch{s, page, session, looked, KV_TRY(open_pages(session, page.settings))};
  session.watch_navigations(main_frame);
  if (auto changed = front_changed(s, page, looked, "Nothing was typed")) return *changed;
  KV_TRY_VOID(combination(s, "ctrl", "f"));
  pause_ms(200);
  // A page that holds the keyboard can take Ctrl+F itself: its text would then go into the
  // page's focused field. The find bar shows it took the keys by taking the focus from the
  // page, which was seen to hold it.
  auto page_focused = [&]() -> base::Result<bool> { return KV_TRY(page_facts(session)).focused; };
  const Outcome stopped =
      failure("Stopped: Kavrin was stopped. Nothing was typed; no more keys were pressed.");
  bool focused = true;
  for (int waited = 200;; waited += 100) {
    auto now = page_focused();
    // A look the stop cut short tells nothing.
    if (page.stopped && page.stopped()) return stopped;
    focused = KV_TRY(std::move(now));
    if (!focused || waited >= 1000) break;
    pause_ms(100);
  }
  if (focused)
    return failure("The page in " + window_name(looked) +
                   " kept the keyboard after Ctrl+F (it takes that key itself), so no find "
                   "bar took it; nothing was typed. Use cdp_read_page to read its text and "
                   "cdp_click to click an element, which need no keyboard.");
  const std::string bar = "the find bar of " + window_name(looked);
  size_t typed = 0;
  if (auto cut = KV_TRY(type_into_find_bar(watch, wanted, bar, typed))) return *cut;
  pause_ms(300);
  // Closing the find bar would leave the match selected, white on blue, which the recognizer
  // cannot read, and no key clears that selection afterwards. Emptying the search text first
  // makes the browser drop the selection while the page stays scrolled to the match. Only
  // the characters typed are removed, and only while the find bar holds the keyboard.
  const std::string all_typed = std::to_string(typed) + " characters were typed into " + bar;
  for (size_t removed = 0; removed < typed; ++removed) {
    if (removed % kKeysPerLook == 0)
      if (auto why = find_bar_lost(watch))
        return stopped_find(watch, "Stopped: " + *why + ". " + all_typed + ", of which " +
                                       std::to_string(removed) +
                                       " were removed; no more keys were pressed, and no Enter.");
    KV_TRY_VOID(press_key(s, kVkBackspace));
  }
  pause_ms(300);
  if (auto why = find_bar_lost(watch))
    return stopped_find(
        watch, "Stopped: " + *why + ". " + all_typed +
                   " and removed; the find bar was not closed, and no more keys were pressed.");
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

// The refusal of an empty or blank text: every word on screen contains it, so the first word
// would be clicked.
std::optional<Outcome> refuse_blank(const std::string& action, const std::string& text) {
  if (!base::is_blank(text)) return std::nullopt;
  return failure(
      "Refused: the text is empty or only spaces, which every word on screen "
      "contains; nothing was " +
      std::string(action == "hover_text" ? "hovered" : "typed or clicked") + ". Give the word to " +
      (action == "hover_text" ? "hover over" : "click") +
      " as it shows on the screen (read_page lists the words).");
}

// Where the page and its scrolled parts stand: `y` is the page's own position; `key` changes
// when any of them moves.
struct ScrollState {
  double y = 0;
  std::string key;
  bool operator==(const ScrollState&) const = default;
};

base::Result<ScrollState> scroll_state(CdpSession& session) {
  if (auto dialog = open_dialog_error(session)) return std::move(*dialog);
  base::Json v = KV_TRY(cdp_evaluate_value(
      session,
      "(() => { const parts = [scrollX, scrollY]; let n = 0;"
      " for (const e of document.querySelectorAll('*')) {"
      "  if (e.scrollTop || e.scrollLeft) parts.push(n, e.scrollTop, e.scrollLeft);"
      "  if (++n > 50000) break; }"
      " return {y: scrollY, key: parts.join(',')}; })()"));
  if (!v.is_object() || !v.contains("y") || !v["y"].is_number() || !v.contains("key") ||
      !v["key"].is_string())
    return base::Error("the page did not say where it stands");
  return ScrollState{v["y"].get<double>(), v["key"].get<std::string>()};
}

// How long a scroll is given to begin (the browser animates it) and to come to rest.
constexpr int kScrollStartMs = 1500;
constexpr int kScrollRestMs = 1500;
constexpr int kScrollPollMs = 100;

std::string y_text(double y) {
  return std::to_string(static_cast<int64_t>(y));
}

// PageDown or PageUp into the run's page in the window in front, said as a scroll only when
// the page (or a scrolled part of it) moved. The keyboard is moved into the page first: right
// after the browser opens, its address bar holds it, and the key would move nothing.
base::Result<Outcome> scroll_run_page(DesktopSession& s, const WindowEntry& front,
                                      const RunPage& page, CdpSession& session, PageFacts& facts,
                                      bool down) {
  const char* key = down ? "PageDown" : "PageUp";
  if (!KV_TRY(move_keyboard_into_page(s, front, page, session, facts)))
    return failure(
        "The page this run drives does not hold the keyboard in " + window_name(front) +
        " (another window of the browser is in front, or the browser's own bar holds the "
        "keyboard); no key was pressed. Click into the page first (click_text), or scroll it "
        "with cdp_evaluate (window.scrollBy), which needs no keyboard.");
  const ScrollState before = KV_TRY(scroll_state(session));
  if (auto changed = front_changed(s, page, front, "No key was pressed")) return *changed;
  KV_TRY_VOID(press_key(s, down ? kVkPageDown : kVkPageUp));
  ScrollState now = before;
  for (int waited = 0; now == before && waited < kScrollStartMs; waited += kScrollPollMs) {
    pause_ms(kScrollPollMs);
    now = KV_TRY(scroll_state(session));
  }
  if (now == before)
    return failure(std::string("Pressed ") + key + " in " + window_name(front) +
                   ", but the page did not move (it stays at y=" + y_text(before.y) +
                   "): it may be at its " + (down ? "end" : "top") +
                   " already, or a field that uses the key holds the keyboard.");
  // The browser animates the scroll: its end is where it comes to rest.
  for (int waited = 0; waited < kScrollRestMs; waited += kScrollPollMs) {
    pause_ms(kScrollPollMs);
    ScrollState later = KV_TRY(scroll_state(session));
    if (later == now) break;
    now = later;
  }
  std::string said = down ? "Scrolled down (PageDown)" : "Scrolled up (PageUp)";
  if (now.y != before.y)
    return success(said + ": the page moved from y=" + y_text(before.y) + " to y=" + y_text(now.y));
  return success(said + ": a scrolled part of the page moved (the page itself stays at y=" +
                 y_text(now.y) + ")");
}

}  // namespace

bool presses_keys(const std::string& action) {
  for (const char* a : kKeyActions)
    if (action == a) return true;
  return false;
}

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
  if (const std::string* text = base::string_arg(args, "text");
      text && (action == "click_text" || action == "find_and_click" || action == "hover_text"))
    if (auto refused = refuse_blank(action, *text)) return std::move(*refused);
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
  if (action == "find_and_click")
    return find_and_click(s, access, *base::string_arg(args, "text"), page);
  std::optional<WindowEntry> front;
  if (presses_keys(action)) {
    // A browser's shortcut is a command to a terminal, and an app or pop-up window reads F5 or
    // Ctrl+W as the browser's own (Ctrl+W closes it): a tabbed window of a browser only.
    BrowserInFront in_front = browser_in_front(s, true, page.browser_pid);
    if (in_front.refusal) return std::move(*in_front.refusal);
    front = std::move(in_front.window);
    if (page.stopped && page.stopped())
      return failure("Stopped: Kavrin was stopped; no key was pressed.");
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
    PageFacts facts;
    ShownPage shown = KV_TRY(shown_run_page(s, *front, page, facts));
    if (auto* session = std::get_if<CdpSession*>(&shown))
      return scroll_run_page(s, *front, page, **session, facts, down);
    // Another page than the run's: whether it moved cannot be read.
    if (page.stopped && page.stopped())
      return failure("Stopped: Kavrin was stopped; no key was pressed.");
    KV_TRY_VOID(press_key(s, down ? kVkPageDown : kVkPageUp));
    pause_ms(200);
    return success(std::string("Pressed ") + (down ? "PageDown" : "PageUp") + " in " +
                   window_name(*front) +
                   "; whether the page moved is not known, as it is not the page this run "
                   "drives over DevTools (cdp_evaluate reads and sets that page's position).");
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
