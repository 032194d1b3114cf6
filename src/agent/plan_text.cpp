/*
 * Builds the text that asks the model for a plan and reads the model's answer back into plan
 * steps. classify_task_type picks a hint from the task text and plan_request_text puts it before
 * the fixed instruction. parse_plan_text pulls numbered lines out of the answer through
 * plan_step_from_line, and truncate_plan_lines then drops blank steps and caps each step's length
 * and the step count.
 */
#include "agent/plan_text.h"

#include <vector>

#include "base/utf8.h"

namespace kavrin::agent {

namespace {

// Lines as the model wrote them: split at "\n", a "\r" before it dropped, no empty line after
// a final line break.
std::vector<std::string_view> plan_lines(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" keeps the empty middle line; a "\r" with no
  // "\n" after it stays; empty text gives no line.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, stop - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool is_plan_header(std::string_view line) {
  // Matches a whole line ignoring ASCII case, so "Plan:" matches but "Plan: steps" does not;
  // parse_plan_text trims lines first.
  return base::ascii_iequals(line, "plan:") || base::ascii_iequals(line, "## plan") ||
         base::ascii_iequals(line, "### plan");
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

const std::string_view PLAN_PROMPT =
    "Before taking any action, output a numbered execution plan ONLY.\n"
    "Use this exact format:\n"
    "PLAN:\n"
    "## Title\n"
    "1. First concrete step\n"
    "2. Second concrete step\n"
    "...\n"
    "\n"
    "Rules for the plan:\n"
    "- 3 to 8 steps (prefer fewer).\n"
    "- Each step is one actionable unit (one file group, one verify, or one review phase).\n"
    "- For code changes: include verify (build/test) as a late step when relevant.\n"
    "- For reviewing diffs: steps should be git_status \u2192 git_diff (scoped) \u2192 "
    "spot-read \u2192 conclude.\n"
    "- Do not include vague steps like \"investigate\" without a target.\n"
    "- Do not call tools yet \u2014 plan text only.";

std::string_view classify_task_type(std::string_view task) {
  // The ASCII words are looked for in the lowered copy and the non-ASCII words in the task as
  // given. Review words are checked first, so a task that names both a review and several files
  // gets the review hint; a four-line task with none of the listed words still counts as
  // multi-step.
  std::string lower = base::ascii_lower(task);
  if (contains(task, "审查") || contains(task, "改动") || contains(task, "评审") ||
      contains(lower, "review") || contains(lower, "diff")) {
    return kCodeReviewHint;
  }
  if (contains(lower, "multi") || contains(lower, "several file") || contains(lower, "多个文件") ||
      contains(lower, "复杂") || plan_lines(task).size() > 3) {
    return kMultiStepHint;
  }
  return kGeneralHint;
}

std::string plan_request_text(std::string_view hint) {
  std::string out(hint);
  out += "\n\n";
  out += PLAN_PROMPT;
  return out;
}

std::optional<std::string> plan_step_from_line(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] >= '0' && line[n] <= '9') ++n;
  if (n == 0 || n == line.size()) return std::nullopt;
  char mark = line[n];
  if (mark != '.' && mark != ')' && mark != ':') return std::nullopt;
  size_t rest = n + 1;
  // Only one space is skipped here; trim removes any others.
  if (rest < line.size() && line[rest] == ' ') ++rest;
  std::string_view step = base::trim(line.substr(rest));
  if (step.empty()) return std::nullopt;
  return std::string(step);
}

events::Plan parse_plan_text(std::string_view text) {
  std::vector<std::string_view> lines = plan_lines(text);
  // Lines are trimmed once here, so both passes below see indented lines flush left.
  for (auto& line : lines) line = base::trim(line);

  events::Plan plan;
  bool inside = false;
  for (std::string_view line : lines) {
    if (!inside) {
      // Lines before the first header are ignored, and the header itself is not a step.
      inside = is_plan_header(line);
      continue;
    }
    if (is_plan_header(line)) continue;
    std::string_view candidate = line;
    // A "## " line sets the title, the last one winning, unless it reads "plan" or "steps"; it is
    // never read as a step.
    if (line.starts_with("## ")) {
      std::string_view rest = line.substr(3);
      if (!rest.empty() && !base::ascii_iequals(rest, "plan") &&
          !base::ascii_iequals(rest, "steps")) {
        plan.title = std::string(rest);
      }
      continue;
    }
    // The checkbox bullet is tested before the plain bullet because "- [ ] " also starts with "-
    // ".
    if (line.starts_with("- [ ] ")) {
      candidate = base::trim(line.substr(6));
    } else if (line.starts_with("- ")) {
      candidate = base::trim(line.substr(2));
    }
    if (auto step = plan_step_from_line(candidate)) {
      plan.steps.push_back(events::PlanStep{std::move(*step), events::StepStatus::Pending});
    }
  }
  // Fallback when the header was missing or gave no step: every numbered line counts, bullets are
  // not stripped, and any title already read is kept.
  if (plan.steps.empty()) {
    for (std::string_view line : lines) {
      if (auto step = plan_step_from_line(line)) {
        plan.steps.push_back(events::PlanStep{std::move(*step), events::StepStatus::Pending});
      }
    }
  }
  return plan;
}

events::Plan truncate_plan_lines(events::Plan plan) {
  std::vector<events::PlanStep> kept;
  kept.reserve(plan.steps.size());
  for (auto& step : plan.steps) {
    std::string_view trimmed = base::trim(step.description);
    if (trimmed.empty()) continue;
    // take_chars cuts the trimmed text to kMaxPlanStepChars characters.
    step.description = std::string(base::take_chars(trimmed, kMaxPlanStepChars));
    kept.push_back(std::move(step));
  }
  // Example: ten steps and no title give the first eight steps and the default title; a plan that
  // has a title keeps it.
  if (kept.size() > kMaxPlanSteps) {
    kept.resize(kMaxPlanSteps);
    if (!plan.title) plan.title = std::string(kDefaultPlanTitle);
  }
  plan.steps = std::move(kept);
  return plan;
}

}  // namespace kavrin::agent
