/*
 * These tests check generate_plan, which sends one streamed request through the stream function of
 * a ScriptedModel that records each request and plays back scripted stream items. The answer text
 * is parsed into a plan title and numbered steps, and the caller's message list is left unchanged.
 * Streams that fail or stop early give an empty plan and log an error. last_user_task_text picks
 * the task text from the conversation.
 */
#include "agent/plan_request.h"

#include <gtest/gtest.h>

#include "agent/plan_text.h"
#include "base/log.h"
#include "support/log_capture.h"
#include "unit/agent/scripted_model.h"

namespace kavrin::agent {
namespace {

using namespace agent::test;

TEST(GeneratePlan, OneRequestWithoutToolsAndParsedAnswer) {
  ScriptedModel model;
  // The reasoning item and the tool call add no text, so "Read" and " it" join into the first step
  // across the call.
  model.script = {{reasoning("thinking"), text("PLAN:\n## Fix login\n1. Read"),
                   call("c1", "read_file", "{}"), text(" it\n2. Patch\n"), usage(1, 2), done()}};
  std::vector<llm::Message> messages = {llm::Message::system("sys"),
                                        llm::Message::user("please review my diff"),
                                        llm::Message::assistant("ok")};
  PlanRequestOptions options;
  options.stream = model.function();
  events::Plan plan = generate_plan("http://127.0.0.1:1", "m1", "k", messages, options);

  EXPECT_EQ(plan.title, std::optional<std::string>("Fix login"));
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.steps[0].description, "Read it");
  ASSERT_EQ(model.requests.size(), 1u);
  const llm::LlmRequest& req = model.requests[0];
  EXPECT_FALSE(req.tools);
  // The plan request carries no tool list and is capped at 2048 tokens.
  EXPECT_EQ(req.max_tokens, 2048u);
  EXPECT_EQ(req.model, "m1");
  ASSERT_EQ(req.messages.size(), 4u);
  // The request is the three-message conversation plus one user message with the code-review hint.
  // For this conversation, which asks for a diff review, that hint is chosen; the empty
  // conversations below get the general hint.
  EXPECT_EQ(req.messages.back(), llm::Message::user(plan_request_text(kCodeReviewHint)));
  EXPECT_EQ(messages.size(), 3u);  // the conversation is left alone
}

TEST(GeneratePlan, ACutOrFailedAnswerGivesNoSteps) {
  struct Case {
    const char* name;
    std::vector<llm::LlmStreamEvent> items;
  };
  // None of these streams ends cleanly: an error item anywhere, or no end item, discards text that
  // would otherwise parse into steps.
  const Case cases[] = {
      {"error item, then more text, no end item", {text("1. A\n"), error("boom"), text("2. B")}},
      {"error item before the end item", {text("1. A\n2. B\n"), error("boom"), done()}},
      {"closes without an end item", {text("## T\n1. A\n2. B\n")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kavrin::test::LogCapture logs;
    ScriptedModel model;
    model.script = {c.items};
    PlanRequestOptions options;
    options.stream = model.function();
    events::Plan plan = generate_plan("b", "m", "k", {}, options);
    EXPECT_TRUE(plan.steps.empty());
    EXPECT_FALSE(plan.title);
    ASSERT_EQ(model.requests.size(), 1u);
    // With an empty conversation, only the plan request message is sent.
    EXPECT_EQ(model.requests[0].messages.size(), 1u);
    EXPECT_EQ(std::get<std::string>(model.requests[0].messages[0].content.value),
              plan_request_text(kGeneralHint));
  }
  kavrin::test::LogCapture logs;
  ScriptedModel model;
  model.script = {{text("1. A\n"), error("boom")}};
  PlanRequestOptions options;
  options.stream = model.function();
  (void)generate_plan("b", "m", "k", {}, options);
  // The stream error is logged, so this check runs on its own script outside the loop.
  EXPECT_TRUE(logs.contains("plan generation LLM error"));
}

TEST(GeneratePlan, TaskTextIsTheLastUserMessagesFirstTextPart) {
  std::vector<llm::Message> messages = {llm::Message::user("review"), llm::Message::assistant("x")};
  llm::Message parts;
  parts.role = llm::Role::User;
  parts.content = std::vector<llm::ContentPart>{llm::ContentPart::image("data:x"),
                                                llm::ContentPart::text("a\nb\nc\nd")};
  messages.push_back(parts);
  // The image part is skipped and the whole multi-line text part is returned.
  EXPECT_EQ(last_user_task_text(messages), "a\nb\nc\nd");
  parts.content = std::vector<llm::ContentPart>{};
  messages.push_back(parts);
  // The last user message has no parts, so the result is empty, with no fallback to the earlier
  // "review".
  EXPECT_EQ(last_user_task_text(messages), "");
  EXPECT_EQ(last_user_task_text({}), "");
}

}  // namespace
}  // namespace kavrin::agent
