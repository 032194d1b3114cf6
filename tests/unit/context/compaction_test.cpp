/*
 * Tests the steps that keep a conversation within its token limit: clearing old tool results,
 * choosing where to cut the message list, building a condensation draft from the part before the
 * cut, applying a summary in its place, repairing broken tool-call blocks, and computing the soft
 * and hard marks. The helpers build lists that start with a system message at index 0, which is
 * never cut. Messages 1 up to the cut are condensed and the rest are kept, so most cases are
 * traced by message index.
 */
#include "context/compaction.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/utf8.h"
#include "context/message_content.h"
#include "llm/model_facts.h"
#include "support/log_capture.h"

namespace kavrin::context {
namespace {

using llm::Message;
using llm::Role;

llm::ToolCall call(const std::string& id, const std::string& name = "read_file") {
  // The call has type "function" and empty JSON arguments; most tests care only about the id.
  return llm::ToolCall{id, "function", {name, "{}"}};
}

// A system message followed by `n` user/assistant messages of `text`.
std::vector<Message> chat(size_t n, const std::string& text = "hello world") {
  std::vector<Message> m{Message::system("sys")};
  // User messages come at even i, so the list runs system, user, assistant, and so on; chat(n)
  // holds n + 1 messages.
  for (size_t i = 0; i < n; ++i)
    m.push_back(i % 2 == 0 ? Message::user(text) : Message::assistant(text));
  return m;
}

TEST(ClearOldToolResults, KeepsTheNewestK) {
  ConversationContext ctx;
  ctx.messages.push_back(Message::system("sys"));
  // Seven call/result pairs: the result for cN sits at index 2 + 2N, so c0's result is at index 2.
  for (int i = 0; i < 7; ++i) {
    ctx.messages.push_back(Message::assistant_with_calls("", {call("c" + std::to_string(i))}));
    ctx.messages.push_back(Message::tool("c" + std::to_string(i), "result " + std::to_string(i)));
  }
  // With seven results and six kept, only c0's result is replaced; its tool_call_id stays so the
  // result still pairs with its call.
  EXPECT_TRUE(clear_old_tool_results(ctx, 6));
  EXPECT_EQ(message_text(ctx.messages[2].content), CLEARED_TOOL_RESULT);
  EXPECT_EQ(ctx.messages[2].tool_call_id, "c0");
  for (size_t i = 4; i < ctx.messages.size(); i += 2)
    EXPECT_EQ(message_text(ctx.messages[i].content), "result " + std::to_string(i / 2 - 1));
  EXPECT_FALSE(clear_old_tool_results(ctx, 6));  // already the placeholder
  // Keeping seven covers all seven results, and a keep count of 0 clears nothing either.
  EXPECT_FALSE(clear_old_tool_results(ctx, 7));
  EXPECT_FALSE(clear_old_tool_results(ctx, 0));
}

TEST(ClearOldToolResults, ResultsTheModelHasNotReadStay) {
  ConversationContext ctx;
  ctx.messages.push_back(Message::system("sys"));
  ctx.messages.push_back(Message::assistant_with_calls("", {call("old")}));
  ctx.messages.push_back(Message::tool("old", "old result"));
  std::vector<llm::ToolCall> batch;
  for (int i = 0; i < 8; ++i) batch.push_back(call("b" + std::to_string(i)));
  // One batch of eight calls is answered by eight results, with no assistant turn after them yet.
  ctx.messages.push_back(Message::assistant_with_calls("", batch));
  for (int i = 0; i < 8; ++i)
    ctx.messages.push_back(Message::tool("b" + std::to_string(i), "new " + std::to_string(i)));
  // Only the result the model has read is cleared, however many unread ones follow.
  EXPECT_TRUE(clear_old_tool_results(ctx, 6));
  EXPECT_EQ(message_text(ctx.messages[2].content), CLEARED_TOOL_RESULT);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(message_text(ctx.messages[4 + i].content), "new " + std::to_string(i));
  // A user message after the batch (a stopped turn) does not make it read.
  ctx.messages.push_back(Message::user("go on"));
  EXPECT_FALSE(clear_old_tool_results(ctx, 6));
  // Once the model answered after them, the older ones of the batch give way.
  ctx.messages.push_back(Message::assistant("read"));
  // There are nine results and six are kept, so b0 and b1 at indices 4 and 5 are cleared and b2 at
  // index 6 stays.
  EXPECT_TRUE(clear_old_tool_results(ctx, 6));
  EXPECT_EQ(message_text(ctx.messages[5].content), CLEARED_TOOL_RESULT);
  EXPECT_EQ(message_text(ctx.messages[6].content), "new 2");
}

TEST(ClearOldToolResults, ImagePartsBecomeThePlainPlaceholder) {
  ConversationContext ctx;
  ctx.messages.push_back(Message::system("sys"));
  ctx.messages.push_back(Message::tool("a", ""));
  // This result is made of a text part and an image part.
  ctx.messages[1].content = llm::Content(std::vector<llm::ContentPart>{
      llm::ContentPart::text("shot"), llm::ContentPart::image("data:x,AAAA")});
  ctx.messages.push_back(Message::tool("b", "kept"));
  // With one of two results kept, the older multi-part result is replaced by a single plain-text
  // content, and its image goes too.
  EXPECT_TRUE(clear_old_tool_results(ctx, 1));
  EXPECT_EQ(ctx.messages[1].content, llm::Content(CLEARED_TOOL_RESULT));
}

TEST(FindCompactionCut, KeepRecentTwenty) {
  // 22 messages give no cut, while 23 give 23 − 20 = 3, which condenses indices 1 and 2.
  EXPECT_EQ(find_compaction_cut(chat(21), 20), std::nullopt);  // 22 messages
  EXPECT_EQ(find_compaction_cut(chat(22), 20), 3u);            // 23 messages
  auto m = chat(22);
  m[3] = Message::tool("x", "r");
  // A tool result at the cut moves the cut back to 2, so the result stays with the message before
  // it. When that step would reach index 1, nothing is cut.
  EXPECT_EQ(find_compaction_cut(m, 20), 2u);
  m[2] = Message::tool("y", "r");
  EXPECT_EQ(find_compaction_cut(m, 20), std::nullopt);
  // Keeping zero condenses everything after the system message: the cut of 6 equals the list size.
  EXPECT_EQ(find_compaction_cut(chat(5), 0), 6u);
}

TEST(BuildCondensationDraft, ThresholdAndCharacterLimits) {
  auto m = chat(22);
  uint64_t est = llm::estimate_messages_tokens(m);
  // The first value is a token threshold that the estimate must exceed: a threshold equal to the
  // estimate gives no draft, and a zero threshold still needs a cut.
  EXPECT_FALSE(build_condensation_draft(m, {est, 20}).has_value());
  EXPECT_FALSE(build_condensation_draft(chat(21), {0, 20}).has_value());

  m[1] = Message::user(std::string(200, 'u'));
  m[2] = Message::assistant_with_calls("", {call("c1")});
  auto d = build_condensation_draft(m, {est - 1, 20});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->cut, 3u);
  // Exactly 200 characters go in whole. The assistant entry is empty because only its text, which
  // is empty, is written.
  EXPECT_EQ(d->text,
            "## Condensed Messages\n\n[User] " + std::string(200, 'u') + "\n\n[Assistant] \n\n");

  std::string chinese;
  for (int i = 0; i < 81; ++i) chinese += "字";
  auto m2 = chat(22);
  m2[1] = Message::user(std::string(201, 'v'));
  m2[2] = Message::tool("c", chinese);
  m2[3] = Message::user("keep");
  auto d2 = build_condensation_draft(m2, {0, 20});
  ASSERT_TRUE(d2.has_value());
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "字";
  // Past their limits, user text is cut to 200 characters and tool text to 80, counted in
  // characters rather than bytes, each with a trailing ellipsis. So 81 three-byte characters
  // become 80.
  EXPECT_EQ(d2->text, "## Condensed Messages\n\n[User] " + std::string(200, 'v') + "…\n\n[Tool] " +
                          eighty + "…\n\n");
}

TEST(BuildCondensationDraft, PreviousSummaryGoesInWholeUpToFourThousandCharacters) {
  // chat(24) has 25 messages, so the cut is 5. A 1000-character previous summary fits whole; 5000
  // characters exceed PREVIOUS_SUMMARY_DRAFT_CHARS and are cut with an ellipsis, far past the 200
  // kept for an ordinary user message.
  for (size_t length : {size_t{1000}, size_t{5000}}) {
    SCOPED_TRACE(length);
    auto m = chat(24);
    std::string summary = std::string(SUMMARY_HEAD) + "goal: " + std::string(length, 'g');
    m[1] = Message::user(summary);
    auto d = build_condensation_draft(m, {0, 20});
    ASSERT_TRUE(d.has_value());
    std::string_view kept = base::take_chars(summary, PREVIOUS_SUMMARY_DRAFT_CHARS);
    std::string entry = "[User] " + std::string(kept) + (kept.size() < summary.size() ? "…" : "");
    EXPECT_NE(d->text.find(entry + "\n\n"), std::string::npos);
  }
}

TEST(FindCompactionCut, AKeptPartOverItsBudgetKeepsFewerButNeverPassesTheLatestUserMessage) {
  const std::string big(4000, 'x');  // 1,000 tokens
  // Ten large messages: too few for a count cut, too large to keep.
  auto m = chat(10, big);
  m.push_back(Message::user("now"));
  EXPECT_EQ(find_compaction_cut(m, 20), std::nullopt);
  // The third value is a token budget for the kept part. Indices 9 to 11 cost about 2001 tokens,
  // and adding index 8 would pass 2500.
  EXPECT_EQ(find_compaction_cut(m, 20, 2500), 9u);  // two answers and the question stay
  EXPECT_EQ(find_compaction_cut(m, 20, 1), 11u);    // only the latest user message stays
  // When the kept part fits the budget, only the count rule is left, and it finds no cut for 12
  // messages.
  EXPECT_EQ(find_compaction_cut(m, 20, 1'000'000), std::nullopt);
  // A cut that lands on results moves past them with their call condensed.
  std::vector<Message> calls{Message::system("sys"), Message::user(big)};
  calls.push_back(Message::assistant_with_calls("", {call("a")}));
  calls.push_back(Message::tool("a", big));
  calls.push_back(Message::assistant(big));
  calls.push_back(Message::user("now"));
  // Indices 4 and 5 cost about 1001 tokens. The 1000-token result at index 3 does not fit, so it
  // is condensed with its call at index 2 rather than kept alone.
  EXPECT_EQ(find_compaction_cut(calls, 20, 1100), 4u);
  // The latest user message is kept however large, and the turn after it too.
  std::vector<Message> turn{Message::system("sys"), Message::user(big), Message::assistant(big),
                            Message::user(big)};
  turn.push_back(Message::assistant_with_calls("", {call("b")}));
  turn.push_back(Message::tool("b", big));
  // Index 3 is the latest user message; it and the call and result after it stay even though they
  // pass the budget.
  EXPECT_EQ(find_compaction_cut(turn, 20, 1), 3u);
  // A draft is made for such a list once it is over the threshold.
  auto d = build_condensation_draft(m, {0, 20, 2500, 0});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->cut, 9u);
}

TEST(BuildCondensationDraft, ABoundedDraftKeepsThePreviousSummaryAndTheNewestEntries) {
  // 401 messages of about 75 tokens each give a cut of 401 − 20 = 381. That condenses 380
  // messages, far over a 2000-token draft.
  auto m = chat(400, std::string(300, 'y'));
  m[1] = Message::user(std::string(SUMMARY_HEAD) + "GOAL-1");
  m[380] = Message::assistant("newest condensed");  // the cut is 381
  auto d = build_condensation_draft(m, {0, 20, 0, 2000});
  ASSERT_TRUE(d.has_value());
  EXPECT_LE(llm::estimate_text_tokens(d->text), 2000u);
  EXPECT_NE(d->text.find("GOAL-1"), std::string::npos);
  EXPECT_NE(d->text.find("newest condensed"), std::string::npos);
  // The note counts what it leaves out, and points to the archive only when there is one.
  size_t entries = 0;
  for (size_t at = d->text.find("\n\n["); at != std::string::npos;
       at = d->text.find("\n\n[", at + 1))
    ++entries;
  // Each entry, and the note, begins with "[" after a blank line. The test counts two of these
  // matches as the summary's entry and the note; the remaining entries are the kept ordinary
  // messages. The 379 condensed messages after the summary, minus those kept, are the ones left
  // out.
  std::string left_out = "[… " + std::to_string(380 - 1 - (entries - 2)) +
                         " earlier messages are left out of this draft";
  EXPECT_NE(d->text.find(left_out + "; only the goals the context archive keeps stand for them]"),
            std::string::npos)
      << d->text.substr(0, 300);
  CompactionParams unarchived{0, 20, 0, 2000};
  // Without an archive, the note closes right after its count and the word "archive" appears
  // nowhere.
  unarchived.archived = false;
  auto plain = build_condensation_draft(m, unarchived);
  ASSERT_TRUE(plain.has_value());
  EXPECT_NE(plain->text.find(left_out + "]\n\n"), std::string::npos);
  EXPECT_EQ(plain->text.find("archive"), std::string::npos);
  // Unbounded, every condensed message has its entry.
  auto whole = build_condensation_draft(m, {0, 20});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->text.find("left out"), std::string::npos);
}

TEST(ApplyCompaction, AStopBeforeItIsDoneLeavesEverythingAsItWas) {
  // The stop check returns true on its first, third or fifth call, so the stop lands at different
  // points of the work.
  for (int asks_before_stop : {0, 2, 4}) {
    ConversationContext ctx;
    ctx.messages = chat(30, "refactor parser module");
    ctx.epoch = 3;
    // This full copy is the reference: messages, epoch and layers must all be untouched.
    const ConversationContext before = ctx;
    int asked = 0;
    EXPECT_FALSE(apply_compaction_unless(ctx, 11, "the summary",
                                         [&] { return asked++ >= asks_before_stop; }));
    EXPECT_EQ(ctx.messages, before.messages);
    EXPECT_EQ(ctx.epoch, 3u);
    EXPECT_EQ(ctx.layers, before.layers);
  }
  ConversationContext go;
  go.messages = chat(30, "refactor parser module");
  EXPECT_TRUE(apply_compaction_unless(go, 11, "s", [] { return false; }));
  // 31 messages with a cut at 11: indices 1 to 10 are removed and one summary is added, giving 1 +
  // 1 + 20 = 22.
  EXPECT_EQ(go.messages.size(), 22u);
  EXPECT_EQ(go.layers.warm.size(), 5u);
}

TEST(ApplyCompaction, SummaryMessageEpochAndArchive) {
  ConversationContext ctx;
  ctx.messages = chat(30, "refactor parser module");
  ctx.epoch = 3;
  apply_compaction(ctx, 11, "the summary");
  ASSERT_EQ(ctx.messages.size(), 2u + 20u);
  EXPECT_EQ(ctx.messages[0], Message::system("sys"));
  EXPECT_EQ(ctx.messages[1].role, Role::User);
  // The summary becomes the user message at index 1, after SUMMARY_HEAD, and the epoch rises by
  // one.
  EXPECT_EQ(message_text(ctx.messages[1].content), std::string(SUMMARY_HEAD) + "the summary");
  EXPECT_TRUE(
      message_text(ctx.messages[1].content).starts_with("[Earlier conversation — condensed]"));
  EXPECT_EQ(ctx.epoch, 4u);
  EXPECT_EQ(ctx.layers.warm.size(), 5u);  // ten removed messages, five user turns

  ConversationContext all;
  all.messages = chat(4);
  // A cut at the list size keeps nothing but the system and summary messages.
  apply_compaction(all, all.messages.size(), "s");
  EXPECT_EQ(all.messages.size(), 2u);
}

TEST(ApplyCompaction, NoUserMessageArchivesNothing) {
  ConversationContext ctx;
  ctx.messages = {Message::system("sys"), Message::assistant("a"), Message::assistant("b"),
                  Message::user("now")};
  kavrin::test::LogCapture logs;
  // The condensed indices 1 and 2 are both assistant messages, so no user turn is archived and
  // nothing about layers is logged.
  apply_compaction(ctx, 3, "s");
  EXPECT_TRUE(ctx.layers.warm.empty());
  EXPECT_FALSE(logs.contains("layered"));
  ConversationContext off;
  // With layers off, nothing is archived even though user messages are condensed.
  off.layers_enabled = false;
  off.messages = chat(6);
  apply_compaction(off, 4, "s");
  EXPECT_TRUE(off.layers.warm.empty());
}

TEST(RepairToolCallBlocks, StubsInCallOrderWithOneWarning) {
  std::vector<Message> m = {Message::system("s"),
                            Message::assistant_with_calls("", {call("a"), call("b")}),
                            Message::tool("b", "rb")};
  kavrin::test::LogCapture logs;
  // Call b has its result and call a does not. A stub for a is inserted before b's result to
  // follow call order, and one warning gives the counts.
  repair_tool_call_blocks(m);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[2], Message::tool("a", STUB_TOOL_RESULT));
  EXPECT_EQ(m[3], Message::tool("b", "rb"));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("repairing incomplete tool_calls block with stubs"), std::string::npos);
  EXPECT_NE(lines[0].find("expected=2"), std::string::npos);
  EXPECT_NE(lines[0].find("got=1"), std::string::npos);
  EXPECT_NE(lines[0].find("missing=1"), std::string::npos);
}

TEST(RepairToolCallBlocks, ReordersDropsStraysAndMerges) {
  struct Case {
    std::vector<Message> in;
    std::vector<Message> out;
    bool warns;
  };
  auto calls_ab = Message::assistant_with_calls("", {call("a"), call("b")});
  auto merged_calls = Message::assistant_with_calls("x", {call("a"), call("b")});
  std::vector<Case> cases = {
      // results in the opposite order are put into call order, silently
      {{Message::system("s"), calls_ab, Message::tool("b", "2"), Message::tool("a", "1")},
       {Message::system("s"), calls_ab, Message::tool("a", "1"), Message::tool("b", "2")},
       false},
      // results after the system message or a user message disappear
      {{Message::system("s"), Message::tool("z", "r"), Message::user("u"), Message::tool("y", "r")},
       {Message::system("s"), Message::user("u")},
       false},
      // a result for no call is dropped; a later duplicate id replaces the earlier result
      {{Message::system("s"), Message::assistant_with_calls("", {call("a")}),
        Message::tool("a", "old"), Message::tool("q", "stray"), Message::tool("a", "new")},
       {Message::system("s"), Message::assistant_with_calls("", {call("a")}),
        Message::tool("a", "new")},
       true},
      // consecutive assistant messages merge, texts joined by LF, calls appended
      {{Message::system("s"), Message::assistant("a"), Message::assistant("b")},
       {Message::system("s"), Message::assistant("a\nb")},
       false},
      {{Message::system("s"), Message::assistant(""), Message::assistant("b")},
       {Message::system("s"), Message::assistant("b")},
       false},
      {{Message::system("s"), Message::assistant_with_calls("x", {call("a")}),
        Message::assistant_with_calls("", {call("b")}), Message::tool("a", "1"),
        Message::tool("b", "2")},
       {Message::system("s"), merged_calls, Message::tool("a", "1"), Message::tool("b", "2")},
       false},
      // a call id given twice: the first call gets the result, the second a stub
      {{Message::system("s"), Message::assistant_with_calls("", {call("a"), call("a")}),
        Message::tool("a", "1")},
       {Message::system("s"), Message::assistant_with_calls("", {call("a"), call("a")}),
        Message::tool("a", "1"), Message::tool("a", STUB_TOOL_RESULT)},
       false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    kavrin::test::LogCapture logs;
    // Each case is repaired in place and compared whole, together with whether the warning
    // appeared.
    repair_tool_call_blocks(cases[i].in);
    EXPECT_EQ(cases[i].in, cases[i].out) << "case " << i;
    EXPECT_EQ(logs.contains("repairing incomplete"), cases[i].warns) << "case " << i;
  }
}

TEST(Marks, IntegerArithmetic) {
  // The marks are 70% and 85% of the window in integer math: 64000 × 85 / 100 = 54400, and 33 × 85
  // / 100 = 28.05, which truncates to 28.
  EXPECT_EQ(soft_mark(64000), 44800u);
  EXPECT_EQ(hard_mark(64000), 54400u);
  EXPECT_EQ(hard_mark(33), 28u);
}

}  // namespace
}  // namespace kavrin::context
