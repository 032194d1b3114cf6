// The browser tool's pieces that need no browser: word matching, the keyboard and
// screen-reading actions on a recorded session, the target list, the page-side helpers, the
// launch arguments and the profile directory checks.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "desktop/browser_keys.h"
#include "desktop/browser_tool.h"
#include "desktop/cdp_page.h"
#include "desktop/windows.h"
#include "desktop/word_match.h"
#include "fake_session.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using base::Json;
using desktop::OcrWord;
using ::testing::HasSubstr;

std::vector<OcrWord> words(std::initializer_list<const char*> texts) {
  std::vector<OcrWord> out;
  uint32_t x = 0;
  for (const char* t : texts) out.push_back(OcrWord{t, x += 100, 50, 41, 21});
  return out;
}

TEST(WordMatch, ExactBeforeContainedCaseInsensitive) {
  struct Case {
    std::vector<OcrWord> list;
    const char* wanted;
    std::optional<size_t> exact_first, containing;
  };
  const Case cases[] = {
      {words({"Logins", "login"}), "LOGIN", 1, 0},
      {words({"Signup"}), "sign", 0, 0},
      {words({"alpha", "beta"}), "gamma", std::nullopt, std::nullopt},
      {words({"ÄRGER", "ärger"}), "Ärger", 0, 0},
      {words({"x", "y"}), "", 0, 0},  // an empty text is in every word
      {words({"log", "in"}), "log in", std::nullopt, std::nullopt},
      {{}, "a", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::find_word_exact_first(c.list, c.wanted), c.exact_first) << c.wanted;
    EXPECT_EQ(desktop::find_word_containing(c.list, c.wanted), c.containing) << c.wanted;
  }
  auto centre = desktop::word_centre(OcrWord{"w", 100, 50, 41, 21});
  EXPECT_EQ(centre.x, 120);
  EXPECT_EQ(centre.y, 60);
}

// A page over a scripted DevTools connection: every Runtime.evaluate is answered with the
// page's facts (its title, shown, whether it holds the keyboard) as `focused` and `visible` say
// now, the browser's pages as `pages` says, and the main frame is "F". `event`, when it gives
// one, comes before the next reply.
class FakePagePeer : public desktop::WebSocketConnection {
 public:
  std::function<bool()> focused = [] { return true; };
  std::function<bool()> visible = [] { return true; };
  std::function<std::vector<std::string>()> pages = [] { return std::vector<std::string>{"A"}; };
  std::function<std::optional<Json>()> event = [] { return std::optional<Json>(); };
  // The page's scroll position, read by the scroll actions.
  std::function<double()> scroll_y = [] { return 0.0; };
  std::vector<std::string> methods;
  bool send_text(const std::string& text, std::chrono::milliseconds, std::string&) override {
    Json m = Json::parse(text);
    methods.push_back(m.value("method", ""));
    Json result;
    const std::string expression =
        m.contains("params") && m["params"].is_object() ? m["params"].value("expression", "") : "";
    if (methods.back() == "Target.getTargetInfo") {
      result = {{"targetInfo", {{"title", "Start"}}}};
    } else if (expression.find("scrollY") != std::string::npos) {
      double y = scroll_y();
      result = {{"result", {{"value", {{"y", y}, {"key", std::to_string(y)}}}}}};
    } else if (methods.back() == "Target.getTargets") {
      result["targetInfos"] = Json::array();
      for (const auto& id : pages())
        result["targetInfos"].push_back({{"targetId", id}, {"type", "page"}, {"title", id}});
    } else if (methods.back() == "Page.getFrameTree") {
      result = {{"frameTree", {{"frame", {{"id", "F"}}}}}};
    } else {
      Json value = {{"title", "Start"}, {"visible", visible()}, {"focused", focused()}};
      result = {{"result", {{"value", value}}}};
    }
    if (auto e = event()) replies_.push_back(e->dump());
    replies_.push_back(Json{{"id", m["id"]}, {"result", result}}.dump());
    return true;
  }
  desktop::WsFrame read(std::chrono::milliseconds) override {
    if (replies_.empty()) return {desktop::WsFrame::Kind::TimedOut, ""};
    std::string r = replies_.front();
    replies_.erase(replies_.begin());
    return {desktop::WsFrame::Kind::Text, r};
  }

 private:
  std::vector<std::string> replies_;
};

// A process whose program is named as a browser's (a copy of sleep called "chromium"): the
// owner the windowing system names for the fake browser window.
class NamedBrowserProcess {
 public:
  NamedBrowserProcess() {
    const auto copy = dir_ / "chromium";
    std::filesystem::copy_file("/bin/sleep", copy);
    platform::ProcessSpec spec;
    spec.argv = {copy.string(), "600"};
    auto child = platform::ChildProcess::spawn(
        spec, [](std::string_view) {}, [](std::string_view) {});
    if (child.ok()) child_ = std::move(*child);
  }
  int64_t pid() const { return child_ ? child_->pid() : 0; }

 private:
  TempDir dir_;
  std::unique_ptr<platform::ChildProcess> child_;
};

// A process id that names no process any more.
int64_t ended_process() {
  platform::ProcessSpec spec;
  spec.argv = {"/bin/true"};
  auto child = platform::ChildProcess::spawn(
      spec, [](std::string_view) {}, [](std::string_view) {});
  if (!child.ok()) return 0;
  int64_t pid = (*child)->pid();
  (void)(*child)->wait();
  return pid;
}

class BrowserKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_ = new NamedBrowserProcess(); }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  static inline NamedBrowserProcess* browser_ = nullptr;

  base::Result<desktop::Outcome> run(const Json& args) {
    desktop::BrowserDeps deps;
    deps.desktop = &access_;
    deps.cdp.cancel = cancel_;
    deps.network = []() -> base::Result<desktop::CdpModule*> {
      return base::Error("no network in this test");
    };
    return desktop::desktop_browser(deps, args);
  }
  // The same on the run's page, shown in the window in front.
  base::Result<desktop::Outcome> run_on_page(const Json& args, int64_t browser_pid = 0) {
    auto session = access_.open_session();
    EXPECT_TRUE(session.ok() && *session);
    desktop::CdpSession page(peer_, desktop::CdpSettings{});
    desktop::RunPage run_page;
    run_page.connect = [&]() -> base::Result<desktop::CdpSession*> { return &page; };
    run_page.stopped = stopped_;
    run_page.browser_pid = browser_pid;
    return desktop::run_keyboard_browser_action(**session, access_, args["action"], args, run_page);
  }
  // The keys and characters sent, in order.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& line : access_.log)
      if (line.starts_with("key ") || line.starts_with("char ")) out.push_back(line);
    return out;
  }
  // The next session: a 4x2 screen with a browser's window in front.
  void next_session() {
    access_.next = std::make_unique<FakeSession>(&access_.log);
    access_.next->screen = desktop::Capture{4, 2, std::string(32, '\0')};
    access_.next->windows_list = {
        desktop::WindowEntry{7, "Start - Chromium", "Chromium", 0, 0, 4, 2, false, 0, 0, false,
                             browser_->pid()},
        desktop::WindowEntry{8, "Term", "XTerm", 0, 0, 4, 2, false, 0, 0, false, ::getpid()}};
    access_.next->active = 7;
  }
  void SetUp() override {
    next_session();
    desktop::OcrReading r;
    r.text = "Logins login";
    r.words = words({"Logins", "login"});
    access_.reading = r;
    // The page holds the keyboard until Ctrl+F has gone to the browser.
    peer_->focused = [this] {
      return std::find(access_.log.begin(), access_.log.end(), "key 46 down") == access_.log.end();
    };
  }
  FakeAccess access_;
  std::shared_ptr<FakePagePeer> peer_ = std::make_shared<FakePagePeer>();
  std::function<bool()> stopped_ = [] { return false; };
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(BrowserKeys, ClickTextPrefersTheExactWordAndFindTakesTheFirstContaining) {
  auto clicked = run({{"action", "click_text"}, {"text", "LOGIN"}});
  ASSERT_TRUE(clicked.ok()) << clicked.error().message();
  EXPECT_EQ(clicked->output, "Clicked \"login\" at center=(220,60), bbox=(200,50,41,21)");
  EXPECT_TRUE(clicked->duration_ms.has_value());
  EXPECT_THAT(access_.log, ::testing::Contains("move 220 60"));

  next_session();
  access_.log.clear();
  auto found = run_on_page({{"action", "find_and_click"}, {"text", "LOGIN"}});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->output, "Found and clicked \"Logins\" at center=(120,60)");
  // The search text is emptied before the find bar closes, so no match is left selected: the
  // five characters typed, and nothing before them.
  EXPECT_THAT(keys(), ::testing::ElementsAre(
                          "key 11 down", "key 46 down", "key 46 up", "key 11 up", "char 76",
                          "char 79", "char 71", "char 73", "char 78", "key 08 down", "key 08 up",
                          "key 08 down", "key 08 up", "key 08 down", "key 08 up", "key 08 down",
                          "key 08 up", "key 08 down", "key 08 up", "key 1B down", "key 1B up"));
  // Each action read the screen once, in memory: nothing is written anywhere.
  EXPECT_THAT(access_.recognized, ::testing::ElementsAre("4x2", "4x2"));
}

// The find bar gets the text only once it has taken the keyboard from the page, and only while
// the browser's window stays in front: a window that comes to the front stops the typing at the
// next look, and the result says how many characters went where.
TEST_F(BrowserKeys, FindTypesOnlyIntoAFindBarThatTookTheKeysOfTheWindowInFront) {
  const std::string text(20, 'a');
  // The page takes Ctrl+F itself: nothing is typed into its focused field.
  peer_->focused = [] { return true; };
  auto kept = run_on_page({{"action", "find_and_click"}, {"text", text}});
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->output,
            "The page in \"Start - Chromium\" (Chromium) kept the keyboard after Ctrl+F (it "
            "takes that key itself), so no find bar took it; nothing was typed. Use "
            "cdp_read_page to read its text and cdp_click to click an element, which need no "
            "keyboard.");
  EXPECT_THAT(keys(),
              ::testing::ElementsAre("key 11 down", "key 46 down", "key 46 up", "key 11 up"));

  SetUp();
  access_.log.clear();
  access_.next->front_changes_after_chars = 11;
  access_.next->next_front = 8;
  auto stopped = run_on_page({{"action", "find_and_click"}, {"text", text}});
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_FALSE(stopped->success);
  EXPECT_EQ(stopped->output,
            "Stopped: \"Term\" (XTerm) came to the front in place of \"Start - Chromium\" "
            "(Chromium). 11 of 20 characters were typed, each just after a look saw the find bar "
            "of \"Start - Chromium\" (Chromium) hold the keyboard (the last 1 may have reached "
            "what holds it now); no more keys were pressed, nothing was removed, and no Enter.");
  auto sent = keys();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "char 97"), 11);
  EXPECT_THAT(sent, ::testing::Not(::testing::Contains("key 08 down")));
  EXPECT_THAT(sent, ::testing::Not(::testing::Contains("key 1B down")));
}

// Before every key, and before removing them, the find bar of the run's page must still hold
// the keyboard: a new tab or window, a navigation of the page, another tab shown, the page
// taking the keyboard back or a stop of the run end the typing at once; a text of more than one
// line, and a page that does not hold the keyboard before Ctrl+F, get no key at all.
TEST_F(BrowserKeys, FindStopsWhenItsFindBarMayNoLongerHoldTheKeyboard) {
  auto chars = [this] {
    auto all = keys();
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& k) { return k.starts_with("char "); });
  };
  const std::string typed3 =
      "3 of 6 characters were typed, each just after a look saw the find bar of \"Start - "
      "Chromium\" (Chromium) hold the keyboard (the last 1 may have reached what holds it now); "
      "no more keys were pressed, nothing was removed, and no Enter.";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string text;
    std::string output;
    long chars;
  };
  const Case cases[] = {
      {"new tab",
       [this] {
         peer_->pages = [this] {
           return keys().size() > 6 ? std::vector<std::string>{"A", "B"}
                                    : std::vector<std::string>{"A"};
         };
       },
       "zzqqse", "Stopped: a new tab or window opened (titled \"B\"). " + typed3, 3},
      {"navigation",
       [this] {
         peer_->event = [this] {
           return keys().size() > 6
                      ? std::optional<Json>(Json{{"method", "Page.frameRequestedNavigation"},
                                                 {"params", {{"frameId", "F"}}}})
                      : std::nullopt;
         };
       },
       "zzqqse", "Stopped: the page this run drives began to load another document. " + typed3, 3},
      {"tab hidden", [this] { peer_->visible = [this] { return keys().size() <= 6; }; }, "zzqqse",
       "Stopped: the page this run drives is no longer the tab shown. " + typed3, 3},
      {"focus back",
       [this] {
         peer_->focused = [this] {
           auto k = keys();
           return std::find(k.begin(), k.end(), "key 46 down") == k.end() || k.size() > 6;
         };
       },
       "zzqqse",
       "Stopped: the page this run drives took the keyboard back from the find bar. " + typed3, 3},
      {"stop", [this] { stopped_ = [this] { return keys().size() > 6; }; }, "zzqqse",
       "Stopped: Kavrin was stopped. " + typed3, 3},
      // A dialog stops the typing at once, and is said as the DevTools actions say it.
      {"dialog",
       [this] {
         peer_->event = [this] {
           return keys().size() > 6 ? std::optional<Json>(Json{
                                          {"method", "Page.javascriptDialogOpening"},
                                          {"params", {{"type", "confirm"}, {"message", "Leave?"}}}})
                                    : std::nullopt;
         };
       },
       "zzqqse",
       "Stopped: the page opened a JavaScript confirm dialog. " + typed3 +
           " The page shows a JavaScript confirm dialog: \"Leave?\". The page does nothing else "
           "until it is answered: cdp_type with text \"\\n\" accepts it (OK), cdp_type with "
           "text \"\\u001b\" (Escape) dismisses it (Cancel); no selector is needed.",
       3},
      {"line break", [] {}, "zzqq\nsecret",
       "Refused: the text \"zzqq\\nsecret\" holds a line break or another control character, "
       "which a find bar does not take (a line break would go as Enter to whatever holds the "
       "keyboard); nothing was typed. Give the words of one line.",
       0},
      {"not focused", [this] { peer_->focused = [] { return false; }; }, "zzqqse",
       "The page this run drives does not hold the keyboard in \"Start - Chromium\" (Chromium) "
       "(another window of the browser is in front, or the browser's own bar holds the "
       "keyboard); nothing was typed. Click into the page first (click_text), or use "
       "cdp_read_page and cdp_click, which need no keyboard.",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    peer_->pages = [] { return std::vector<std::string>{"A"}; };
    peer_->event = [] { return std::optional<Json>(); };
    peer_->visible = [] { return true; };
    stopped_ = [] { return false; };
    access_.log.clear();
    c.arrange();
    auto r = run_on_page({{"action", "find_and_click"}, {"text", c.text}});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->output, c.output);
    EXPECT_EQ(chars(), c.chars);
    EXPECT_THAT(keys(), ::testing::Not(::testing::Contains("key 08 down")));
    EXPECT_THAT(keys(), ::testing::Not(::testing::Contains("key 0D down")));
  }
}

// Right after the browser opens, its address bar holds the keyboard: find_and_click and the
// scrolls move it into the run's page (F6, pressed only while the page is seen not to hold it,
// and only while the window in front is the only one of its browser naming the page), and the
// page's own word confirms it. A second window naming the page gets no key.
TEST_F(BrowserKeys, FindAndScrollMoveTheKeyboardFromTheBrowsersBarIntoThePage) {
  auto pressed = [this](const char* key) {
    auto k = keys();
    return std::find(k.begin(), k.end(), std::string("key ") + key + " down") != k.end();
  };
  auto bar_until_f6 = [&] { peer_->focused = [&] { return pressed("75") && !pressed("46"); }; };
  bar_until_f6();
  auto found = run_on_page({{"action", "find_and_click"}, {"text", "LOGIN"}});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->output, "Found and clicked \"Logins\" at center=(120,60)");
  auto sent = keys();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              ::testing::ElementsAre("key 75 down", "key 75 up", "key 11 down", "key 46 down"));

  // Another window of the same browser names the page: no key at all.
  SetUp();
  access_.log.clear();
  bar_until_f6();
  auto second = access_.next->windows_list[0];
  second.id = 9;
  access_.next->windows_list.push_back(second);
  auto refused = run_on_page({{"action", "find_and_click"}, {"text", "LOGIN"}});
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  EXPECT_THAT(refused->output,
              ::testing::StartsWith("The page this run drives does not hold the keyboard in "));
  EXPECT_THAT(keys(), ::testing::IsEmpty());

  // A scroll is said with where the page went; a key that moved nothing is said as such.
  SetUp();
  access_.log.clear();
  bar_until_f6();
  peer_->scroll_y = [&] { return pressed("22") ? 600.0 : 0.0; };
  auto down = run_on_page({{"action", "scroll_down"}});
  ASSERT_TRUE(down.ok()) << down.error().message();
  EXPECT_TRUE(down->success);
  EXPECT_EQ(down->output, "Scrolled down (PageDown): the page moved from y=0 to y=600");
  EXPECT_THAT(keys(),
              ::testing::ElementsAre("key 75 down", "key 75 up", "key 22 down", "key 22 up"));
  SetUp();
  access_.log.clear();
  peer_->scroll_y = [] { return 0.0; };
  auto up = run_on_page({{"action", "scroll_up"}});
  ASSERT_TRUE(up.ok()) << up.error().message();
  EXPECT_FALSE(up->success);
  EXPECT_EQ(up->output,
            "Pressed PageUp in \"Start - Chromium\" (Chromium), but the page did not move (it "
            "stays at y=0): it may be at its top already, or a field that uses the key holds the "
            "keyboard.");
  EXPECT_THAT(keys(), ::testing::ElementsAre("key 21 down", "key 21 up"));
}

// navigate presses no key: it loads the URL over DevTools into the run's page, when the tabbed
// window in front shows it; a browser's app or pop-up window has no address bar.
TEST_F(BrowserKeys, NavigateActsOnlyInATabbedWindowShowingTheRunsPage) {
  access_.next->roles[7] = "pop-up";
  auto popup = run_on_page({{"action", "navigate"}, {"url", "http://x/"}});
  ASSERT_TRUE(popup.ok()) << popup.error().message();
  EXPECT_EQ(popup->output,
            "The window in front is \"Start - Chromium\" (Chromium), a browser's app or pop-up "
            "window, which has no address bar; nothing was typed" +
                std::string(desktop::kBringBrowserAdvice));
  next_session();
  access_.next->windows_list[0].title = "Other - Chromium";
  auto other = run_on_page({{"action", "navigate"}, {"url", "http://x/"}});
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_EQ(other->output,
            "The window in front is \"Other - Chromium\" (Chromium), which does not show the "
            "page this run drives (titled \"Start\"); nothing was typed. Only in the page this "
            "run drives over DevTools can Kavrin tell whether its keys reach the browser or the "
            "page. cdp_navigate loads an address into that page with no window in front "
            "(opening it first when there is none), and cdp_click, cdp_type and cdp_read_page "
            "act on it likewise.");
  EXPECT_THAT(keys(), ::testing::IsEmpty());
  EXPECT_THAT(peer_->methods, ::testing::Not(::testing::Contains("Page.navigate")));
}

TEST_F(BrowserKeys, ArgumentsUnknownActionsAndRefusedText) {
  const std::string blank_click =
      "Refused: the text is empty or only spaces, which every word on screen contains; nothing "
      "was typed or clicked. Give the word to click as it shows on the screen (read_page lists "
      "the words).";
  struct Case {
    Json args;
    std::optional<std::string> error;  // else the failure text
    std::string failure;
  };
  const Case cases[] = {
      {Json::object(), std::nullopt, "Unknown browser action: "},
      {{{"action", 3}}, std::nullopt, "Unknown browser action: "},
      {{{"action", "Navigate"}}, std::nullopt, "Unknown browser action: Navigate"},
      {{{"action", "navigate"}}, "Missing 'url' for navigate", ""},
      {{{"action", "hover"}, {"x", 1.5}, {"y", 2}}, "Missing 'x' coordinate for hover", ""},
      {{{"action", "hover"}, {"x", 1}, {"y", "2"}}, "Missing 'y' coordinate for hover", ""},
      {{{"action", "hover_text"}}, "Missing 'text' for hover_text", ""},
      // The screen here is 4x2 pixels.
      {{{"action", "hover"}, {"x", 4}, {"y", 0}},
       std::nullopt,
       "Point (4, 0) is outside the screen, which is 4×2 (x from 0 to 3, y from 0 to 1); the "
       "pointer was not moved."},
      {{{"action", "click_text"}, {"text", "absent"}},
       std::nullopt,
       "Text \"absent\" not found on screen. Visible words: Logins, login"},
      // Every word contains an empty text: the first on screen would be clicked.
      {{{"action", "click_text"}, {"text", ""}}, std::nullopt, blank_click},
      {{{"action", "click_text"}, {"text", " \u3000"}}, std::nullopt, blank_click},
      {{{"action", "find_and_click"}, {"text", "\u00a0\t"}}, std::nullopt, blank_click},
      {{{"action", "find_and_click"}, {"text", ""}}, std::nullopt, blank_click},
      {{{"action", "hover_text"}, {"text", "\u2003"}},
       std::nullopt,
       "Refused: the text is empty or only spaces, which every word on screen contains; nothing "
       "was hovered. Give the word to hover over as it shows on the screen (read_page lists the "
       "words)."},
      // Without a page of the run's, navigate has nowhere to go, and Enter is never pressed.
      {{{"action", "navigate"}, {"url", std::string(501, 'u')}},
       std::nullopt,
       "The window in front is \"Start - Chromium\" (Chromium), and this run drives no browser "
       "page yet; nothing was typed. Only in the page this run drives over DevTools can Kavrin "
       "tell whether its keys reach the browser or the page. cdp_navigate loads an address "
       "into that page with no window in front (opening it first when there is none), and "
       "cdp_click, cdp_type and cdp_read_page act on it likewise."},
  };
  for (const auto& c : cases) {
    next_session();
    auto r = run(c.args);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.args.dump();
      EXPECT_EQ(r.error().message(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.args.dump();
      EXPECT_FALSE(r->success);
      EXPECT_EQ(r->output, c.failure);
      EXPECT_TRUE(r->duration_ms.has_value());
    }
  }
  EXPECT_THAT(access_.log, ::testing::Not(::testing::Contains("key 0D down")));
  EXPECT_THAT(access_.log, ::testing::Not(::testing::Contains("move 4 0")));
  EXPECT_THAT(keys(), ::testing::IsEmpty());
  EXPECT_THAT(access_.log, ::testing::Not(::testing::Contains("left down")));
  access_.display = false;
  auto none = run({{"action", "read_page"}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->output, desktop::kNoDisplayText);
}

// Keys go only to a browser: with anything else in front (a terminal would run a "URL" typed
// and entered into it) the key actions press nothing and say what is in front.
TEST_F(BrowserKeys, KeyActionsPressNothingUnlessABrowserIsInFront) {
  const std::string advice =
      ". Bring the browser to the front first (desktop_window_action with action \"focus\"), or "
      "use the DevTools actions, which need no window in front: cdp_navigate to load an address, "
      "cdp_click and cdp_type to click and type, cdp_read_page to read the page.";
  struct Front {
    std::optional<desktop::WindowEntry> window;
    std::string refusal;
    bool listed = true;  // false: the focus is on a window of the window manager's own
  };
  const std::string no_owner =
      ", whose owner is no running process of this machine (the windowing system names none, "
      "or it has ended); nothing was typed" +
      advice;
  const int64_t self = ::getpid();
  const Front fronts[] = {
      {desktop::WindowEntry{3, "user@host: ~\x1b]0;x\x07", "XTerm", 0, 0, 4, 2, false, 0, 0, false,
                            self},
       "The window in front is \"user@host: ~]0;x\" (XTerm), not a browser; nothing was typed" +
           advice},
      {desktop::WindowEntry{3, "", "", 0, 0, 4, 2, false, 0, 0, false, self},
       "The window in front is \"(untitled)\" (no class), not a browser; nothing was typed" +
           advice},
      // A browser's class on a window whose owner has ended, or that names no owner.
      {desktop::WindowEntry{3, "Old - Chromium", "Chromium", 0, 0, 4, 2, false, 0, 0, true,
                            ended_process()},
       "The window in front is \"Old - Chromium\" (Chromium)" + no_owner},
      {desktop::WindowEntry{3, "Old - Chromium", "Chromium", 0, 0, 4, 2, false, 0, 0},
       "The window in front is \"Old - Chromium\" (Chromium)" + no_owner},
      {std::nullopt, "No window is in front; nothing was typed" + advice},
      {desktop::WindowEntry{3, "", "", 0, 0, 4, 2, false, 0, 0},
       "No window is in front; nothing was typed" + advice, false},
  };
  const Json actions[] = {{{"action", "navigate"}, {"url", "echo PWNED > f"}},
                          {{"action", "new_tab"}},
                          {{"action", "go_back"}},
                          {{"action", "find_and_click"}, {"text", "login"}},
                          {{"action", "close_tab"}},
                          {{"action", "go_forward"}},
                          {{"action", "refresh"}},
                          {{"action", "scroll_down"}},
                          {{"action", "scroll_up"}}};
  for (const auto& front : fronts) {
    for (const auto& args : actions) {
      access_.log.clear();
      next_session();
      access_.next->windows_list.clear();
      access_.next->active.reset();
      if (front.window) {
        if (front.listed) access_.next->windows_list = {*front.window};
        access_.next->active = front.window->id;
      }
      auto r = run(args);
      ASSERT_TRUE(r.ok()) << args.dump();
      EXPECT_FALSE(r->success) << args.dump();
      EXPECT_EQ(r->output, front.refusal) << args.dump();
      for (const auto& line : access_.log)
        EXPECT_FALSE(line.starts_with("key ") || line.starts_with("char ") ||
                     line.starts_with("move "))
            << args.dump() << ": " << line;
    }
  }
  // With the browser in front the same keys go out.
  access_.log.clear();
  next_session();
  auto tab = run({{"action", "new_tab"}});
  ASSERT_TRUE(tab.ok());
  EXPECT_EQ(tab->output, "Opened new browser tab (Ctrl+T)");
  EXPECT_THAT(access_.log, ::testing::Contains("key 54 down"));
  // A browser's app or pop-up window reads them as its own (Ctrl+W closes it): none.
  for (const char* action :
       {"new_tab", "close_tab", "refresh", "go_back", "go_forward", "scroll_down", "scroll_up"}) {
    access_.log.clear();
    next_session();
    access_.next->roles[7] = "pop-up";
    auto app = run({{"action", action}});
    ASSERT_TRUE(app.ok()) << action;
    EXPECT_EQ(app->output,
              "The window in front is \"Start - Chromium\" (Chromium), a browser's app or pop-up "
              "window, which has no address bar; nothing was typed" +
                  advice)
        << action;
    EXPECT_THAT(keys(), ::testing::IsEmpty()) << action;
  }
  // While the run drives a browser it started, only that browser's windows get its keys.
  for (const char* action : {"new_tab", "close_tab", "refresh", "scroll_down"}) {
    access_.log.clear();
    next_session();
    auto other = run_on_page({{"action", action}}, ended_process());
    ASSERT_TRUE(other.ok()) << action;
    EXPECT_EQ(other->output,
              "The window in front is \"Start - Chromium\" (Chromium), not a window of the "
              "browser this run started; nothing was typed" +
                  advice)
        << action;
    EXPECT_THAT(keys(), ::testing::IsEmpty()) << action;
  }
  // After a stop, none.
  access_.log.clear();
  next_session();
  cancel_->store(true);
  auto stopped = run({{"action", "refresh"}});
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->output, "Stopped: Kavrin was stopped; no key was pressed.");
  EXPECT_THAT(keys(), ::testing::IsEmpty());
}

TEST(BrowserWindow, TheProgramDecidesElseTheClass) {
  struct Case {
    const char* class_name;
    const char* program;
    bool browser;
  };
  const Case cases[] = {
      {"Chromium", "", true},
      {"Google-chrome", "", true},
      {"firefox", "", true},
      {"XTerm", "", false},
      {"", "", false},
      {"Chrome_WidgetWin_1", "", false},  // every Electron program's class on Windows
      {"Chrome_WidgetWin_1", "chrome.exe", true},
      {"Chrome_WidgetWin_1", "Code.exe", false},
      {"MozillaWindowClass", "firefox.exe", true},
      {"MozillaWindowClass", "thunderbird.exe", false},
      {"Chromium", "xterm", false},  // a class that claims to be a browser: its program says not
      {"XTerm", "chromium", true},
      {"Chrome_WidgetWin_1", "MSEDGE.EXE", true},
      {"CASCADIA_HOSTING_WINDOW_CLASS", "WindowsTerminal.exe", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop::is_browser_window(c.class_name, c.program), c.browser)
        << c.class_name << " " << c.program;
}

TEST(TargetList, StrictEntriesAndDebugForm) {
  auto ok = desktop::parse_target_list(
      R"([{"type":"service_worker","title":"w","url":"u","webSocketDebuggerUrl":"ws://a","id":1},
          {"title":"T \"q\"","url":"http://x/","type":"page","webSocketDebuggerUrl":"ws://b"}])");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].ws_url, "ws://b");
  EXPECT_EQ(
      desktop::targets_debug_text(*ok),
      R"([TargetInfo { ws_url: "ws://a", title: "w", url: "u", target_type: "service_worker" }, )"
      R"(TargetInfo { ws_url: "ws://b", title: "T \"q\"", url: "http://x/", target_type: "page" }])");
  EXPECT_EQ(desktop::targets_debug_text({}), "[]");
  for (const char* bad :
       {R"([{"title":"t","url":"u","type":"page"}])",
        R"([{"title":null,"url":"u","type":"page","webSocketDebuggerUrl":"w"}])",
        R"([{"title":"t","title":"t","url":"u","type":"page","webSocketDebuggerUrl":"w"}])",
        R"({"title":"t"})", "<html>", ""})
    EXPECT_FALSE(desktop::parse_target_list(bad).ok()) << bad;
}

TEST(PageHelpers, SelectorLiteralTextCutAndNodeDescription) {
  EXPECT_EQ(desktop::selector_literal("input[name='q']"), R"("input[name='q']")");
  EXPECT_EQ(desktop::selector_literal("a\"b\\c\nd\u2028e"), R"("a\"b\\c\nd\u2028e")");

  EXPECT_EQ(desktop::cut_page_text(std::string(30000, 'a')), std::string(30000, 'a'));
  EXPECT_EQ(desktop::cut_page_text(std::string(30001, 'a')),
            std::string(30000, 'a') + "... [truncated at 30000 chars, total 30001]");
  std::string han;
  for (int i = 0; i < 30002; ++i) han += "中";
  std::string cut = desktop::cut_page_text(han);
  EXPECT_TRUE(base::is_valid_utf8(cut));
  EXPECT_TRUE(cut.ends_with("... [truncated at 30000 chars, total 30002]"));
  EXPECT_EQ(base::char_count(cut.substr(0, cut.find("..."))), 30000u);

  EXPECT_EQ(desktop::describe_node(
                {{"nodeName", "BUTTON"},
                 {"children", {{{"nodeType", 1}}, {{"nodeType", 3}, {"nodeValue", "Submit"}}}}}),
            "<button> \"Submit\"");
  EXPECT_EQ(desktop::describe_node({{"nodeName", "IMG"}}), "<img>");
  EXPECT_EQ(desktop::describe_node(Json::object()), "<?>");
  EXPECT_EQ(desktop::describe_node(
                {{"nodeName", "P"},
                 {"children", {{{"nodeType", 3}, {"nodeValue", std::string(80, 'x')}}}}}),
            "<p> \"" + std::string(60, 'x') + "\"");
}

TEST(DevToolsAddress, OnlyLoopbackAtTheProbedPort) {
  struct Case {
    const char* url;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/A", "ws://127.0.0.1:9222/devtools/page/A"},
      {"ws://localhost:9222/devtools/page/A", "ws://127.0.0.1:9222/devtools/page/A"},
      {"ws://127.0.0.2:9222/devtools/page/A", nullptr},
      {"ws://127.0.0.1:9333/devtools/page/A", nullptr},
      {"ws://127.0.0.1:92220/x", nullptr},
      {"ws://127.0.0.1:9222@evil:80/x", nullptr},
      {"ws://[::1]:9222/x", nullptr},
      {"wss://127.0.0.1:9222/x", nullptr},
      {"ws://127.0.0.1:9222", nullptr},
  };
  for (const auto& c : cases) {
    auto r = desktop::loopback_ws_url(c.url, 9222);
    if (c.want) {
      EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want);
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error().message(), std::string("Refusing DevTools WebSocket address ") + c.url +
                                         ": only 127.0.0.1 at port 9222 is used");
    }
  }
}

TEST(BrowserLaunch, ArgumentsAndTheProfileDirectory) {
  EXPECT_EQ(desktop::browser_launch_argv("/usr/bin/chromium", 9222, "/c/p", false),
            (std::vector<std::string>{"/usr/bin/chromium", "--remote-debugging-port=9222",
                                      "--user-data-dir=/c/p", "--no-first-run",
                                      "--no-default-browser-check"}));
  EXPECT_EQ(desktop::browser_launch_argv("/b", 1, "/p", true).back(), "--no-sandbox");
  EXPECT_EQ(desktop::CdpSettings{}.port, 9222);
  {
    EnvGuard cache("XDG_CACHE_HOME", "/some/cache");
    EXPECT_EQ(*desktop::default_profile_dir(), "/some/cache/kavrin/chrome-cdp");
  }

  TempDir dir;
  auto fresh = dir.path() / "a" / "chrome-cdp";
  ASSERT_TRUE(platform::ensure_private_dir(fresh).ok());
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(platform::ensure_private_dir(fresh).ok());  // reused as it is

  auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(fresh, link);
  EXPECT_EQ(platform::ensure_private_dir(link).error().message(), "is a symbolic link");
  auto wide = dir.path() / "wide";
  std::filesystem::create_directory(wide);
  ::chmod(wide.c_str(), 0755);
  EXPECT_EQ(platform::ensure_private_dir(wide).error().message(),
            "is open to other users (mode 0755)");
}

}  // namespace
}  // namespace kavrin::test
