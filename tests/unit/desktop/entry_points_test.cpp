// The desktop tools' argument checks, refusals and texts against a recording session.
#include "desktop/entry_points.h"

#include <gmock/gmock.h>

#include "fake_session.h"

namespace kavrin::test {
namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Entry = base::Result<desktop::Outcome> (*)(desktop::DesktopAccess&, const Json&);

// One argument-error case: a name for the failure trace, the tool to call, its arguments and the
// exact error message expected back.
struct ArgCase {
  const char* name;
  Entry entry;
  Json args;
  const char* error;
};

// Bad arguments must yield an error result, not an outcome, before any session is asked for. The
// empty log proves this, since FakeAccess::open_session logs "open" first even when there is no
// display.
TEST(DesktopEntryPoints, ArgumentErrorsComeFirstAndSendNothing) {
  // A whole number given as 100.0, or as text, is refused as if missing. "x too big" is 2^63, one
  // past the largest int64, and is also reported as missing. An array in place of an object is
  // reported as missing its first argument.
  const ArgCase cases[] = {
      {"x float", desktop::click_entry, {{"x", 100.0}, {"y", 5}}, "Missing 'x' argument"},
      {"x text", desktop::click_entry, {{"x", "100"}, {"y", 5}}, "Missing 'x' argument"},
      {"no y", desktop::click_entry, {{"x", 100}}, "Missing 'y' argument"},
      {"x too big",
       desktop::hover_entry,
       {{"x", 9223372036854775808ull}, {"y", 1}},
       "Missing 'x' argument"},
      {"not an object", desktop::hover_entry, Json::array({1, 2}), "Missing 'x' argument"},
      {"keys text", desktop::key_entry, {{"keys", "ctrl"}}, "Missing 'keys' array"},
      {"amount float", desktop::scroll_entry, {{"amount", 2.5}}, "Missing 'amount' argument"},
      {"text number", desktop::type_entry, {{"text", 5}}, "Missing 'text' argument"},
      {"both absent", desktop::window_action_entry, Json::object(), "Missing 'title' argument"},
      {"no action", desktop::window_action_entry, {{"title", "a"}}, "Missing 'action' argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccess access;
    // Without a display, any session opened here does nothing, so only the log shows whether
    // open_session ran.
    access.display = false;
    auto r = c.entry(access, c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(access.log.empty());
  }
}

// With valid arguments every tool opens a session. With no display it returns an ok result whose
// outcome fails with kNoDisplayText. The key case names the unknown key "x1", which is only
// reported once a session exists, so the missing display wins here.
TEST(DesktopEntryPoints, WithoutDisplayEveryToolFailsAfterItsChecks) {
  const std::pair<Entry, Json> cases[] = {
      {desktop::click_entry, {{"x", 1}, {"y", 2}}},
      {desktop::type_entry, {{"text", "hi"}}},
      {desktop::key_entry, {{"keys", {"ctrl", "x1"}}}},
      {desktop::scroll_entry, {{"amount", 3}}},
      {desktop::hover_entry, {{"x", 1}, {"y", 2}}},
      {desktop::window_list_entry, Json::object()},
      {desktop::window_action_entry, {{"title", "a"}, {"action", "close"}}},
      {desktop::app_launch_entry, {{"app", "true"}}},
  };
  for (const auto& [entry, args] : cases) {
    SCOPED_TRACE(args.dump());
    FakeAccess access;
    access.display = false;
    auto r = entry(access, args);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->output, desktop::kNoDisplayText);
  }
  // screenshot_entry takes a third argument, the directory to save into, so it is checked apart
  // from the table.
  FakeAccess access;
  access.display = false;
  auto shot = desktop::screenshot_entry(access, Json::object(), "/tmp");
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->output, desktop::kNoDisplayText);
}

// These refusals come from the arguments alone and are outcomes, not errors, and the empty log
// shows no session was opened. A keys array holding only non-strings counts as empty, and zero
// scroll is a success. 501 characters, one past the 500 limit, fails but still reports a duration.
TEST(DesktopEntryPoints, RefusalsNeedNoSessionAndCarryTheirMetrics) {
  FakeAccess access;
  access.display = false;
  for (const Json& keys : {Json::array(), Json::array({5, nullptr})}) {
    auto r = desktop::key_entry(access, {{"keys", keys}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, desktop::failure("No keys provided"));
  }
  auto zero = desktop::scroll_entry(access, {{"amount", 0}});
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, desktop::success("No scroll needed (amount=0)"));
  auto long_text = desktop::type_entry(access, {{"text", std::string(501, 'a')}});
  ASSERT_TRUE(long_text.ok());
  EXPECT_EQ(long_text->output, "Text too long (max 500 characters for safety)");
  EXPECT_FALSE(long_text->success);
  EXPECT_TRUE(long_text->duration_ms.has_value());
  EXPECT_TRUE(access.log.empty());
}

// Amounts clamp to 20 notches each way, and the sign picks the direction. -100 sends wheel -20
// "up", 35 sends wheel 20 "down", and -3 passes unchanged.
TEST(DesktopEntryPoints, ScrollClampsAndNamesTheDirection) {
  struct Case {
    int64_t amount;
    const char* wheel;
    const char* text;
  };
  for (const Case& c : {Case{-100, "wheel -20", "Scrolled up by 20 notch(es)"},
                        Case{35, "wheel 20", "Scrolled down by 20 notch(es)"},
                        Case{-3, "wheel -3", "Scrolled up by 3 notch(es)"}}) {
    FakeAccess access;
    auto r = desktop::scroll_entry(access, {{"amount", c.amount}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->output, c.text);
    EXPECT_TRUE(r->duration_ms.has_value());
    EXPECT_THAT(access.log, ElementsAre("open", c.wheel));
  }
}

// On a 1280 by 800 screen, valid x runs from 0 to 1279 and y from 0 to 799. A point outside is
// refused after the session opens but before any move, and the text names the point as given.
TEST(DesktopEntryPoints, PointsOffTheScreenAreRefusedAndNothingMoves) {
  struct Case {
    Entry entry;
    int64_t x, y;
    const char* not_done;
  };
  const std::string size =
      "is outside the screen, which is 1280×800 (x from 0 to 1279, y from 0 "
      "to 799); ";
  // 4294967296 + 5 is 2^32 + 5. The expected text shows that full value and the log shows no move,
  // so the bounds check sees the 64-bit number; cut to 32 bits it would read as 5, which is on the
  // screen.
  for (const Case& c : {Case{desktop::click_entry, 5000, -7, "nothing was clicked."},
                        Case{desktop::click_entry, -1, 0, "nothing was clicked."},
                        Case{desktop::click_entry, 1280, 10, "nothing was clicked."},
                        Case{desktop::click_entry, 10, 800, "nothing was clicked."},
                        Case{desktop::click_entry, 4294967296 + 5, 5, "nothing was clicked."},
                        Case{desktop::hover_entry, 0, -1, "the pointer was not moved."},
                        Case{desktop::hover_entry, 99999, 3, "the pointer was not moved."}}) {
    FakeAccess access;
    access.next->screen.width = 1280;
    access.next->screen.height = 800;
    auto r = c.entry(access, {{"x", c.x}, {"y", c.y}});
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->output, "Point (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") " +
                             size + c.not_done);
    EXPECT_TRUE(r->duration_ms.has_value());
    EXPECT_THAT(access.log, ElementsAre("open"));
  }
  // The last pixel of each edge is on the screen.
  FakeAccess access;
  access.next->screen.width = 1280;
  access.next->screen.height = 800;
  auto r = desktop::click_entry(access, {{"x", 1279}, {"y", 799}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success) << r->output;
  // log[0] is "open"; log[1] is the move to the corner pixel, so the click went ahead.
  EXPECT_EQ(access.log[1], "move 1279 799");
}

// The log is exactly open, move, press, release. Button names match case-sensitively: "Right"
// falls back to left, yet the text echoes "Right", while a non-string falls back to left and is
// shown as "left". The cursor in the text is read back from the session after the move.
TEST(DesktopEntryPoints, ClickIsOnePressAndOneReleaseOfTheNamedButton) {
  struct Case {
    Json button;
    const char* down;
    const char* shown;
  };
  for (const Case& c :
       {Case{"right", "right down", "right"}, Case{"middle", "middle down", "middle"},
        Case{"Right", "left down", "Right"}, Case{2, "left down", "left"}}) {
    FakeAccess access;
    auto r = desktop::click_entry(access, {{"x", 100}, {"y", 200}, {"button", c.button}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->output, std::string("Clicked (100, 200) with ") + c.shown +
                             " button | actual cursor: (100, 200)");
    ASSERT_EQ(access.log.size(), 4u);
    EXPECT_EQ(access.log[1], "move 100 200");
    EXPECT_EQ(access.log[2], c.down);
    EXPECT_EQ(access.log[3].substr(access.log[3].size() - 2), "up");
    EXPECT_TRUE(r->duration_ms.has_value());
  }
}

// Key names match without case and are printed lowercase, and the non-string 5 is skipped. Ctrl,
// shift and escape are logged as 11, 10 and 1B, pressed in order and released in reverse. The
// escape byte in the foreground title is dropped from the text while the rest stays.
TEST(DesktopEntryPoints, KeyCombinationHoldsThenReleasesInReverse) {
  FakeAccess access;
  access.next->active = 7;
  access.next->windows_list = {{7, "Editor\x1b[31m", "Ed", 0, 0, 1, 1, false, 0}};
  auto r = desktop::key_entry(access, {{"keys", {"Ctrl", 5, "shift", "ESCAPE"}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->output, "Sent key combo: ctrl+shift+escape (foreground: Editor[31m)");
  EXPECT_TRUE(r->duration_ms.has_value());
  EXPECT_THAT(access.log, ElementsAre("open", "key 11 down", "key 10 down", "key 1B down",
                                      "key 1B up", "key 10 up", "key 11 up"));
}

// An unknown name is an error result. The log holding only "open" shows that every name is
// resolved before the first press.
TEST(DesktopEntryPoints, UnknownKeySendsNothing) {
  FakeAccess access;
  auto r = desktop::key_entry(access, {{"keys", {"ctrl", "x1"}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Unknown key: x1");
  EXPECT_THAT(access.log, ElementsAre("open"));
}

// Events count from 0: ctrl down is 0, shift down is 1, so escape's press at 2 fails. The two keys
// already down are released, shift then ctrl, and the call still reports an error.
TEST(DesktopEntryPoints, AFailedKeyEventReleasesWhatIsDownInReverse) {
  FakeAccess access;
  access.next->fail_key_event = 2;  // the press of escape
  auto r = desktop::key_entry(access, {{"keys", {"ctrl", "shift", "escape"}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "SendInput (vk key) failed");
  EXPECT_THAT(access.log,
              ElementsAre("open", "key 11 down", "key 10 down", "key 10 up", "key 11 up"));
}

// Each code point is one "char" event (20013 and 128512 here), while line break and tab go out as
// key presses 0D and 09. All four count as characters, and with no active window the text says so.
TEST(DesktopEntryPoints, TypingSendsCodePointsAndNamedKeysForLineBreakAndTab) {
  FakeAccess access;
  auto r = desktop::type_entry(access, {{"text", "中\n😀\t"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "Typed 4 characters (foreground: (no foreground window))");
  EXPECT_THAT(access.log, ElementsAre("open", "char 20013", "key 0D down", "key 0D up",
                                      "char 128512", "key 09 down", "key 09 up"));
  // 500 copies of a three-byte character make 1500 bytes of UTF-8 yet pass, so the 500 limit
  // counts characters, not bytes.
  FakeAccess fits;
  std::string chinese;
  for (int i = 0; i < 500; ++i) chinese += "字";
  auto ok = desktop::type_entry(fits, {{"text", chinese}});
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->success);
}

}  // namespace
}  // namespace kavrin::test
