/*
 * Tests StreamReader, which turns the bytes of a streamed model reply into LlmStreamEvent values
 * on a channel, along with the SSE line helpers. Bytes go in through feed, which returns the
 * reader's state, and finish ends the body. Events are drained afterwards with try_recv, since the
 * reader runs on the caller's thread. Cases cover both wire shapes, any split of the body, the
 * rules that choose between Done and an interrupted error, and the caps on one pending line and on
 * one whole reply.
 */
#include "llm/stream_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/log.h"
#include "llm/sse.h"
#include "support/fake_model_server.h"
#include "support/log_capture.h"

namespace kavrin::llm {
namespace {

using E = LlmStreamEvent;
namespace sse = test::sse;

struct Run {
  std::vector<LlmStreamEvent> events;
  // The state after the run; Reading means the reader has neither finished nor failed.
  StreamReader::State state;
};

// Feeds the pieces, then ends the body cleanly unless the reader already stopped.
Run run(WireApi api, const std::vector<std::string>& pieces, bool clean_end = true) {
  auto [tx, rx] = base::make_channel<LlmStreamEvent>();
  StreamReader reader(api, tx);
  // Feeding stops at the first piece that leaves Reading. A clean_end of false leaves the body
  // open, as a connection still alive would.
  for (const auto& p : pieces)
    if (reader.feed(p) != StreamReader::State::Reading) break;
  if (clean_end) reader.finish();
  Run r{{}, reader.state()};
  while (auto e = rx.try_recv()) r.events.push_back(std::move(*e));
  return r;
}

Run run_chat(const std::string& body) {
  return run(WireApi::ChatCompletions, {body});
}

TEST(SseFraming, SplitsLinesAndKeepsTheRest) {
  std::string buf = "a\r\nb\n\xff\nrest";
  // Complete lines are taken out of buf with their CR LF or LF removed. The invalid byte 0xFF
  // comes back as the UTF-8 replacement character, and the unterminated tail stays in buf for the
  // next read.
  auto lines = split_sse_lines(buf);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "\xEF\xBF\xBD"}));
  EXPECT_EQ(buf, "rest");
  // After outer whitespace is trimmed, only a data field with a space after the colon and a
  // non-empty payload counts.
  EXPECT_EQ(sse_data_payload("  data: {}  "), "{}");
  EXPECT_EQ(sse_data_payload("data:{}"), std::nullopt);
  EXPECT_EQ(sse_data_payload(": comment"), std::nullopt);
  EXPECT_EQ(sse_data_payload("event: x"), std::nullopt);
  EXPECT_EQ(sse_data_payload("data:"), std::nullopt);
}

TEST(StreamReader, EveryCutOfTheBodyGivesTheSameEvents) {
  // The body mixes a comment, an ignored event line and a stray argument piece for index 1. That
  // piece has no id or name and yields no call, while the two pieces for index 0 join into one
  // call.
  std::string body = ": keep-alive\n" + sse::data(sse::chat_usage(3, 4)) +
                     sse::data(sse::chat_text("你好")) + sse::data(sse::chat_reasoning("hm")) +
                     "event: ignored\n" + sse::data(sse::chat_tool_call(0, "c1", "f", "{\"a\"")) +
                     sse::data(sse::chat_tool_call(0, std::nullopt, std::nullopt, ":1}")) +
                     sse::data(sse::chat_tool_call(1, std::nullopt, std::nullopt, "stray")) +
                     sse::data(sse::chat_finish("tool_calls")) + sse::done();
  std::vector<LlmStreamEvent> want = {{E::Usage{3, 4, 0, 0}},
                                      {E::TextDelta{"你好"}},
                                      {E::ReasoningDelta{"hm"}},
                                      {E::ToolCallReady{"c1", "f", "{\"a\":1}"}},
                                      {E::Done{}}};
  EXPECT_EQ(run_chat(body).events, want);
  std::string crlf;
  for (char c : body) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(run_chat(crlf).events, want);
  // Every two-way split of the LF body must give the same events, and so must the CRLF body fed
  // one byte at a time.
  for (size_t cut = 1; cut < body.size(); ++cut) {
    auto r = run(WireApi::ChatCompletions, {body.substr(0, cut), body.substr(cut)});
    ASSERT_EQ(r.events, want) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : crlf) bytes.emplace_back(1, c);
  EXPECT_EQ(run(WireApi::ChatCompletions, bytes).events, want);
}

TEST(StreamReader, EndRules) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<LlmStreamEvent> want;
    StreamReader::State state;
  };
  // The plain interrupted error, sent when the body ends with neither a finish reason nor the done
  // marker.
  const auto interrupted = LlmStreamEvent{E::Error{std::string(STREAM_INTERRUPTED_TEXT)}};
  std::vector<Case> cases = {
      {"done stops reading",
       sse::data(sse::chat_text("a")) + sse::done() + sse::data(sse::chat_text("b")),
       {{E::TextDelta{"a"}}, {E::Done{}}},
       StreamReader::State::Finished},
      {"finish without done",
       sse::data(sse::chat_text("a")) + sse::data(sse::chat_finish("stop")),
       {{E::TextDelta{"a"}}, {E::Done{}}},
       StreamReader::State::Finished},
      {"neither finish nor done",
       sse::data(sse::chat_text("a")),
       {{E::TextDelta{"a"}}, interrupted},
       StreamReader::State::Failed},
      {"length waits for done",
       sse::data(sse::chat_tool_call(0, "c", "f", "{}")) + sse::data(sse::chat_finish("length")) +
           sse::done(),
       {{E::ToolCallReady{"c", "f", "{}"}}, {E::Done{}}},
       StreamReader::State::Finished},
      {"last line without line feed",
       sse::data(sse::chat_text("a")) + "data: " + sse::chat_finish("stop"),
       {{E::TextDelta{"a"}}, {E::Done{}}},
       StreamReader::State::Finished},
      {"empty content and bad lines",
       sse::data(sse::chat_text("")) + "data: {oops\n" + sse::data(R"({"error":{"message":"x"}})") +
           sse::data(sse::chat_finish("stop")),
       {{E::Done{}}},
       StreamReader::State::Finished},
      {"the service's error before the cut",
       sse::data(sse::chat_text("a")) + sse::data(R"({"error":{"message":"first"}})") +
           sse::data(
               "{\"error\":{\"message\":\"Rate limit\\u001b[2J exceeded\\nretry\",\"code\":429}}"),
       {{E::TextDelta{"a"}},
        {E::Error{std::string(STREAM_INTERRUPTED_TEXT) +
                  "（服务端：Rate limit[2J exceeded retry）"}}},
       StreamReader::State::Failed},
      {"an error text in a delta is no error",
       sse::data(sse::chat_text("{\"error\":{\"message\":\"x\"}}")),
       {{E::TextDelta{"{\"error\":{\"message\":\"x\"}}"}}, interrupted},
       StreamReader::State::Failed},
      {"usage and text in one chunk",
       sse::data(
           R"({"choices":[{"delta":{"content":"t"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":2,"prompt_cache_hit_tokens":3,"prompt_cache_miss_tokens":4}})"),
       {{E::Usage{1, 2, 3, 4}}, {E::TextDelta{"t"}}, {E::Done{}}},
       StreamReader::State::Finished},
      {"huge index ignored",
       sse::data(sse::chat_tool_call(100000000, "c", "f", "{}")) +
           sse::data(sse::chat_finish("tool_calls")),
       {{E::Done{}}},
       StreamReader::State::Finished},
      {"empty id and name count",
       sse::data(sse::chat_tool_call(2, "", "", std::nullopt)) +
           sse::data(sse::chat_finish("stop")),
       {{E::ToolCallReady{"", "", ""}}, {E::Done{}}},
       StreamReader::State::Finished},
  };
  // Usage in the same chunk as text comes out before the text. A call at index 100000000 is
  // dropped, while one at index 2 with empty id and name and no arguments is still reported.
  for (const auto& c : cases) {
    auto r = run_chat(c.body);
    EXPECT_EQ(r.events, c.want) << c.name;
    EXPECT_EQ(r.state, c.state) << c.name;
  }
}

TEST(StreamReader, LineBufferLimit) {
  // 1,000,000 bytes with no newline. Adding 48,576 reaches exactly the 1,048,576-byte limit, which
  // still fits, and one more byte fails.
  std::string head = "data: " + std::string(1000000 - 6, 'x');
  // clean_end is false so the state shows only what feeding did, without finish handling the
  // pending line.
  auto fits = run(WireApi::ChatCompletions, {head, std::string(48576, 'x')}, false);
  EXPECT_EQ(fits.state, StreamReader::State::Reading);
  EXPECT_TRUE(fits.events.empty());
  auto over = run(WireApi::ChatCompletions, {head, std::string(48577, 'x')}, false);
  EXPECT_EQ(over.state, StreamReader::State::Failed);
  EXPECT_EQ(over.events, (std::vector<LlmStreamEvent>{
                             {E::Error{"SSE line buffer exceeded 1048576 bytes (no newline)"}}}));
  // Many complete lines in one large piece are fine.
  std::string many;
  while (many.size() < 3 * SSE_LINE_BUFFER_LIMIT) many += sse::data(sse::chat_text("x"));
  many += sse::done();
  EXPECT_EQ(run(WireApi::ChatCompletions, {many}).state, StreamReader::State::Finished);
}

// One reply carries at most MODEL_REPLY_LIMIT bytes of text, reasoning and tool calls
// (arguments, names and ids) together, in either wire shape: rounds of half a mebibyte fill it
// exactly after 64, and the 65th fails the reply with the error named. A call's whole arguments
// after its pieces count once.
TEST(StreamReader, AReplyPastItsCapFails) {
  // 33,554,432 / 64 = 524,288 bytes per round.
  const size_t round_bytes = MODEL_REPLY_LIMIT / 64;
  const std::string piece(round_bytes, 'x');
  // Ids of one width, so that every round holds the same bytes.
  auto id = [](const char* prefix, size_t i) {
    // Two digits for every i below 100, so "c" ids are 3 bytes and "fc_" ids are 5.
    return prefix + std::string(i < 10 ? "0" : "") + std::to_string(i);
  };
  struct Case {
    const char* name;
    WireApi api;
    std::function<std::string(size_t)> round;  // the lines of round i
  };
  const Case cases[] = {
      {"chat text", WireApi::ChatCompletions,
       [&](size_t) { return sse::data(sse::chat_text(piece)); }},
      {"chat reasoning and arguments", WireApi::ChatCompletions,
       [&](size_t i) {
         // The call's id (3 bytes) and name (1) count too.
         std::string half((round_bytes - 4) / 2, 'x');
         return sse::data(sse::chat_reasoning(half)) +
                sse::data(sse::chat_tool_call(i, id("c", i), "f", half));
       }},
      {"responses text", WireApi::Responses,
       [&](size_t) { return sse::data(sse::responses_text_delta(piece)); }},
      {"responses arguments, pieces then whole", WireApi::Responses,
       [&](size_t i) {
         // The item id (5 bytes) with the first piece; name, call id and item id when done.
         std::string arguments(round_bytes - 15, 'x');
         return sse::data(sse::responses_arguments_delta(id("fc_", i), arguments)) +
                sse::data(sse::responses_function_call_done(id("fc_", i), "call", "f", arguments));
       }},
      {"responses whole arguments only", WireApi::Responses, [&](size_t i) {
         // 524,278 argument bytes plus 1 for the name, 4 for the call id and 5 for the item id
         // make 524,288.
         return sse::data(sse::responses_function_call_done(id("fc_", i), "call", "f",
                                                            std::string(round_bytes - 10, 'x')));
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = base::make_channel<LlmStreamEvent>();
    StreamReader reader(c.api, tx);
    size_t rounds = 0;
    // The round index doubles as the call index and id. The loop stops at the first round that
    // leaves Reading, so rounds ends at 64 when the 65th round fails.
    while (rounds < 100 && reader.feed(c.round(rounds)) == StreamReader::State::Reading) {
      ++rounds;
      // Each round's events are discarded, so the last event left after the loop comes from the
      // failing round.
      while (rx.try_recv()) {
      }
    }
    EXPECT_EQ(rounds, 64u);
    EXPECT_EQ(reader.state(), StreamReader::State::Failed);
    std::optional<LlmStreamEvent> last;
    while (auto e = rx.try_recv()) last = std::move(e);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, (LlmStreamEvent{E::Error{"model reply exceeded 33554432 bytes (text, "
                                              "reasoning and tool calls)"}}));
  }
}

TEST(StreamReader, ResponsesStream) {
  // The unterminated bogus line fails to parse and is skipped. The done item has null arguments,
  // so the call takes the "{}" gathered from the delta for item fc_1. The delta after the
  // completed event is ignored.
  std::string body =
      sse::data(sse::responses_text_delta("Hi")) + sse::data(R"({"type":"bogus)") + "\n" +
      sse::data(sse::responses_arguments_delta("fc_1", "{}")) +
      sse::data(sse::responses_function_call_done("fc_1", "call_1", "f", std::nullopt)) +
      sse::data(sse::responses_completed(10, 5, 2)) + sse::data(sse::responses_text_delta("late"));
  auto r = run(WireApi::Responses, {body});
  // The fourth usage count, 8, is 10 less 2 from responses_completed's arguments.
  EXPECT_EQ(r.events, (std::vector<LlmStreamEvent>{{E::TextDelta{"Hi"}},
                                                   {E::ToolCallReady{"call_1", "f", "{}"}},
                                                   {E::Usage{10, 5, 2, 8}},
                                                   {E::Done{}}}));
  // Argument pieces alone never give a call: without a done item or a completion, the reply is
  // interrupted.
  auto cut = run(WireApi::Responses, {sse::data(sse::responses_arguments_delta("fc_1", "{}"))});
  EXPECT_EQ(cut.events,
            (std::vector<LlmStreamEvent>{{E::Error{std::string(STREAM_INTERRUPTED_TEXT)}}}));
  auto done_marker =
      run(WireApi::Responses, {sse::data(sse::responses_text_delta("a")) + sse::done()});
  EXPECT_EQ(done_marker.events, (std::vector<LlmStreamEvent>{{E::TextDelta{"a"}}, {E::Done{}}}));
}

TEST(StreamReader, UnparsableChunkIsLoggedAtDebug) {
  kavrin::test::LogCapture cap;
  // A chunk whose choices is null fails to parse, and the reader logs it at debug level and goes
  // on.
  run_chat("data: {\"choices\":null}\n");
  EXPECT_TRUE(cap.contains("failed to parse SSE chunk"));
}

}  // namespace
}  // namespace kavrin::llm
