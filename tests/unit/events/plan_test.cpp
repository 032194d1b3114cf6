/*
 * Checks the JSON form of a plan: an object with a title, written as null when absent, and a steps
 * array. Each step is an object with its description and a lower-case status string.
 */
#include "events/plan.h"

#include <gtest/gtest.h>

#include "base/json.h"

using namespace kavrin::events;
using kavrin::base::dump_json;

TEST(Plan, EmptyPlanKeepsNullTitle) {
  // A default plan gets a null title, not an empty string.
  EXPECT_EQ(dump_json(serialize_plan(Plan{})), R"({"title":null,"steps":[]})");
}

TEST(Plan, TitledPlanInDeclaredOrder) {
  Plan p{"Fix login", {{"Run tests", StepStatus::Pending}}};
  // Keys come in declared order: title before steps, description before status.
  EXPECT_EQ(dump_json(serialize_plan(p)),
            R"({"title":"Fix login","steps":[{"description":"Run tests","status":"pending"}]})");
}

TEST(Plan, StatusStrings) {
  const std::pair<StepStatus, const char*> cases[] = {{StepStatus::Pending, "pending"},
                                                      {StepStatus::InProgress, "inprogress"},
                                                      {StepStatus::Done, "done"},
                                                      {StepStatus::Skipped, "skipped"}};
  for (const auto& [status, text] : cases) {
    // InProgress is written as "inprogress" with no separator, and a serialized step embeds the
    // same string.
    EXPECT_EQ(serialize_step_status(status), text);
    EXPECT_EQ(dump_json(serialize_plan_step({"s", status})),
              std::string(R"({"description":"s","status":")") + text + "\"}");
  }
}
