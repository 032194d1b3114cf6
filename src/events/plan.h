// Plan records: a proposed sequence of steps for one request in plan mode, carried by the
// plan_proposed event, printed by the one-shot run and carried out by the REPL turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kavrin::events {

enum class StepStatus { Pending, InProgress, Done, Skipped };

struct PlanStep {
  std::string description;
  StepStatus status = StepStatus::Pending;
  bool operator==(const PlanStep&) const = default;
};

struct Plan {
  std::optional<std::string> title;
  std::vector<PlanStep> steps;  // in execution order
  bool operator==(const Plan&) const = default;
};

// "pending", "inprogress", "done", "skipped".
std::string_view serialize_step_status(StepStatus status);
// {"description", "status"} in that order.
base::OrderedJson serialize_plan_step(const PlanStep& step);
// {"title" (string or null, never left out), "steps"} in that order.
base::OrderedJson serialize_plan(const Plan& plan);

}  // namespace kavrin::events
