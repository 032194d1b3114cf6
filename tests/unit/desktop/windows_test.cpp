// Window list text, search by title and the window actions against a recording session.
#include "desktop/windows.h"

#include <gmock/gmock.h>

#include "fake_session.h"

namespace kavrin::test {
namespace {

using desktop::WindowEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every window gets class "Cls", position (10,20) and size 300×200, so each expected list line
// below repeats these and a test varies only id, title and owner.
WindowEntry win(uint64_t id, std::string title, uint64_t owner = 0) {
  return WindowEntry{id, std::move(title), "Cls", 10, 20, 300, 200, false, owner};
}

TEST(DesktopWindows, ListIsSortedByTitleBytesAndSkipsUntitled) {
  std::vector<std::string> log;
  FakeSession s(&log);
  // By byte order "A" (0x41) comes before "a" (0x61) and "b". The two "A" windows appear as id 1,
  // then id 4. The control bytes after "a" are gone from the printed title, and id 9, which has an
  // empty title, is not listed at all.
  s.windows_list = {win(3, "b"), win(1, "A"), win(9, ""), win(2, "a\x07\n"), win(4, "A")};
  EXPECT_EQ(desktop::list_windows_text(s).output,
            "Visible windows:\n"
            "  [Cls] \"A\" id=1 pos=(10,20) size=300×200\n"
            "  [Cls] \"A\" id=4 pos=(10,20) size=300×200\n"
            "  [Cls] \"a\" id=2 pos=(10,20) size=300×200\n"
            "  [Cls] \"b\" id=3 pos=(10,20) size=300×200\n");
  // With no titled windows the header still prints, followed by a placeholder line instead of
  // entries.
  s.windows_list.clear();
  EXPECT_EQ(desktop::list_windows_text(s).output,
            "Visible windows:\n  (no visible windows with titles found)\n");
}

// A browser window names its page "Title - Browser"; a right-to-left title comes wrapped in
// bidirectional controls and marks, which say nothing of which page it is.
TEST(DesktopWindows, WindowTitleNamesThePageWithoutBidiMarks) {
  struct Case {
    std::string window, page;
    bool names;
  };
  // The page must be the whole text before " - " ("Star" fails), and a title without that suffix
  // fails. The marks are ignored on either side: one case carries them in the page, not the window
  // title. A page cut short still fails once the marks are removed.
  const Case cases[] = {
      {"Start - Chromium", "Start", true},
      {"Start - Chromium", "Star", false},
      {"Other - Chromium", "Start", false},
      {"Start", "Start", false},
      {"\u202b\u05e9\u05dc\u05d5\u05dd\u202c - Chromium", "\u05e9\u05dc\u05d5\u05dd", true},
      {"\u200f\u0645\u0631\u062d\u0628\u0627\u200f - Chromium", "\u0645\u0631\u062d\u0628\u0627",
       true},
      {"\u2067\u0645\u0631\u062d\u0628\u0627\u2069 - Chromium", "\u0645\u0631\u062d\u0628\u0627",
       true},
      {"\u202a\u200eMix \u05d0\u202c - Chromium", "Mix \u05d0", true},
      {"Mix \u05d0 - Chromium", "\u200eMix \u05d0\u200e", true},
      {"\u202b\u05e9\u05dc\u05d5\u05dd\u202c - Chromium", "\u05e9\u05dc\u05d5", false},
  };
  // Streaming the window title lets a failing case be identified in the output.
  for (const auto& c : cases)
    EXPECT_EQ(desktop::window_title_names_page(c.window, c.page), c.names) << c.window;
}

// Every action acts on one window only: the only match, or the one the whole title names;
// several others are listed and left alone.
TEST(DesktopWindows, EachActionActsOnOneWindowOnly) {
  struct Case {
    std::string query, action;
    std::vector<std::string> calls;
    desktop::Outcome outcome;
  };
  // The query is echoed as given, so 'Notepad' gets its own message. The listing keeps the
  // session's order of windows, one line each.
  const std::string two = "Refused: 2 windows have titles containing 'notepad'; ";
  const std::string listed =
      " (its whole title names it):\n  [Cls] \"x - Notepad\"\n  [Cls] \"y - Notepad\"";
  // Matching ignores case: "X - NOTEPAD" picks window 5 and "y -" picks window 6 alone. "notepad"
  // matches both and equals neither whole title, so each action is refused. The misspelt action
  // "Close" gets "Unknown action" even with two matches, yet "nothing" gets the no-match message.
  // So the no-match check comes before the action check, and the action check comes before the
  // two-match refusal.
  const Case cases[] = {
      {"X - NOTEPAD", "minimize", {"minimize 5"}, desktop::success("Minimized 'X - NOTEPAD'")},
      {"y -", "maximize", {"maximize 6"}, desktop::success("Maximized 'y -'")},
      {"x", "restore", {"restore 5"}, desktop::success("Restored 'x'")},
      // Minimised, it is brought back before it is activated.
      {"x - notepad",
       "focus",
       {"restore 5", "activate 5"},
       desktop::success("Focused 'x - notepad'")},
      {"notepad",
       "focus",
       {},
       desktop::failure(two +
                        "focus acts on one window only, and nothing was focused. Give more "
                        "of the title of the one to focus" +
                        listed)},
      {"notepad",
       "minimize",
       {},
       desktop::failure(two +
                        "minimize acts on one window only, and nothing was minimized. Give "
                        "more of the title of the one to minimize" +
                        listed)},
      {"Notepad",
       "maximize",
       {},
       desktop::failure("Refused: 2 windows have titles containing 'Notepad'; maximize acts on "
                        "one window only, and nothing was maximized. Give more of the title of "
                        "the one to maximize" +
                        listed)},
      {"notepad",
       "restore",
       {},
       desktop::failure(two +
                        "restore acts on one window only, and nothing was restored. Give "
                        "more of the title of the one to restore" +
                        listed)},
      {"notepad", "Close", {}, desktop::failure("Unknown action: Close")},
      {"nothing",
       "Close",
       {},
       desktop::failure("No visible window with title containing 'nothing'")},
  };
  // A fresh log and session per case keeps one case's recorded calls out of the next.
  for (const auto& c : cases) {
    std::vector<std::string> log;
    FakeSession s(&log);
    s.windows_list = {win(5, "x - Notepad"), win(6, "y - Notepad")};
    // Window 5 starts minimized. This is why focus logs "restore 5" before "activate 5", while
    // restore and maximize still make one call each.
    s.windows_list[0].minimized = true;
    EXPECT_EQ(desktop::window_action_by_title(s, c.query, c.action), c.outcome)
        << c.query << " " << c.action;
    EXPECT_EQ(log, c.calls) << c.query << " " << c.action;
  }
}

// Focus says so only when the window came to the front.
TEST(DesktopWindows, FocusThatTheWindowManagerRefusesIsAFailure) {
  std::vector<std::string> log;
  FakeSession s(&log);
  // Only window 5 contains "notepad", so focus targets it. Window 6 stays active because the fake
  // refuses activation.
  s.windows_list = {win(5, "x - Notepad"), win(6, "Terminal")};
  s.active = 6;
  s.refuse_activation = true;
  auto r = desktop::window_action_by_title(s, "notepad", "focus");
  // The failure names both the wait in ms and the title of the window still in front, taken from
  // the session's active window.
  EXPECT_EQ(r, desktop::failure("Asked to focus 'x - Notepad', but after 2000 ms the window in "
                                "front is still \"Terminal\""));
}

TEST(DesktopWindows, EmptyOrBlankTitleIsRefusedAndNothingIsDone) {
  // Every title here is empty or only whitespace, including the full-width space. Each is refused
  // for every action before any session call is made or the window list changes.
  for (const char* title : {"", " ", "\t\n", "\u3000"}) {
    for (const char* action : {"close", "minimize", "focus"}) {
      std::vector<std::string> log;
      FakeSession s(&log);
      s.windows_list = {win(1, "one"), win(2, "two")};
      auto r = desktop::window_action_by_title(s, title, action);
      EXPECT_FALSE(r.success);
      EXPECT_THAT(r.output, HasSubstr("an empty or blank title matches every window"));
      EXPECT_TRUE(log.empty()) << title << " " << action;
      EXPECT_EQ(s.windows_list.size(), 2u);
    }
  }
}

// A close can lose work: it acts on one window, the only match or the one the whole title
// names, and otherwise on none, listing the matches.
TEST(DesktopWindows, CloseActsOnOneWindowOnly) {
  struct Case {
    std::string query;
    std::vector<std::string> requested;  // the session calls made
    std::string starts;                  // the result's beginning
  };
  // "DOC" is in three titles, but the whole title "doc" names window 4 alone. "o" is in all four
  // titles and equals none, so the refusal lists all four in session order (ids 1, 2, 4, 3), not
  // sorted. "doc t" matches only "doc two".
  const Case cases[] = {
      {"doc one", {"close 1"}, "Closed 1 window(s) matching 'doc one'"},
      {"DOC", {"close 4"}, "Closed 1 window(s) matching 'DOC'"},
      {"o",
       {},
       "Refused: 4 windows have titles containing 'o'; close acts on one window only, and "
       "nothing was closed. Give more of the title of the one to close (its whole title names "
       "it):\n  [Cls] \"doc one\"\n  [Cls] \"doc two\"\n  [Cls] \"doc\"\n  [Cls] \"other\""},
      {"doc t", {"close 2"}, "Closed 1 window(s) matching 'doc t'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    FakeSession s(&log);
    s.windows_list = {win(1, "doc one"), win(2, "doc two"), win(4, "doc"), win(3, "other")};
    auto r = desktop::window_action_by_title(s, c.query, "close");
    // Success holds exactly when a close was expected, and the output is compared whole, not just
    // its start.
    EXPECT_EQ(r.success, !c.requested.empty()) << c.query;
    EXPECT_EQ(r.output, c.starts) << c.query;
    std::vector<std::string> closes;
    // Only log entries starting with "close" are compared, so any other recorded calls do not
    // affect the check.
    for (const auto& l : log)
      if (l.starts_with("close")) closes.push_back(l);
    EXPECT_EQ(closes, c.requested) << c.query;
  }
  // Twins cannot be told apart by title: refused too. A long list is cut, its titles cleaned.
  std::vector<std::string> log;
  FakeSession s(&log);
  // Twenty-five identical titles: even the whole title names more than one window, so nothing can
  // be chosen.
  for (uint64_t i = 1; i <= 25; ++i) s.windows_list.push_back(win(i, "pad\x1b[31m"));
  auto r = desktop::window_action_by_title(s, "pad", "close");
  EXPECT_FALSE(r.success);
  EXPECT_THAT(r.output, HasSubstr("Refused: 25 windows have titles containing 'pad'"));
  // The list stops after 20 entries and counts the other 5. The escape byte is removed from each
  // title while the characters after it stay.
  EXPECT_THAT(r.output, ::testing::EndsWith("\n  [Cls] \"pad[31m\"\n  … and 5 more"));
  // 21 newlines: one before each of the 20 listed entries and one before the "… and 5 more" line,
  // so the refusal header itself has none.
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 21);
  EXPECT_TRUE(log.empty());
}

TEST(DesktopWindows, CloseThatOpensAnOwnedDialogNamesIt) {
  std::vector<std::string> log;
  FakeSession s(&log);
  // Closing leaves window 1 open and adds a dialog owned by it (owner 1). The result must fail and
  // name the dialog, and the mixed-language text is matched exactly.
  s.close_removes = false;
  s.windows_list = {win(1, "Draft")};
  s.spawned_on_close = {win(2, "Save changes?", 1)};
  auto r = desktop::window_action_by_title(s, "draft", "close");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.output,
            "Closed 0 window(s); 1 still open (可能被模态对话框拦截): Draft — 检测到模态对话框: "
            "Save changes?. 请先处置对话框（截图确认按钮，用 desktop_click/desktop_key 选「不保存」"
            "或按 Esc），再重试 close。");
}

}  // namespace
}  // namespace kavrin::test
