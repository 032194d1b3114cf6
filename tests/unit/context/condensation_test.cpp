/*
 * Tests turning a condensation draft into a model-written summary, both at once and in the
 * background. compact_context_now builds a draft and asks a FakeModelServer for a summary. It then
 * applies either the answer or, on failure or with no settings, the draft itself.
 * spawn_soft_compaction runs the same request on another thread and stores the result in a slot.
 * take_soft_compaction_candidate hands that result over only for the epoch and message prefix it
 * was made from, and compact_at_hard_mark applies such a candidate once a hook allows it. Each
 * test has its own server and slot, so queued replies and request counts belong to that test.
 */
#include "context/condensation.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "context/message_content.h"
#include "context/soft_compaction.h"
#include "support/fake_model_server.h"
#include "support/log_capture.h"

namespace kavrin::context {
namespace {

using llm::Message;
using namespace std::chrono_literals;

// A context long enough for a draft with keep_recent 20: cut 3.
ConversationContext long_context() {
  // The context holds 23 messages: the system message plus 22 alternating questions and answers,
  // so indices 1 and 2 are condensed.
  ConversationContext ctx = new_conversation_context("sys");
  for (int i = 0; i < 22; ++i)
    ctx.messages.push_back(i % 2 == 0 ? Message::user("question " + std::to_string(i))
                                      : Message::assistant("answer " + std::to_string(i)));
  return ctx;
}

// Zero threshold and keep 20: any list with a cut gets a draft.
const CompactionParams kParams{0, 20};

LlmSettings settings_for(const test::FakeModelServer& server) {
  return LlmSettings{server.base_url(), "test-model", "sk-test"};
}

std::string summary_of(const ConversationContext& ctx) {
  // Message 1 is the summary message; dropping SUMMARY_HEAD leaves the text that was applied.
  return std::string(message_text(ctx.messages[1].content))
      .substr(std::string(SUMMARY_HEAD).size());
}

TEST(Condensation, ModelSummaryIsAppliedAndTheRequestIsTheCondensationRequest) {
  test::FakeModelServer server;
  server.enqueue(
      test::FakeReply::json(test::sse::chat_completion_json("  十个汉字的一段摘要文本  ")));
  auto ctx = long_context();
  kavrin::test::LogCapture logs;
  ASSERT_TRUE(compact_context_now(ctx, settings_for(server), kParams));
  EXPECT_EQ(summary_of(ctx), "十个汉字的一段摘要文本");
  EXPECT_EQ(ctx.epoch, 1u);
  // The reply's surrounding spaces are trimmed. chars=33 is the byte length of the eleven trimmed
  // characters, three bytes each in UTF-8.
  EXPECT_TRUE(logs.contains("LLM context condensation ok chars=33"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = reqs[0].json();
  // The request carries the fixed condensation prompt, then the draft after a short instruction,
  // with a 1024-token cap and no streaming.
  EXPECT_EQ(body["messages"][0]["content"], CONDENSE_SYSTEM_PROMPT);
  EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().starts_with(
      "Compress this draft history:\n\n## Condensed Messages\n\n[User] question 0\n\n"));
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body.value("stream", false), false);
}

TEST(Condensation, FailuresFallBackToTheDraft) {
  struct Case {
    std::string name;
    test::FakeReply reply;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // One reply is held back 5 s against a 300 ms limit; the other is a whitespace-only answer.
  std::vector<Case> cases = {
      {"slower than the limit",
       test::FakeReply::json(test::sse::chat_completion_json("late")).delay_headers(5s), 300ms,
       "condensation timed out"},
      {"empty answer", test::FakeReply::json(test::sse::chat_completion_json("   ")), 10s,
       "empty completion content"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeModelServer server;
    server.enqueue(c.reply);
    auto ctx = long_context();
    auto draft = build_condensation_draft(ctx.messages, kParams);
    ASSERT_TRUE(draft.has_value());
    CondenseOptions opts;
    opts.time_limit = c.limit;
    kavrin::test::LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(compact_context_now(ctx, settings_for(server), kParams, opts));
    // The 4 s bound shows that the time limit ends the wait, not the slow reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // On failure, the heuristic draft itself becomes the summary.
    EXPECT_EQ(summary_of(ctx), draft->text);
    EXPECT_TRUE(logs.contains("LLM condensation failed; using heuristic draft"));
    EXPECT_TRUE(logs.contains(c.error)) << ::testing::PrintToString(logs.lines());
  }
}

TEST(Condensation, WithoutSettingsTheDraftIsAppliedSilently) {
  auto ctx = long_context();
  kavrin::test::LogCapture logs;
  ASSERT_TRUE(compact_context_now(ctx, std::nullopt, kParams));
  EXPECT_TRUE(summary_of(ctx).starts_with("## Condensed Messages"));
  // With no model settings, no request is made and nothing about the model is logged.
  EXPECT_FALSE(logs.contains("LLM"));
  auto short_ctx = new_conversation_context("sys");
  short_ctx.messages.push_back(Message::tool("stray", "r"));
  // The stray result is removed by the repair, which leaves one message and no cut, so false is
  // returned.
  EXPECT_FALSE(compact_context_now(short_ctx, std::nullopt, kParams));
  EXPECT_EQ(short_ctx.messages.size(), 1u);  // repaired
}

TEST(SoftCompaction, CandidateForItsEpochAndPrefixOnly) {
  test::FakeModelServer server;
  server.set_default(test::FakeReply::json(test::sse::chat_completion_json("soft summary")));
  auto ctx = long_context();
  ctx.epoch = 3;

  auto slot = new_soft_compaction_slot();
  spawn_soft_compaction(slot, ctx.messages, ctx.epoch, kParams, settings_for(server));
  ASSERT_TRUE(slot.wait_idle(10s));
  EXPECT_FALSE(slot.in_flight());
  // The candidate was made for epoch 3. Asking for epoch 4 gets nothing and also drops the
  // candidate, so the matching epoch then finds it gone.
  EXPECT_EQ(take_soft_compaction_candidate(slot, 4, ctx.messages), std::nullopt);  // stale
  EXPECT_EQ(take_soft_compaction_candidate(slot, 3, ctx.messages), std::nullopt);  // gone

  // The list grew meanwhile: the summary is applied at its own cut, nothing is dropped.
  spawn_soft_compaction(slot, ctx.messages, ctx.epoch, kParams, settings_for(server));
  ASSERT_TRUE(slot.wait_idle(10s));
  for (int i = 0; i < 6; ++i) ctx.messages.push_back(Message::user("later " + std::to_string(i)));
  // Six messages were added after the spawn, but the candidate still fits because the condensed
  // prefix is unchanged.
  auto c = take_soft_compaction_candidate(slot, 3, ctx.messages);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->cut, 3u);
  EXPECT_EQ(c->summary, "soft summary");
  size_t before = ctx.messages.size();
  apply_compaction(ctx, c->cut, c->summary);
  // There were 29 messages before. Indices 1 and 2 become one summary, leaving 28, with "question
  // 2" now at index 2.
  EXPECT_EQ(ctx.messages.size(), before - 2 + 1);
  EXPECT_EQ(message_text(ctx.messages[2].content), "question 2");

  // A summarised message changed meanwhile: the candidate no longer fits.
  auto ctx2 = long_context();
  spawn_soft_compaction(slot, ctx2.messages, 0, kParams, settings_for(server));
  ASSERT_TRUE(slot.wait_idle(10s));
  // Message 2 lies inside the condensed prefix, so editing it makes the candidate stale.
  ctx2.messages[2].content = llm::Content("edited");
  EXPECT_EQ(take_soft_compaction_candidate(slot, 0, ctx2.messages), std::nullopt);
  // Each spawn sends one request: three spawns, three requests.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(SoftCompaction, TwoSpawnsMakeOneRequest) {
  test::FakeModelServer server;
  server.set_default(
      test::FakeReply::json(test::sse::chat_completion_json("one")).delay_headers(300ms));
  auto ctx = long_context();
  auto slot = new_soft_compaction_slot();
  spawn_soft_compaction(slot, ctx.messages, 0, kParams, settings_for(server));
  EXPECT_TRUE(slot.in_flight());
  // The second spawn finds a task in flight and sends nothing.
  spawn_soft_compaction(slot, ctx.messages, 0, kParams, settings_for(server));
  ASSERT_TRUE(slot.wait_idle(10s));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(take_soft_compaction_candidate(slot, 0, ctx.messages).has_value());
}

TEST(SoftCompaction, CancelStoresNothingAndAnOlderTaskCannotTouchANewerOne) {
  test::FakeModelServer server;
  server.enqueue(
      test::FakeReply::json(test::sse::chat_completion_json("old")).delay_headers(800ms));
  server.enqueue(
      test::FakeReply::json(test::sse::chat_completion_json("new")).delay_headers(200ms));
  auto ctx = long_context();
  auto slot = new_soft_compaction_slot();
  spawn_soft_compaction(slot, ctx.messages, 0, kParams, settings_for(server));
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  // Cancel marks the slot idle at once, though the first request is still waiting for its 800 ms
  // reply.
  cancel_soft_compaction(slot);
  EXPECT_FALSE(slot.in_flight());

  // A new spawn while the cancelled task still waits for its answer.
  spawn_soft_compaction(slot, ctx.messages, 0, kParams, settings_for(server));
  EXPECT_TRUE(slot.in_flight());
  ASSERT_TRUE(slot.wait_idle(10s));
  EXPECT_FALSE(slot.in_flight());
  auto c = take_soft_compaction_candidate(slot, 0, ctx.messages);
  ASSERT_TRUE(c.has_value());
  // The cancelled task's later "old" answer does not replace the newer result.
  EXPECT_EQ(c->summary, "new");

  // A cancel while the only task waits: nothing is stored.
  server.enqueue(test::FakeReply::json(test::sse::chat_completion_json("x")).delay_headers(500ms));
  spawn_soft_compaction(slot, ctx.messages, 0, kParams, settings_for(server));
  // Three requests so far means this task's request has reached the server before the cancel.
  ASSERT_TRUE(server.wait_for_requests(3, 10s));
  cancel_soft_compaction(slot);
  ASSERT_TRUE(slot.wait_idle(10s));
  EXPECT_EQ(take_soft_compaction_candidate(slot, 0, ctx.messages), std::nullopt);
}

TEST(SoftCompaction, HardMarkStep) {
  test::FakeModelServer server;
  server.set_default(test::FakeReply::json(test::sse::chat_completion_json("soft")));
  auto ctx = long_context();
  auto slot = new_soft_compaction_slot();
  spawn_soft_compaction(slot, ctx.messages, 0, kParams, settings_for(server));
  ASSERT_TRUE(slot.wait_idle(10s));

  size_t hook_count = 0;
  // The hook receives the message count and a token estimate; returning a string blocks the
  // compaction.
  auto block = [&](size_t n, uint64_t tokens) -> std::optional<std::string> {
    hook_count = n;
    EXPECT_GT(tokens, 0u);
    return std::string("no");
  };
  EXPECT_EQ(compact_at_hard_mark(ctx, slot, std::nullopt, kParams, block),
            HardCompactionOutcome::Blocked);
  // The hook saw all 23 messages, and the blocked step left the epoch at 0.
  EXPECT_EQ(hook_count, 23u);
  EXPECT_EQ(ctx.epoch, 0u);

  auto allow = [](size_t, uint64_t) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(compact_at_hard_mark(ctx, slot, std::nullopt, kParams, allow),
            HardCompactionOutcome::AppliedCandidate);
  EXPECT_EQ(summary_of(ctx), "soft");
  // The applied candidate left 23 − 2 + 1 = 22 messages, too few for a cut with keep 20.
  EXPECT_EQ(compact_at_hard_mark(ctx, slot, std::nullopt, kParams, allow),
            HardCompactionOutcome::Nothing);  // 22 messages left: no draft
}

}  // namespace
}  // namespace kavrin::context
