/*
 * Checks the conversions between messages and the two wire formats, with no network involved. Chat
 * requests are serialized and compared byte for byte, and chat stream chunks are parsed with
 * strict error messages. The service-choice helpers map base URL and model to an alias, an
 * endpoint and a thinking switch. The Responses builder turns messages into input items, and its
 * handler turns server events into LlmStreamEvent values on a channel. The thinking flag is
 * process-wide, so each test that sets it ends by setting it back to false.
 */
#include <gtest/gtest.h>

#include "llm/chat_wire.h"
#include "llm/responses_wire.h"
#include "llm/service_choice.h"
#include "llm/tool_json.h"

namespace kavrin::llm {
namespace {

using base::Json;
using E = LlmStreamEvent;

// A local tool definition with the three fields tools_to_api_json reads, so the conversion is
// checked without a real tool type.
struct Def {
  std::string name;
  std::string description;
  Json parameters;
};

TEST(ChatWire, RequestBodiesAreByteExact) {
  std::vector<Message> msgs = {Message::system("sys"), Message::user("hi")};
  // Fields in order are model, messages pointer, stream flag, token cap, tools pointer, thinking
  // switch, temperature and top_p; null and nullopt fields are left out of the body.
  ChatRequest plain{"m", &msgs, false, 1024, nullptr, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      base::dump_json(serialize_chat_request(plain)),
      R"({"max_tokens":1024,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"m","stream":false})");

  std::vector<Json> tools =
      tools_to_api_json(std::vector<Def>{{"read_file", "Read a file", Json{{"type", "object"}}}});
  // With every field set, the tool is wrapped in a function object, and the keys of each object
  // come out sorted.
  ChatRequest full{"deepseek-v4-flash",     &msgs, true, 4096, &tools,
                   std::string("disabled"), 0.7f,  0.9f};
  EXPECT_EQ(
      base::dump_json(serialize_chat_request(full)),
      R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"deepseek-v4-flash","stream":true,"temperature":0.699999988079071,"thinking":{"type":"disabled"},"tools":[{"function":{"description":"Read a file","name":"read_file","parameters":{"type":"object"}},"type":"function"}],"top_p":0.8999999761581421})");

  std::vector<Json> none;
  // An empty tools vector is still written; 1.0f is exact and prints as 1.0, while 0.2f widens to
  // 0.20000000298023224.
  ChatRequest empty_tools{"m", &msgs, true, 1, &none, std::nullopt, 0.2f, 1.0f};
  std::string text = base::dump_json(serialize_chat_request(empty_tools));
  EXPECT_NE(text.find(R"("tools":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("temperature":0.20000000298023224)"), std::string::npos);
  EXPECT_NE(text.find(R"("top_p":1.0})"), std::string::npos);
}

TEST(ChatWire, ChunkReader) {
  // Returns a default chunk on failure, so a bad case fails its expectation instead of
  // dereferencing an error.
  auto ok = [](const char* text) {
    auto c = parse_chat_stream_chunk(text);
    EXPECT_TRUE(c.ok()) << text << ": " << (c.ok() ? "" : c.error().message());
    return c.ok() ? *c : ChatStreamChunk{};
  };
  // Absent or null optional fields, such as content:null or a missing usage, parse as unset rather
  // than as errors.
  EXPECT_TRUE(ok(R"({"choices":[]})").choices.empty());
  EXPECT_FALSE(ok(R"({})").usage.has_value());
  auto c = ok(R"({"choices":[{"delta":{}}]})");
  ASSERT_EQ(c.choices.size(), 1u);
  EXPECT_FALSE(c.choices[0].delta.content || c.choices[0].delta.tool_calls ||
               c.choices[0].finish_reason);
  EXPECT_FALSE(ok(R"({"choices":[{"delta":{"role":"assistant","content":null}}]})")
                   .choices[0]
                   .delta.content);
  // A tool-call piece may carry only index and an arguments fragment; id and name stay unset for
  // the caller to merge.
  auto tc = ok(
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"pa"}}]}}]})");
  auto& piece = (*tc.choices[0].delta.tool_calls)[0];
  EXPECT_FALSE(piece.id);
  EXPECT_FALSE(piece.function->name);
  EXPECT_EQ(*piece.function->arguments, "{\"pa");
  auto u = ok(
      R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"prompt_tokens_details":{"cached_tokens":3}}})");
  // cached_tokens inside prompt_tokens_details does not fill prompt_cache_hit_tokens.
  EXPECT_EQ(*u.usage->prompt_tokens, 10u);
  EXPECT_FALSE(u.usage->prompt_cache_hit_tokens);
  EXPECT_FALSE(ok(R"({"usage":null})").usage);

  struct Bad {
    const char* text;
    const char* error;
  };
  // Each bad chunk must fail with a message starting with the given text. The cases are null where
  // an array is needed, a missing delta or index, a negative or fractional index, a count sent as
  // a string, a duplicate key, trailing data and a top-level array.
  for (const Bad& b : std::vector<Bad>{
           {R"({"choices":null})", "invalid type: null, expected a sequence"},
           {R"({"choices":[{"finish_reason":"stop","index":0}]})", "missing field `delta`"},
           {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})",
            "invalid value: integer `-1`, expected u64"},
           {R"({"choices":[{"delta":{"tool_calls":[{"id":"x"}]}}]})", "missing field `index`"},
           {R"({"choices":[{"delta":{"tool_calls":[{"index":1.5}]}}]})",
            "invalid type: floating point `1.5`, expected u64"},
           {R"({"choices":[],"usage":{"prompt_tokens":"10"}})",
            "invalid type: string \"10\", expected u64"},
           {R"({"choices":[],"choices":[]})", "duplicate field `choices`"},
           {R"({} {})", "trailing characters"},
           {R"([])", "invalid type: sequence, expected struct ChatStreamChunk"},
       }) {
    auto r = parse_chat_stream_chunk(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().message().rfind(b.error, 0), 0u) << b.text << " -> " << r.error().message();
  }
}

// Aliases match only the exact lowercase names. Responses use depends on the host, compared
// without case, together with the model, so the same model on a loopback host stays on chat.
// endpoint_url drops any trailing slashes before adding the path.
TEST(ServiceChoice, AliasesApiAndThinking) {
  EXPECT_EQ(resolve_model_alias("deepseek-chat"), "deepseek-v4-flash");
  EXPECT_EQ(resolve_model_alias("deepseek-reasoner"), "deepseek-v4-flash");
  EXPECT_EQ(resolve_model_alias("DeepSeek-Chat"), "DeepSeek-Chat");
  EXPECT_TRUE(uses_responses_api("https://API.OpenAI.com/v1", "gpt-4o"));
  EXPECT_TRUE(uses_responses_api("https://api.deepseek.com", "DeepSeek-V4-Flash"));
  EXPECT_FALSE(uses_responses_api("https://api.deepseek.com", "deepseek-coder"));
  EXPECT_FALSE(uses_responses_api("http://127.0.0.1:1/v1", "v4-flash"));
  EXPECT_EQ(endpoint_url("http://h/v1///", false), "http://h/v1/chat/completions");
  EXPECT_EQ(endpoint_url("http://h/v1", true), "http://h/v1/responses");
  // With thinking off, a matching host gets the switch for any model. On another host only a model
  // with the lowercase prefix ending in a dash gets it, and a name without the dash or in other
  // case gets none.
  set_thinking_enabled(false);
  EXPECT_EQ(thinking_switch("https://API.DEEPSEEK.COM", "x"), "disabled");
  EXPECT_EQ(thinking_switch("http://other", "deepseek-"), "disabled");
  EXPECT_EQ(thinking_switch("http://other", "deepseek-chat"), "disabled");
  EXPECT_EQ(thinking_switch("http://other", "deepseek"), std::nullopt);
  EXPECT_EQ(thinking_switch("http://other", "DeepSeek-chat"), std::nullopt);
  // Turning the flag on changes the switch value to enabled.
  set_thinking_enabled(true);
  EXPECT_EQ(thinking_switch("http://other", "deepseek-x"), "enabled");
  set_thinking_enabled(false);
}

TEST(ResponsesWire, RequestBodies) {
  std::vector<Message> msgs = {
      Message::system("A"),
      Message::system(""),
      Message{Role::System,
              Content(std::vector<ContentPart>{ContentPart::image("u"), ContentPart::text("B")}),
              {},
              {}},
      Message::user("hi"),
      Message{Role::User,
              Content(std::vector<ContentPart>{ContentPart::text("see"),
                                               ContentPart::image("http://img")}),
              {},
              {}},
      Message::assistant_with_calls("ignored", {ToolCall{"c1", "function", {"f", "{}"}},
                                                ToolCall{"c2", "function", {"g", "{\"a\":1}"}}}),
      Message::assistant_with_calls("", {}),
      Message{Role::Tool, Content("out"), {}, {}},
      Message{Role::Tool,
              Content(std::vector<ContentPart>{ContentPart::image("x")}),
              {},
              std::string("c2")},
      Message::assistant("done"),
  };
  std::vector<Json> tools = {
      Json{{"type", "function"},
           {"function", {{"name", "f"}, {"parameters", {{"type", "object"}}}}}},
      Json{{"type", "web_search"}}};
  set_thinking_enabled(false);
  // System messages become instructions: empty ones are dropped, only text parts are kept, and the
  // rest are joined by a blank line, giving A\n\nB. An assistant message gives one function_call
  // item per call and drops its text. A tool message without an id gets an empty call_id, and one
  // holding only an image gives empty output. The params cap of 100 replaces 4096, and an unset
  // top_p is left out. A chat-style function tool is flattened with a null description, while
  // other tool types pass through.
  auto r = build_responses_input("https://api.deepseek.com", msgs, tools, 4096, "deepseek-v4-flash",
                                 true, config::ModelParams{0.7f, std::nullopt, 100});
  EXPECT_EQ(
      base::dump_json(serialize_responses_request(r)),
      R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"},)"
      R"({"content":[{"text":"see","type":"input_text"},{"image_url":"http://img","type":"input_image"}],"role":"user","type":"message"},)"
      R"({"arguments":"{}","call_id":"c1","name":"f","type":"function_call"},)"
      R"({"arguments":"{\"a\":1}","call_id":"c2","name":"g","type":"function_call"},)"
      R"({"call_id":"","output":"out","type":"function_call_output"},)"
      R"({"call_id":"c2","output":"","type":"function_call_output"},)"
      R"({"content":[{"text":"done","type":"input_text"}],"role":"assistant","type":"message"}],)"
      R"("instructions":"A\n\nB","max_output_tokens":100,"model":"deepseek-v4-flash","reasoning":{"effort":"none"},"stream":true,"temperature":0.699999988079071,)"
      R"("tools":[{"description":null,"name":"f","parameters":{"type":"object"},"type":"function"},{"type":"web_search"}]})");

  set_thinking_enabled(true);
  // With thinking on, the same host gets effort high, and unset params leave out every sampling
  // field.
  auto ds = build_responses_input("https://api.deepseek.com", {Message::user("x")}, std::nullopt, 7,
                                  "m", false, std::nullopt);
  EXPECT_EQ(
      base::dump_json(serialize_responses_request(ds)),
      R"({"input":[{"content":[{"text":"x","type":"input_text"}],"role":"user","type":"message"}],"max_output_tokens":7,"model":"m","reasoning":{"effort":"high"},"stream":false})");
  // On another host no reasoning effort is set, and with no system message there are no
  // instructions.
  auto oa = build_responses_input("https://api.openai.com/v1", {Message::user("x")}, std::nullopt,
                                  7, "m", false, std::nullopt);
  EXPECT_FALSE(oa.reasoning_effort);
  EXPECT_FALSE(oa.instructions);
  set_thinking_enabled(false);
}

// try_recv does not block; recv would wait for the channel to close, and the sender is still
// alive.
std::vector<LlmStreamEvent> drain(LlmEventReceiver& rx) {
  std::vector<LlmStreamEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

// Returns true only when parsing succeeds and the handler reports the stream finished.
bool apply(const char* payload, PendingFunctionCalls& pending, const LlmEventSender& tx) {
  auto e = parse_responses_event(payload);
  EXPECT_TRUE(e.ok()) << payload;
  return e.ok() && handle_responses_event(*e, pending, tx);
}

TEST(ResponsesWire, EventHandling) {
  auto [tx, rx] = base::make_channel<LlmStreamEvent>();
  PendingFunctionCalls pending;
  // Only response.completed returns true. Text and reasoning deltas are sent at once, but an empty
  // delta sends nothing.
  EXPECT_FALSE(apply(R"({"type":"response.output_text.delta","delta":"Hi"})", pending, tx));
  EXPECT_FALSE(apply(R"({"type":"response.output_text.delta","delta":""})", pending, tx));
  EXPECT_FALSE(
      apply(R"({"type":"response.reasoning_summary_text.delta","delta":"think"})", pending, tx));
  // Argument deltas collect in pending by item_id, so fc1 ends up holding {"a":1}; a done event
  // for an unknown item leaves pending as it is.
  EXPECT_FALSE(
      apply(R"({"type":"response.function_call_arguments.delta","item_id":"fc1","delta":"{\"a\""})",
            pending, tx));
  EXPECT_FALSE(
      apply(R"({"type":"response.function_call_arguments.delta","item_id":"fc1","delta":":1}"})",
            pending, tx));
  EXPECT_FALSE(
      apply(R"({"type":"response.function_call_arguments.done","item_id":"nope","arguments":"{}"})",
            pending, tx));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.at("fc1"), "{\"a\":1}");
  // Only an item of type function_call leaves pending; it takes call_id and name from the item and
  // the collected arguments from pending.
  EXPECT_FALSE(apply(R"({"type":"response.output_item.done","item":{"type":"message","id":"fc1"}})",
                     pending, tx));
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_FALSE(apply(
      R"({"type":"response.output_item.done","item":{"type":"function_call","id":"fc1","call_id":"call_9","name":"f"}})",
      pending, tx));
  EXPECT_TRUE(pending.empty());
  // A function_call under the output key, with no call_id and nothing pending, falls back to its
  // id, an empty name and its own arguments.
  EXPECT_FALSE(apply(
      R"({"type":"response.output_item.done","output":{"type":"function_call","id":"fc1","arguments":"{}"}})",
      pending, tx));
  // response.failed sends an error naming the event type without finishing the stream;
  // response.created sends nothing.
  EXPECT_FALSE(apply(R"({"type":"response.failed","response":{}})", pending, tx));
  EXPECT_FALSE(apply(R"({"type":"response.created"})", pending, tx));
  // The fourth Usage field is input minus cached tokens, floored at zero: 100 − 30 gives 70, and
  // 130 cached against 100 input gives 0. A usage without input_tokens still finishes the stream
  // but adds no Usage event.
  EXPECT_TRUE(apply(
      R"({"type":"response.completed","response":{"usage":{"input_tokens":100,"output_tokens":20,"input_tokens_details":{"cached_tokens":30}}}})",
      pending, tx));
  EXPECT_TRUE(apply(
      R"({"type":"response.completed","response":{"usage":{"input_tokens":100,"input_tokens_details":{"cached_tokens":130}}}})",
      pending, tx));
  EXPECT_TRUE(apply(R"({"type":"response.completed","response":{"usage":{"output_tokens":1}}})",
                    pending, tx));
  std::vector<LlmStreamEvent> want = {
      {E::TextDelta{"Hi"}},
      {E::ReasoningDelta{"think"}},
      {E::ToolCallReady{"call_9", "f", "{\"a\":1}"}},
      {E::ToolCallReady{"fc1", "", "{}"}},
      {E::Error{"模型服务流式响应失败（response.failed）。"}},
      {E::Usage{100, 20, 30, 70}},
      {E::Usage{100, 0, 130, 0}},
  };
  EXPECT_EQ(drain(rx), want);
  // Flushing empties pending without sending any event.
  pending["left"] = "{}";
  flush_pending_tool_calls(pending, tx);
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(drain(rx).empty());
  // Rejected: no type, an item without a type, a non-string delta, and a key given twice at either
  // level.
  for (const char* bad :
       {R"({"delta":"x"})", R"({"type":"x","item":{"id":"1"}})", R"({"type":"x","delta":5})",
        R"({"type":"x","type":"y"})", R"({"type":"x","item":{"type":"f","id":"1","id":"2"}})"})
    EXPECT_FALSE(parse_responses_event(bad).ok()) << bad;
}

}  // namespace
}  // namespace kavrin::llm
