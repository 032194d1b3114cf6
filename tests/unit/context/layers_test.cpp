/*
 * Tests the layered conversation archive. Finished turns are distilled into warm entries and
 * keywords are extracted from text. When warm is full its oldest entry moves to cold, and when
 * cold is full its two oldest entries are merged. Matching archived entries are promoted back into
 * the latest user message. The tests also cover token statistics per layer and how the JSON layers
 * file is written, read and bounded. Each test builds a ContextLayers or ConversationContext by
 * hand, calls one function and checks the lists it leaves behind.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/utf8.h"
#include "context/layer_archive.h"
#include "context/message_content.h"
#include "llm/model_facts.h"
#include "support/log_capture.h"

namespace kavrin::context {
namespace {

using llm::Message;

// Wraps the out-parameter form of extract_keywords so a test can compare the result as a value.
std::vector<std::string> keywords_of(const std::string& text) {
  std::vector<std::string> out;
  extract_keywords(text, out);
  return out;
}

TEST(ExtractKeywords, RunsStopWordsAndCjkPairs) {
  using V = std::vector<std::string>;
  // Words are lowercased and stop words such as "this", "and" and "the" are dropped. Underscores
  // and hyphens stay inside a word. The output follows the order of first appearance.
  EXPECT_EQ(keywords_of("This Parser module_v2 and the parser-test"),
            (V{"parser", "module_v2", "parser-test"}));
  // A run of six CJK characters yields the whole run, then each of its five adjacent pairs in
  // order.
  EXPECT_EQ(keywords_of("修复登录问题"),
            (V{"修复登录问题", "修复", "复登", "登录", "录问", "问题"}));
  // The one-letter Latin word is dropped, and the two CJK characters around it come out as a
  // single two-character entry.
  EXPECT_EQ(keywords_of("中 a 文"), (V{"中文"}));
  // Lowercasing also covers non-ASCII letters, not only A to Z.
  EXPECT_EQ(keywords_of("ÄRGER über"), (V{"ärger", "über"}));  // 5 and 5 bytes
}

TEST(ArchiveTurnGroup, DistilsOneTurn) {
  ContextLayers layers;
  // An empty group archives nothing and reports false.
  EXPECT_FALSE(archive_turn_group(layers, {}));
  std::vector<Message> group = {
      Message::user(std::string(250, 'g')),
      Message::assistant_with_calls(
          "1. first\n 2. second\n- a\n  * b\n-c\n- \nedit docs/guide.md, then httpd.conf and "
          "notes. ok",
          {llm::ToolCall{"1", "function", {"read_file", "{}"}},
           llm::ToolCall{"2", "function", {"run_command", "{}"}}}),
      Message::tool("1", "ok\r\nmore"),
      Message::tool("2", "\nstarts with a line feed"),
      Message::tool("3", "  spaced first line"),
  };
  // Tool "3" has no matching call in the assistant message, yet its result still gets a summary
  // line.
  ASSERT_TRUE(archive_turn_group(layers, group));
  ASSERT_EQ(layers.warm.size(), 1u);
  const auto& t = layers.warm[0];
  // The 250-character user text is cut to its first 200 characters.
  EXPECT_EQ(t.user_goal, std::string(200, 'g'));
  // Each tool call comes first as "name → …" in call order. Then each tool result contributes its
  // first line. The CR before the LF is dropped, a result that begins with a line feed adds
  // nothing, and leading spaces are kept.
  EXPECT_EQ(t.tool_summaries, (std::vector<std::string>{"read_file → …", "run_command → …", "ok",
                                                        "  spaced first line"}));
  // Indented bullets are kept with their indent trimmed, as with "* b". The lines " 2. second",
  // "-c" and the empty "- " are not kept.
  EXPECT_EQ(t.decisions, (std::vector<std::string>{"1. first", "- a", "* b"}));
  // File words are kept with their trailing punctuation, such as the comma after docs/guide.md.
  EXPECT_EQ(t.files, (std::vector<std::string>{"docs/guide.md,", "notes."}));
  // Keywords are stored sorted and capped at 20.
  EXPECT_TRUE(std::is_sorted(t.keywords.begin(), t.keywords.end()));
  EXPECT_LE(t.keywords.size(), 20u);
}

// Builds a warm entry that has only a goal, decisions and keywords, so merge and match tests
// control exactly what is compared.
CompressedTurn turn_with(std::string goal, std::vector<std::string> decisions,
                         std::vector<std::string> keywords) {
  CompressedTurn t;
  t.user_goal = std::move(goal);
  t.decisions = std::move(decisions);
  t.keywords = std::move(keywords);
  return t;
}

TEST(ArchiveTurnGroup, EleventhWarmMovesToColdTwentyFirstColdMerges) {
  ContextLayers layers;
  for (int i = 0; i < 10; ++i)
    archive_turn_group(layers, {Message::user("goal" + std::to_string(i)),
                                Message::assistant(i == 0 ? "- use a cache" : "plain")});
  EXPECT_EQ(layers.warm.size(), 10u);
  EXPECT_TRUE(layers.cold.empty());
  // The eleventh turn keeps warm at 10 by moving goal0 to cold. goal0's first decision becomes the
  // cold conclusion.
  archive_turn_group(layers, {Message::user("goal10")});
  EXPECT_EQ(layers.warm.size(), 10u);
  ASSERT_EQ(layers.cold.size(), 1u);
  EXPECT_EQ(layers.cold[0].goal, "goal0");
  EXPECT_EQ(layers.cold[0].conclusion, "- use a cache");
  archive_turn_group(layers, {Message::user("goal11")});
  // goal1's assistant said only "plain", which has no decision line, so the placeholder conclusion
  // is used.
  EXPECT_EQ(layers.cold[1].conclusion, "(no conclusion)");

  ContextLayers full;
  for (int i = 0; i < 20; ++i)
    full.cold.push_back(ColdEntry{"c" + std::to_string(i), "k" + std::to_string(i), {"zeta"}});
  full.cold[0].keywords = {"alpha", "beta"};
  full.cold[1].keywords = {"beta", "gamma"};
  for (int i = 0; i < 10; ++i) full.warm.push_back(turn_with("w" + std::to_string(i), {}, {}));
  archive_turn_group(full, {Message::user("new")});  // warm overflows into the 21st cold entry
  ASSERT_EQ(full.cold.size(), 20u);
  // The two oldest entries are merged. Their goals are joined with "; " and the newer conclusion
  // ("k1") is kept.
  EXPECT_EQ(full.cold[0].goal, "c0; c1");
  EXPECT_EQ(full.cold[0].conclusion, "k1");
  // The keyword lists are unioned, sorted and deduplicated, so "beta" appears once.
  EXPECT_EQ(full.cold[0].keywords, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(full.cold.back().goal, "w0");
}

TEST(ArchiveTurnGroup, AnEntryHoldsBoundedListsAndTheMergedGoalKeepsTheOldestAndNewestGoals) {
  // A long answer full of bullets and dotted words fills each list up to its bound only.
  std::string answer;
  // Five hundred bullet lines, each holding a dotted file word, would overflow both lists without
  // the ENTRY_LIST_MAX cap.
  for (int i = 0; i < 500; ++i)
    answer += "- step" + std::to_string(i) + " in f" + std::to_string(i) + ".cpp\n";
  ContextLayers one;
  archive_turn_group(one, {Message::user("go"), Message::assistant(answer)});
  ASSERT_EQ(one.warm.size(), 1u);
  EXPECT_EQ(one.warm[0].decisions.size(), ENTRY_LIST_MAX);
  EXPECT_EQ(one.warm[0].files.size(), ENTRY_LIST_MAX);
  EXPECT_LE(one.warm[0].keywords.size(), 20u);

  // Thousands of archived turns: the front cold entry stays bounded, begins with the oldest
  // goals and ends with the newest.
  ContextLayers layers;
  // With 3000 turns, warm holds 2990 to 2999 and cold[1..19] holds 2971 to 2989. So every older
  // goal has been merged into cold[0], ending with 2970.
  for (int i = 0; i < 3000; ++i)
    archive_turn_group(
        layers, {Message::user("goal number " + std::to_string(i)), Message::assistant("answer")});
  ASSERT_EQ(layers.cold.size(), COLD_MAX);
  // The bound is counted in characters, not bytes. Once it is reached, the merged goal keeps its
  // head and tail around " … ".
  for (const auto& c : layers.cold) EXPECT_LE(base::char_count(c.goal), COLD_GOAL_MAX_CHARS);
  EXPECT_TRUE(layers.cold[0].goal.starts_with("goal number 0; goal number 1; "))
      << layers.cold[0].goal;
  EXPECT_NE(layers.cold[0].goal.find(" … "), std::string::npos);
  EXPECT_TRUE(layers.cold[0].goal.ends_with("goal number 2970"));
  // Bounded goals keep the saved file small even after thousands of merges.
  EXPECT_LT(write_layers_file(layers_file_from(layers, 0)).size(), 256u * 1024);

  // An archive saved before goals were bounded is bounded when it is read back.
  LayersFile old;
  // A 1.5-million-character goal read from an older file is trimmed on load. Its tail "; newest"
  // survives.
  old.cold.push_back({0, ColdEntry{std::string(1'500'000, 'g') + "; newest", "c", {}}});
  ContextLayers read = layers_from_file(old, 0);
  ASSERT_EQ(read.cold.size(), 1u);
  EXPECT_EQ(base::char_count(read.cold[0].goal), COLD_GOAL_MAX_CHARS);
  EXPECT_TRUE(read.cold[0].goal.ends_with("; newest"));
}

TEST(PromoteArchivedContext, TheBlockStaysWithinItsCapAndWhatDoesNotFitStaysArchived) {
  ConversationContext ctx = new_conversation_context("sys");
  // Both cold entries match "alpha beta". The newer one is checked first and fits. The huge one no
  // longer fits the remaining cap, so it stays in cold untouched.
  ctx.layers.cold.push_back(ColdEntry{std::string(1'500'000, 'g'), "c", {"alpha", "beta"}});
  ctx.layers.cold.push_back(ColdEntry{"small goal", "c", {"alpha", "beta"}});
  ctx.messages.push_back(Message::user("alpha beta"));
  ASSERT_TRUE(promote_archived_context(ctx, 6400));
  std::string_view text = message_text(ctx.messages[1].content);
  // The cap covers only the recall block. The original user text that follows it is counted on
  // top.
  EXPECT_LE(llm::estimate_text_tokens(text), 6400u + llm::estimate_text_tokens("alpha beta"));
  EXPECT_NE(text.find("small goal"), std::string_view::npos);  // newest first: it fits
  ASSERT_EQ(ctx.layers.cold.size(), 1u);                       // the large one stays archived
  EXPECT_EQ(ctx.layers.cold[0].goal.size(), 1'500'000u);
  // Alone, a larger entry is cut to the cap.
  ConversationContext alone = new_conversation_context("sys");
  alone.layers.cold.push_back(ColdEntry{std::string(1'500'000, 'g'), "c", {"alpha", "beta"}});
  alone.messages.push_back(Message::user("alpha beta"));
  ASSERT_TRUE(promote_archived_context(alone, 6400));
  // When the huge entry is the only match, it is cut down rather than skipped, and it leaves cold.
  // The 10 extra tokens allow for the system and user text.
  EXPECT_LE(llm::estimate_messages_tokens(alone.messages), 6400u + 10u);
  EXPECT_TRUE(alone.layers.cold.empty());
}

TEST(PromoteArchivedContext, RecallBlockIsExactAndHappensOnce) {
  ConversationContext ctx = new_conversation_context("sys");
  CompressedTurn t;
  t.user_goal = "fix login";
  t.decisions = {"- use a cache"};
  t.tool_summaries = {"read_file → …", "ok"};
  t.files = {"a.md"};
  t.keywords = {"cache", "login"};
  ctx.layers.warm.push_back(t);
  ctx.messages.push_back(Message::user("fix the login cache"));
  kavrin::test::LogCapture logs;
  // This uses the default cap. "login" and "cache" both occur in the user text, so the warm entry
  // matches and is removed from warm.
  EXPECT_TRUE(promote_archived_context(ctx));
  EXPECT_TRUE(ctx.layers.warm.empty());
  // The block is placed before the user text with a blank line between them. The decision loses
  // its "- " marker, and the tool summaries are joined with the full-width separator.
  EXPECT_EQ(message_text(ctx.messages[1].content),
            "[归档恢复]\n以下是先前归档的上下文摘要，供继续该任务时参考。\n\n"
            "- 目标：fix login\n- 决策：use a cache\n- 工具摘要：read_file → …；ok\n"
            "- 相关文件：a.md\n\nfix the login cache");
  EXPECT_TRUE(logs.contains("promoted archived context into hot"));
  ctx.layers.warm.push_back(t);
  // Once the last user message carries a recall block, a second call returns false. It also leaves
  // the re-added entry in warm.
  EXPECT_FALSE(promote_archived_context(ctx));
  EXPECT_EQ(ctx.layers.warm.size(), 1u);
}

TEST(PromoteArchivedContext, MatchingNeedsTwoKeywordsAndTakesAtMostEight) {
  ConversationContext ctx = new_conversation_context("sys");
  ctx.messages.push_back(Message::user("please fix the parser module"));
  // This entry shares only "parser" with the user text. One shared keyword is not enough.
  ctx.layers.warm.push_back(turn_with("one", {}, {"parser", "zzzz"}));
  EXPECT_FALSE(promote_archived_context(ctx));

  for (int i = 0; i < 10; ++i)
    ctx.layers.warm.push_back(turn_with("m" + std::to_string(i), {}, {"module", "parser", "zzzz"}));
  ctx.layers.cold.push_back(ColdEntry{"cold goal", "(no conclusion)", {"module", "parser"}});
  ASSERT_TRUE(promote_archived_context(ctx));
  EXPECT_EQ(ctx.layers.warm.size(), 3u);  // "one", m0, m1
  EXPECT_EQ(ctx.layers.warm[1].user_goal, "m0");
  // The eight-entry limit is already used up by warm matches, so the matching cold entry stays
  // archived.
  EXPECT_EQ(ctx.layers.cold.size(), 1u);
  std::string_view text = message_text(ctx.messages[1].content);
  // The block lists entries newest first.
  EXPECT_LT(text.find("- 目标：m9"), text.find("- 目标：m2"));
  EXPECT_EQ(text.find("m1\n"), std::string_view::npos);
}

TEST(PromoteArchivedContext, ColdEntryAndUnchangedCases) {
  ConversationContext ctx = new_conversation_context("sys");
  ctx.layers.cold.push_back(ColdEntry{"old goal", "* keep it", {"alpha", "beta"}});
  ctx.messages.push_back(Message::user("alpha beta"));
  ASSERT_TRUE(promote_archived_context(ctx));
  // A cold entry renders only goal and conclusion lines, and the "* " marker is stripped from the
  // conclusion.
  EXPECT_NE(message_text(ctx.messages[1].content).find("- 目标：old goal\n- 决策：keep it\n\n"),
            std::string_view::npos);

  ConversationContext blank = new_conversation_context("sys");
  blank.layers.cold.push_back(ColdEntry{"g", "c", {"alpha", "beta"}});
  blank.messages.push_back(Message::user("   "));
  // A whitespace-only user message yields no keywords, so nothing matches.
  EXPECT_FALSE(promote_archived_context(blank));
  blank.messages.back() = Message::user("alpha beta");
  blank.layers_enabled = false;
  // With layers disabled, a matching entry is still not promoted.
  EXPECT_FALSE(promote_archived_context(blank));
}

TEST(LayerStatsTest, CountsAndTokens) {
  ContextLayers layers;
  std::vector<Message> msgs = {Message::system("abcd"), Message::user("修复")};
  // With no archive, only the hot messages count, and the limit is reported as given.
  auto empty = compute_layer_stats(layers, msgs, 64000);
  EXPECT_EQ(empty.hot_msgs, 2u);
  EXPECT_EQ(empty.hot_tokens, 3u);
  EXPECT_EQ(empty.warm_tokens, 0u);
  EXPECT_EQ(empty.total_tokens, empty.hot_tokens);
  EXPECT_EQ(empty.limit, 64000u);
  layers.warm.push_back(turn_with("abcdefgh", {"- x"}, {"ignored"}));
  layers.warm.back().files = {"ignored.md"};
  layers.cold.push_back(ColdEntry{"ab", "cd", {"ignored"}});
  auto s = compute_layer_stats(layers, msgs, 1);
  EXPECT_EQ(s.warm_entries, 1u);
  EXPECT_EQ(s.cold_entries, 1u);
  // Warm tokens count only the goal (2) and the decision (1). Files and keywords are ignored.
  EXPECT_EQ(s.warm_tokens, 2u + 1u);
  // Cold tokens come from goal and conclusion only.
  EXPECT_EQ(s.cold_tokens, 2u);
  EXPECT_EQ(s.total_tokens, 3u + 3u + 2u);
}

TEST(LayersFileTest, RoundTripsByteExact) {
  ContextLayers layers;
  layers.warm.push_back(CompressedTurn{});
  layers.warm.push_back(turn_with("修复 \"q\" \\ \n", {"- a"}, {"k"}));
  layers.warm.back().tool_summaries = {"read_file → …"};
  layers.warm.back().files = {"a.md"};
  layers.cold.push_back(ColdEntry{"g", "(no conclusion)", {}});
  // Every warm entry is tagged with the epoch passed in, here 7.
  std::string text = write_layers_file(layers_file_from(layers, 7));
  const std::string head =
      "{\"version\":1,\"warm\":[{\"epoch\":7,\"entry\":{\"user_goal\":\"\",\"tool_summaries\":[],"
      "\"decisions\":[],\"files\":[],\"keywords\":[]}}";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Non-ASCII bytes are written raw, while quote, backslash and newline are escaped.
  EXPECT_NE(text.find("修复 \\\"q\\\" \\\\ \\n"), std::string::npos);  // UTF-8 kept, escapes
  EXPECT_EQ(text.back(), '}');
  auto back = read_layers_file(text);
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ(write_layers_file(*back), text);
  // Reading with the same epoch restores the layers exactly.
  EXPECT_EQ(layers_from_file(*back, 7), layers);
  // Warm entries tagged with another epoch are dropped on load.
  EXPECT_TRUE(layers_from_file(*back, 6).warm.empty());
}

TEST(LayersFileTest, ReadRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A version is required and must be an integer from 0 through 4294967295. Unknown keys are
  // allowed at top level and inside entries. Only whitespace may follow the object. Duplicate keys
  // are rejected, as are nulls in place of arrays or strings, a missing epoch and missing entry
  // fields.
  const Case cases[] = {
      {R"({"version":1})", true},
      {R"({"cold":[],"version":4294967295,"extra":{"x":[1]}})", true},
      {R"({"version":1,"warm":[{"epoch":1,"entry":{"user_goal":"","tool_summaries":[],"decisions":[],"files":[],"keywords":[],"more":1}}]})",
       true},
      {R"({"version":1} )", true},
      {R"({"warm":[]})", false},
      {R"({"version":-1})", false},
      {R"({"version":4294967296})", false},
      {R"({"version":1,"version":1})", false},
      {R"({"version":1,"warm":null})", false},
      {R"({"version":1,"cold":[{"epoch":1,"entry":{"goal":"g","goal":"h","conclusion":"c","keywords":[]}}]})",
       false},
      {R"({"version":1,"cold":[{"epoch":1,"entry":{"goal":null,"conclusion":"c","keywords":[]}}]})",
       false},
      {R"({"version":1,"cold":[{"entry":{"goal":"g","conclusion":"c","keywords":[]}}]})", false},
      {R"({"version":1,"warm":[{"epoch":1,"entry":{"user_goal":""}}]})", false},
      {R"({"version":1} x)", false},
      {R"({"version":1.5})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_layers_file(c.text).ok(), c.ok) << c.text;
}

}  // namespace
}  // namespace kavrin::context
