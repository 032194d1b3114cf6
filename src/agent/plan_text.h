// The plan's texts: the instruction that asks the model for a numbered plan, the task-type
// hint put before it, and the tolerant reading of the model's answer into at most eight steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "events/plan.h"

namespace kavrin::agent {

// The fixed instruction, 15 lines joined by "\n" (579 bytes).
extern const std::string_view PLAN_PROMPT;

inline constexpr std::string_view kCodeReviewHint =
    "Task type: code review. Prefer git_status / git_diff first, then spot-read, then a "
    "structured conclusion.";
inline constexpr std::string_view kMultiStepHint =
    "Task type: multi-step / multi-file work. One coherent deliverable per step; end with "
    "verify if possible.";
inline constexpr std::string_view kGeneralHint =
    "Task type: general. Keep the plan short and executable.";

inline constexpr size_t kMaxPlanSteps = 8;
inline constexpr size_t kMaxPlanStepChars = 240;
inline constexpr std::string_view kDefaultPlanTitle = "执行计划";

// One of the three hints: review words win over multi-step words; a task of more than three
// lines is multi-step work.
std::string_view classify_task_type(std::string_view task);

// "{hint}\n\n{PLAN_PROMPT}".
std::string plan_request_text(std::string_view hint);

// Steps all pending, title optional; may be empty. Reads the lines after a "PLAN:" header
// first; when they give no step, every numbered line of the whole text.
events::Plan parse_plan_text(std::string_view text);

// "1. x", "2) x", "3:x" give the text after the mark, trimmed; anything else nullopt.
std::optional<std::string> plan_step_from_line(std::string_view line);

// Drops blank steps, cuts each to 240 characters, keeps the first eight (titling a cut plan
// without a title).
events::Plan truncate_plan_lines(events::Plan plan);

}  // namespace kavrin::agent
