/*
 * Writes plan records as ordered JSON. Each step becomes its description followed by a status
 * string, and a plan becomes its title followed by its steps in execution order.
 */
#include "events/plan.h"

namespace kavrin::events {

std::string_view serialize_step_status(StepStatus status) {
  switch (status) {
    case StepStatus::Pending:
      return "pending";
    case StepStatus::InProgress:
      return "inprogress";
    case StepStatus::Done:
      return "done";
    case StepStatus::Skipped:
      return "skipped";
  }
  // Reached only for a value outside the four enumerators, such as a cast integer, which is
  // written as "pending".
  return "pending";
}

base::OrderedJson serialize_plan_step(const PlanStep& step) {
  base::OrderedJson j = base::OrderedJson::object();
  j["description"] = step.description;
  j["status"] = std::string(serialize_step_status(step.status));
  return j;
}

base::OrderedJson serialize_plan(const Plan& plan) {
  base::OrderedJson j = base::OrderedJson::object();
  // An absent title is written as null, so the key is always present.
  j["title"] = plan.title ? base::OrderedJson(*plan.title) : base::OrderedJson(nullptr);
  base::OrderedJson steps = base::OrderedJson::array();
  for (const auto& s : plan.steps) steps.push_back(serialize_plan_step(s));
  j["steps"] = std::move(steps);
  return j;
}

}  // namespace kavrin::events
