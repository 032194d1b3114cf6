/*
 * Checks the plan text helpers: the exact request prompt, how parse_plan_text turns model output
 * into a title and a list of pending steps, how plan_step_from_line reads one numbered line, how
 * truncate_plan_lines caps the count and length of steps, and how classify_task_type picks a hint.
 * Parsing runs in two passes. Text after a header line is read first. When there is no header, or
 * the header has no numbered lines after it, the whole text is read again.
 */
#include "agent/plan_text.h"

#include <gtest/gtest.h>

namespace kavrin::agent {
namespace {

// Collects the step descriptions in order and checks along the way that every parsed step starts
// out Pending.
std::vector<std::string> descriptions(const events::Plan& plan) {
  std::vector<std::string> out;
  for (const auto& s : plan.steps) {
    EXPECT_EQ(s.status, events::StepStatus::Pending);
    out.push_back(s.description);
  }
  return out;
}

using Steps = std::vector<std::string>;

TEST(PlanPrompt, ExactText) {
  // The size of 579 and both ends pin the prompt text, so any change to it shows up here. The
  // request text is the hint, then a blank line, then the prompt.
  EXPECT_EQ(PLAN_PROMPT.size(), 579u);
  EXPECT_TRUE(PLAN_PROMPT.starts_with("Before taking any action"));
  EXPECT_TRUE(PLAN_PROMPT.ends_with("plan text only."));
  EXPECT_EQ(plan_request_text(kGeneralHint),
            std::string(kGeneralHint) + "\n\n" + std::string(PLAN_PROMPT));
}

TEST(PlanParse, HeaderTitleAndSteps) {
  // A 'PLAN:' header, then a '## ' line, gives the title. Each numbered line after it becomes a
  // step with its number and '. ' removed.
  auto plan = parse_plan_text(
      "PLAN:\n## Fix login\n1. Read the login handler\n2. Patch the check\n3. Run tests\n");
  EXPECT_EQ(plan.title, std::optional<std::string>("Fix login"));
  EXPECT_EQ(descriptions(plan), (Steps{"Read the login handler", "Patch the check", "Run tests"}));
}

TEST(PlanParse, NoHeaderFallsToSecondPass) {
  // Without a header no title is taken, even though a '## ' line is present. The CRLF endings are
  // stripped from the steps, and the last line, which has no line end, is still read.
  auto plan = parse_plan_text("## Fix login\r\n1. Read\r\n2. Patch\r\n3. Run tests");
  EXPECT_FALSE(plan.title);
  EXPECT_EQ(descriptions(plan), (Steps{"Read", "Patch", "Run tests"}));
}

TEST(PlanParse, BulletForms) {
  // Only numbered lines count. '- [ ] 1. A' and '- 2. B' keep their number once the bullet is
  // stripped, while '- C' has no number and is dropped. The header matches in mixed letter case.
  auto plan = parse_plan_text("Plan:\n- [ ] 1. A\n- 2. B\n- C");
  EXPECT_EQ(descriptions(plan), (Steps{"A", "B"}));
}

TEST(PlanParse, TitleLines) {
  // Of several '## ' lines, the title comes out as 'Steps and notes' rather than the earlier
  // 'First'. The '### sub' line after it does not replace it.
  auto plan =
      parse_plan_text("### PLAN\n## Steps\n## Plan\n## First\n## Steps and notes\n### sub\n1. x");
  EXPECT_EQ(plan.title, std::optional<std::string>("Steps and notes"));
  EXPECT_EQ(descriptions(plan), Steps{"x"});
  // Only one space after '##' is removed, so '##  Word' keeps a leading space in its title.
  EXPECT_EQ(parse_plan_text("plan:\n##  Word\n").title, std::optional<std::string>(" Word"));
}

TEST(PlanParse, HeaderFormsAndOrderOfPasses) {
  // '## plan' works as a header here, and the header-led pass wins: the step before it is ignored.
  EXPECT_EQ(descriptions(parse_plan_text("1. before\n## plan\n2. after")), Steps{"after"});
  // The header has nothing numbered after it, so the second pass reads the whole text and finds
  // the step above the header.
  EXPECT_EQ(descriptions(parse_plan_text("1. before\nPLAN:\nnothing numbered")), Steps{"before"});
  // Not headers: the whole text is read by the second pass, bullets and all.
  EXPECT_EQ(descriptions(parse_plan_text("PLAN: fix it\n- 1. a\n2. b")), Steps{"b"});
  // A bold '**PLAN:**' line still yields the step under it.
  EXPECT_EQ(descriptions(parse_plan_text("**PLAN:**\n1. a")), Steps{"a"});
  // Empty text and text with no numbers give no steps rather than an error.
  EXPECT_TRUE(parse_plan_text("").steps.empty());
  EXPECT_TRUE(parse_plan_text("Just prose.").steps.empty());
}

TEST(PlanStepFromLine, Table) {
  struct Case {
    const char* line;
    std::optional<std::string> step;
  } cases[] = {
      {"1. Read the code", "Read the code"},
      {"12) Deploy", "Deploy"},
      {"3:Run tests", "Run tests"},
      {"1.5 litres", "5 litres"},
      {"1.  x", "x"},
      {"1.", std::nullopt},
      {"1. ", std::nullopt},
      {"42", std::nullopt},
      {"Step 1: x", std::nullopt},
      {"\xEF\xBC\x91. x", std::nullopt},  // full-width digit
      {"1- x", std::nullopt},
  };
  // A step is a run of ASCII digits, then one of '.', ')' or ':', then the rest with leading
  // spaces trimmed. So '1.5 litres' yields '5 litres'. A bare number, a mark with nothing after
  // it, a word before the number, a full-width digit or a '-' mark gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(plan_step_from_line(c.line), c.step) << c.line;
}

// Builds the 6-byte header 'PLAN:\n' followed by n lines of the form '<i>. step <i>\n'. That is
// why the titled case below cuts it off with substr(6).
std::string numbered(int n) {
  std::string text = "PLAN:\n";
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + ". step " + std::to_string(i) + "\n";
  return text;
}

TEST(PlanTruncate, EightStepsAndDefaultTitle) {
  // Ten steps are cut to the first eight. With no title, the default title is set.
  auto ten = truncate_plan_lines(parse_plan_text(numbered(10)));
  EXPECT_EQ(ten.steps.size(), 8u);
  EXPECT_EQ(ten.steps.back().description, "step 8");
  EXPECT_EQ(ten.title, std::optional<std::string>("执行计划"));

  // A title of the plan's own survives the cut.
  auto titled = truncate_plan_lines(parse_plan_text("PLAN:\n## Mine\n" + numbered(10).substr(6)));
  EXPECT_EQ(titled.title, std::optional<std::string>("Mine"));
  EXPECT_EQ(titled.steps.size(), 8u);

  // Exactly eight steps are not cut and the title stays empty, so the default title appears only
  // when something was removed.
  auto eight = truncate_plan_lines(parse_plan_text(numbered(8)));
  EXPECT_EQ(eight.steps.size(), 8u);
  EXPECT_FALSE(eight.title);
}

// Descriptions are trimmed and cut to 240 characters, counting a multi-byte character as one. 300
// 'a's become 240. 240 wide characters pass whole. A blank step is dropped, which leaves 3 of the
// 4 steps. Spaces plus 241 wide characters trim to 241 characters and are cut back to the same
// 240.
TEST(PlanTruncate, CutsLongStepsByCharacter) {
  events::Plan plan;
  plan.steps.push_back({std::string(300, 'a'), events::StepStatus::Pending});
  std::string wide;
  for (int i = 0; i < 240; ++i) wide += "步";
  plan.steps.push_back({wide, events::StepStatus::Pending});
  plan.steps.push_back({"  \t ", events::StepStatus::Pending});
  std::string wide_long = "  " + wide + "多 ";
  plan.steps.push_back({wide_long, events::StepStatus::Pending});
  auto out = truncate_plan_lines(plan);
  ASSERT_EQ(out.steps.size(), 3u);
  EXPECT_EQ(out.steps[0].description, std::string(240, 'a'));
  EXPECT_EQ(out.steps[1].description, wide);
  EXPECT_EQ(out.steps[2].description, wide);
}

TEST(ClassifyTask, Table) {
  struct Case {
    const char* task;
    std::string_view hint;
  } cases[] = {
      {"Review the change", kCodeReviewHint},
      {"show the DIFF", kCodeReviewHint},
      {"Reviewer notes", kCodeReviewHint},
      {"请审查这段代码", kCodeReviewHint},
      {"review these multiple files", kCodeReviewHint},
      {"Multi-file refactor", kMultiStepHint},
      {"touch several files", kMultiStepHint},
      {"修改多个文件", kMultiStepHint},
      {"a\nb\nc\nd", kMultiStepHint},
      {"a\nb\nc\n", kGeneralHint},
      {"", kGeneralHint},
      {"fix the typo", kGeneralHint},
  };
  // Hint choice: the first group of words, matched in any letter case or in Chinese, outranks the
  // multi-file words when both appear. Multi-file words pick kMultiStepHint, and so does a task of
  // four lines. Three lines ending in a newline, empty text and plain tasks get kGeneralHint.
  for (const auto& c : cases) EXPECT_EQ(classify_task_type(c.task), c.hint) << c.task;
}

}  // namespace
}  // namespace kavrin::agent
