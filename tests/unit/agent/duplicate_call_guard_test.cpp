/*
 * Tests the guard that blocks repeated tool calls, through check_duplicate_call. ManualGuard's
 * clock returns a field that the test advances, which makes time gaps exact. The checks show that
 * calls are keyed by tool name and normalized arguments. A repeat within 15 s, inclusive, is
 * blocked, and so is a third occurrence in a window of eight calls. Blocked calls neither refresh
 * an entry nor join the window. consecutive_blocked counts blocks until a call is allowed, and
 * desktop observations are never blocked.
 */
#include "agent/duplicate_call_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kavrin::agent {
namespace {

using namespace std::chrono_literals;

// A guard whose clock the test moves by hand.
struct ManualGuard {
  std::chrono::steady_clock::time_point now{};
  DuplicateCallGuard guard;
  ManualGuard() {
    now = std::chrono::steady_clock::time_point(1000s);
    // The lambda captures this, so a ManualGuard must not be copied or moved once built.
    guard.clock = [this] { return now; };
  }
  bool check(const std::string& name, const std::string& args) {
    return check_duplicate_call(guard, name, args);
  }
};

TEST(DuplicateCallGuard, ReorderedAndBlankPaddedArgumentsWithinFiveSecondsAreBlocked) {
  ManualGuard g;
  EXPECT_FALSE(g.check("read_file", R"({"path":"a.txt","limit":10})"));
  g.now += 5s;
  // Key order and surrounding blanks differ, yet the key matches the call made 5 s earlier.
  EXPECT_TRUE(g.check("read_file", " { \"limit\" : 10 , \"path\" : \"a.txt\" } "));
  EXPECT_EQ(g.guard.consecutive_blocked, 1u);
}

TEST(DuplicateCallGuard, AgeBoundaryIsFifteenSecondsInclusive) {
  struct Case {
    std::chrono::steady_clock::duration gap;
    bool blocked;
  };
  // An exact 15 s gap is still blocked; one nanosecond more is allowed.
  for (auto c : std::vector<Case>{{15s, true}, {15s + 1ns, false}, {16s, false}}) {
    ManualGuard g;
    EXPECT_FALSE(g.check("git_status", "{}"));
    g.now += c.gap;
    EXPECT_EQ(g.check("git_status", "{}"), c.blocked) << c.gap.count();
  }
}

TEST(DuplicateCallGuard, AlternatingCallsBlockTheThirdOccurrence) {
  ManualGuard g;
  const std::string a = R"({"path":"a"})", b = R"({"path":"b"})";
  EXPECT_FALSE(g.check("read_file", a));
  EXPECT_FALSE(g.check("read_file", b));
  EXPECT_FALSE(g.check("read_file", a));
  EXPECT_FALSE(g.check("read_file", b));
  EXPECT_TRUE(g.check("read_file", a));  // A is twice in the window already
}

TEST(DuplicateCallGuard, WindowHoldsEightCalls) {
  ManualGuard g;
  EXPECT_FALSE(g.check("t", "A"));
  // Eight distinct calls push A out of the eight-entry window, so A is allowed again and the size
  // stays 8.
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(g.check("t", std::to_string(i)));
  EXPECT_FALSE(g.check("t", "A"));
  EXPECT_EQ(g.guard.recent.size(), 8u);
}

TEST(DuplicateCallGuard, BlockedCallDoesNotRenewTheEntry) {
  ManualGuard g;
  EXPECT_FALSE(g.check("t", "{}"));
  g.now += 10s;
  // The call at 10 s is blocked, and at 16 s the only entry is 16 s old, past 15 s. This shows the
  // blocked call did not renew it.
  EXPECT_TRUE(g.check("t", "{}"));
  g.now += 6s;
  EXPECT_FALSE(g.check("t", "{}"));
  EXPECT_EQ(g.guard.consecutive_blocked, 0u);
}

TEST(DuplicateCallGuard, ConsecutiveBlocksCountUntilAnAllowedCall) {
  ManualGuard g;
  EXPECT_FALSE(g.check("t", "1"));
  EXPECT_TRUE(g.check("t", "1"));
  EXPECT_TRUE(g.check("t", "1"));
  EXPECT_EQ(g.guard.consecutive_blocked, 2u);
  // Allowing any call resets the count to 0.
  EXPECT_FALSE(g.check("u", "1"));  // same arguments, other tool
  EXPECT_EQ(g.guard.consecutive_blocked, 0u);
}

TEST(DuplicateCallGuard, KeysOfArguments) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Blank input, including U+3000, matches empty input. Non-JSON text is compared trimmed, and
  // array order matters. Nested keys are sorted, escapes are decoded, and trailing text after JSON
  // makes it non-JSON.
  std::vector<Case> cases = {
      {"", " \t\n\u3000", true},       {"not json {", "  not json {  ", true},
      {"[1,2]", "[2,1]", false},       {R"({"a":{"y":1,"x":2}})", R"({"a":{"x":2,"y":1}})", true},
      {R"("\u0041")", R"("A")", true}, {"{} x", "{}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duplicate_call_key("t", c.a) == duplicate_call_key("t", c.b), c.same)
        << c.a << " vs " << c.b;
  }
  EXPECT_NE(duplicate_call_key("a", "{}"), duplicate_call_key("b", "{}"));
  // The key is the tool name, a NUL byte, then the arguments; the explicit length 4 keeps the
  // embedded NUL.
  EXPECT_EQ(duplicate_call_key("t", "{}"), std::string("t\0{}", 4));
}

TEST(DuplicateCallGuard, HintText) {
  EXPECT_EQ(base::dump_json(duplicate_call_hint("read_file")),
            "{\"output\":\"[Agent hint] Duplicate identical `read_file` call with the same "
            "arguments was blocked. Do not repeat it. Change path/args, use a different tool, "
            "or write the final answer now.\",\"success\":false}");
}

TEST(DuplicateCallGuard, LookingAtTheDesktopAgainIsNeverADuplicate) {
  struct Case {
    const char* tool;
    const char* args;
    bool observation;
  };
  for (const Case& c :
       {Case{"desktop_window_list", "{}", true},
        Case{"desktop_screenshot", R"({"ocr":true})", true},
        Case{"desktop_browser", R"({"action":"read_page"})", true},
        Case{"desktop_browser", R"({"action":"cdp_read_page"})", true},
        Case{"desktop_browser", R"({"action":"cdp_evaluate","js":"1"})", true},
        // The answer to a dialog, asked for again by the next dialog.
        Case{"desktop_browser", R"({"action":"cdp_type","text":"\n"})", true},
        Case{"desktop_browser", R"({"action":"cdp_type","selector":"#q","text":"a"})", false},
        Case{"desktop_browser", R"({"action":"find_and_click","text":"a"})", false},
        Case{"desktop_browser", "not json", false},
        Case{"desktop_click", R"({"x":1,"y":2})", false},
        Case{"read_file", R"({"path":"a"})", false}}) {
    ManualGuard g;
    EXPECT_EQ(is_desktop_observation(c.tool, c.args), c.observation) << c.tool << c.args;
    bool any_blocked = false;
    // Four calls 1 s apart all fall within 15 s, so any non-observation is blocked by its second
    // call.
    for (int i = 0; i < 4; ++i) {
      any_blocked |= g.check(c.tool, c.args);
      g.now += 1s;
    }
    EXPECT_EQ(any_blocked, !c.observation) << c.tool << c.args;
    // An observation counts as an allowed call: it takes its place in the window.
    if (c.observation) {
      EXPECT_EQ(g.guard.recent.size(), 4u);
      EXPECT_EQ(g.guard.consecutive_blocked, 0u);
    }
  }
}

}  // namespace
}  // namespace kavrin::agent
