/*
 * Checks three renderers against exact strings and display widths. usage_bar draws the top border:
 * model, mode, usage percent and an optional right text. render_card draws the bottom border with
 * an optional status. render_plan_checklist writes a plan as a marked, numbered list. The last
 * bool of each card renderer selects escapes; with false the same layout comes out without them.
 * rule(n) is the horizontal fill, and each expected string's columns add up to the width asked
 * for.
 */
#include "render/cards.h"

#include <gtest/gtest.h>

#include "render/text_width.h"
#include "support/test_util.h"

namespace kavrin::render {
namespace {

using kavrin::test::rule;

// Below 60 the percent has no style of its own and the fill follows it at once. From 60 to 79, and
// from 80 up, it takes one of two styles and then returns to the border's grey. 120 is shown as
// 120%, not clamped, and every line is still exactly 60 columns.
TEST(UsageBar, GaugeStyleByPercent) {
  struct Case {
    uint64_t percent;
    std::string gauge;
  } cases[] = {
      {59, " · 59%─"},
      {60, " · \x1b[1;33m60%\x1b[90m"},
      {79, " · \x1b[1;33m79%\x1b[90m"},
      {80, " · \x1b[1;31m80%\x1b[90m"},
      {120, " · \x1b[1;31m120%\x1b[90m"},
  };
  for (const auto& c : cases) {
    std::string line = usage_bar("gpt-4o", "default", c.percent, std::nullopt, 60, true);
    EXPECT_NE(line.find(c.gauge), std::string::npos) << line;
    EXPECT_EQ(display_width(line), 60u) << c.percent;
  }
}

// The base is the left corner's 3 columns, the label's 14 and the right corner's 2, so 19, and
// width 24 leaves rule(5). A right text costs its length plus two spaces and stays only if at
// least one fill column remains. "main" needs 6, so at width 25 it is dropped; "mai" needs 5 and
// leaves rule(1).
TEST(UsageBar, ExactLines) {
  // "✳ m · ask · 5%" is 14 columns; base = 19.
  EXPECT_EQ(usage_bar("m", "ask", 5, std::nullopt, 24, true),
            "\x1b[90m╭─ \x1b[1;36m✳ m\x1b[90m · ask · 5%" + rule(5) + "─╮\x1b[0m");
  EXPECT_EQ(usage_bar("m", "ask", 5, std::nullopt, 24, false),
            "╭─ ✳ m · ask · 5%" + rule(5) + "─╮");
  EXPECT_EQ(usage_bar("m", "ask", 5, std::string_view("main"), 30, false),
            "╭─ ✳ m · ask · 5%" + rule(5) + " main " + "─╮");
  // Narrower than needed: exactly base columns, no fill, no right text.
  EXPECT_EQ(usage_bar("m", "ask", 5, std::string_view("main"), 3, false), "╭─ ✳ m · ask · 5%─╮");
  // A right text that would leave no fill is dropped.
  EXPECT_EQ(usage_bar("m", "ask", 5, std::string_view("main"), 25, false),
            "╭─ ✳ m · ask · 5%" + rule(6) + "─╮");
  EXPECT_EQ(usage_bar("m", "ask", 5, std::string_view("mai"), 25, false),
            "╭─ ✳ m · ask · 5%" + rule(1) + " mai " + "─╮");
}

// Escape and bell bytes in the model and right text are removed, but the printable "[2J" left
// behind is counted. The line is never narrower than the label plus its 5 corner columns, even at
// width 0.
TEST(UsageBar, WidthHoldsForWideTextAndControls) {
  for (uint16_t w : {0, 40, 80, 200}) {
    std::string line = usage_bar("模型\x1b[2J", "plan", 77, std::string_view("分支\x07x"), w, true);
    EXPECT_EQ(line.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(line.find('\x07'), std::string::npos);
    EXPECT_EQ(display_width(line),
              std::max<size_t>(w, display_width("✳ 模型[2J · plan · 77%") + 5));
  }
}

// With no status a card is 2 + fill + 2 columns, and any width under 12 is raised to 12, so width
// 5 still gives rule(8). A blank status counts as none. Trailing spaces are trimmed but leading
// ones kept, and the status gets one padding space on each side.
TEST(RenderCard, Widths) {
  EXPECT_EQ(render_card(std::nullopt, 80, false), "╰─" + rule(76) + "─╯");
  EXPECT_EQ(render_card(std::nullopt, 5, false), "╰─" + rule(8) + "─╯");
  EXPECT_EQ(render_card(std::string_view("   "), 20, true), "\x1b[90m╰─" + rule(16) + "─╯\x1b[0m");
  EXPECT_EQ(render_card(std::string_view("ok  "), 20, false), "╰─" + rule(12) + " ok ─╯");
  EXPECT_EQ(render_card(std::string_view(" ok"), 20, false), "╰─" + rule(11) + "  ok ─╯");
  // Exactly filling: the fill never drops below one "─".
  EXPECT_EQ(render_card(std::string_view("123456"), 12, false),
            "╰──"
            " 123456 "
            "─╯");
  // When the status leaves no room, the one fill column that always stays makes the card one wider
  // than asked. That is why the loop below accepts width or width + 1.
  EXPECT_EQ(display_width(render_card(std::string_view("123456"), 12, false)), 13u);
  for (uint16_t w : {12, 13, 30, 80}) {
    for (std::string text : {"short", "a much longer status text that will not fit in a card",
                             "中文中文中文中文中文中文中文中文中文中文中文中文中文中文"}) {
      std::string card = render_card(std::string_view(text), w, true);
      size_t expect = std::max<size_t>(w, 12);
      size_t width = display_width(card);
      EXPECT_TRUE(width == expect || width == expect + 1) << card << " " << w;
    }
  }
}

// At width 20 the text is cut to 12 characters plus an ellipsis: 3 + 15 + 2 columns.
TEST(RenderCard, LongTextIsCut) {
  std::string card = render_card(std::string_view("abcdefghijklmnopqrstuvwxyz"), 20, false);
  EXPECT_EQ(card,
            "╰──"
            " abcdefghijkl… "
            "─╯");
  EXPECT_EQ(display_width(card), 20u);
  // Wide characters are not split across the budget.
  EXPECT_EQ(render_card(std::string_view("中文中文中文中文中文"), 17, false),
            "╰───"
            " 中文中文… "
            "─╯");
}

// Colour escapes in the status stay in styled output and vanish in plain output. Other control
// sequences are removed either way, and the width counts only visible text.
TEST(RenderCard, StatusColoursStayOtherControlsGo) {
  std::string card = render_card(std::string_view("\x1b[32mok\x1b[0m\x1b[2J\x07"), 20, true);
  EXPECT_NE(card.find("\x1b[32mok\x1b[0m"), std::string::npos);
  EXPECT_EQ(card.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(card.find('\x07'), std::string::npos);
  EXPECT_EQ(display_width(card), 20u);
  EXPECT_EQ(render_card(std::string_view("\x1b[32mok\x1b[0m"), 20, false),
            "╰─" + rule(12) + " ok ─╯");
}

// Done, in-progress, pending and skipped steps get the marks x, >, space and ~, numbered from 1. A
// title adds a "## " heading and a blank line before the steps.
TEST(PlanChecklist, MarksAndTitle) {
  events::Plan plan;
  plan.steps = {{"build", events::StepStatus::Done},
                {"test", events::StepStatus::InProgress},
                {"ship", events::StepStatus::Pending},
                {"party", events::StepStatus::Skipped}};
  EXPECT_EQ(render_plan_checklist(plan), "[x] 1. build\n[>] 2. test\n[ ] 3. ship\n[~] 4. party\n");
  plan.title = "Release";
  plan.steps.resize(1);
  EXPECT_EQ(render_plan_checklist(plan), "## Release\n\n[x] 1. build\n");
}

}  // namespace
}  // namespace kavrin::render
