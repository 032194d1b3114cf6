/*
 * Builds the Chat Completions request body and reads one streamed chunk of the reply.
 * chat_request_for fills a ChatRequest that borrows the caller's model name and messages, and
 * serialize_chat_request turns that record into a JSON object. parse_chat_stream_chunk walks one
 * event's text with a single JsonReader, handing it down through choices, delta, tool calls and
 * usage, with one small reader per record. chat_chunk_reply_bytes then measures how much a parsed
 * chunk adds to the reply. The request keeps pointers, so the messages vector must outlive the
 * serialization.
 */
#include "llm/chat_wire.h"

#include "llm/model_facts.h"
#include "llm/service_choice.h"

namespace kavrin::llm {

using base::Json;
using base::JsonKind;
using base::JsonReader;
using base::Result;

ChatRequest chat_request_for(std::string_view base_url, std::string_view requested_model,
                             std::string_view model, const std::vector<Message>& messages,
                             uint64_t max_tokens, bool stream,
                             const std::optional<config::ModelParams>& sampling) {
  ChatRequest chat;
  chat.model = model;
  // Only the address is stored, so `messages` must stay alive until serialize_chat_request has
  // run.
  chat.messages = &messages;
  chat.stream = stream;
  chat.max_tokens = answer_tokens(sampling, max_tokens);
  chat.thinking = thinking_switch(base_url, requested_model);
  // Without an override, temperature and top_p stay empty, and serialize_chat_request then leaves
  // them out of the body.
  if (sampling) {
    chat.temperature = sampling->temperature;
    chat.top_p = sampling->top_p;
  }
  return chat;
}

// Optional members that are empty are left out rather than written as null. "messages" is always
// written, as [] when the pointer is null.
Json serialize_chat_request(const ChatRequest& r) {
  Json body = Json::object();
  body["model"] = std::string(r.model);
  Json msgs = Json::array();
  if (r.messages) {
    msgs.get_ref<Json::array_t&>().reserve(r.messages->size());
    for (const auto& m : *r.messages) msgs.push_back(message_to_value(m));
  }
  body["messages"] = std::move(msgs);
  body["stream"] = r.stream;
  if (r.max_tokens) body["max_tokens"] = *r.max_tokens;
  if (r.tools) body["tools"] = Json(*r.tools);
  // Wraps the value in an object: a thinking value of "enabled" becomes
  // "thinking":{"type":"enabled"}.
  if (r.thinking) body["thinking"] = Json{{"type", *r.thinking}};
  if (r.temperature) body["temperature"] = static_cast<double>(*r.temperature);
  if (r.top_p) body["top_p"] = static_cast<double>(*r.top_p);
  return body;
}

namespace {

// A null gives an empty value. Anything else must read as an unsigned integer, or the whole chunk
// fails.
Result<std::optional<uint64_t>> opt_u64(JsonReader& r) {
  if (KV_TRY(r.read_null())) return std::optional<uint64_t>();
  return std::optional<uint64_t>(KV_TRY(r.read_u64("u64")));
}

Result<FunctionDelta> read_function(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct FunctionDelta"));
  FunctionDelta f;
  // read_record_fields calls the lambda with each known member's position in the name list. Absent
  // members leave their field empty.
  KV_TRY(base::read_record_fields(r, {"name", "arguments"}, [&](size_t i) -> Result<void> {
    (i == 0 ? f.name : f.arguments) = KV_TRY(r.read_optional_string());
    return base::ok();
  }));
  return f;
}

// Only "index" is required. A null "function" leaves the field empty, while an object is read as a
// FunctionDelta.
Result<ToolCallDelta> read_tool_call(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct ToolCallDelta"));
  ToolCallDelta t;
  auto seen = KV_TRY(
      base::read_record_fields(r, {"index", "id", "function"}, [&](size_t i) -> Result<void> {
        if (i == 0) {
          t.index = KV_TRY(r.read_u64("u64"));
        } else if (i == 1) {
          t.id = KV_TRY(r.read_optional_string());
        } else if (!KV_TRY(r.read_null())) {
          t.function = KV_TRY(read_function(r));
        }
        return base::ok();
      }));
  // `seen` holds one flag per listed name, in list order. A tool call without an index fails the
  // chunk even when its other members read fine.
  if (!seen[0]) return r.missing_field("index");
  return t;
}

// An absent or null "tool_calls" leaves the field empty. An empty array gives a present but empty
// vector.
Result<DeltaContent> read_delta(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct DeltaContent"));
  DeltaContent d;
  KV_TRY(base::read_record_fields(
      r, {"content", "reasoning_content", "tool_calls"}, [&](size_t i) -> Result<void> {
        if (i < 2) {
          (i == 0 ? d.content : d.reasoning_content) = KV_TRY(r.read_optional_string());
        } else if (!KV_TRY(r.read_null())) {
          KV_TRY_VOID(r.begin_array("a sequence"));
          std::vector<ToolCallDelta> calls;
          while (KV_TRY(r.next_element())) calls.push_back(KV_TRY(read_tool_call(r)));
          d.tool_calls = std::move(calls);
        }
        return base::ok();
      }));
  return d;
}

Result<ChoiceDelta> read_choice(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct ChoiceDelta"));
  ChoiceDelta c;
  auto seen =
      KV_TRY(base::read_record_fields(r, {"delta", "finish_reason"}, [&](size_t i) -> Result<void> {
        if (i == 0) {
          c.delta = KV_TRY(read_delta(r));
        } else {
          c.finish_reason = KV_TRY(r.read_optional_string());
        }
        return base::ok();
      }));
  // A choice must carry "delta"; "finish_reason" may be missing or null.
  if (!seen[0]) return r.missing_field("delta");
  return c;
}

Result<StreamUsage> read_usage(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct StreamUsage"));
  StreamUsage u;
  // The slots follow the same order as the name list below, so member i writes slots[i]. The two
  // lists must change together.
  std::optional<uint64_t>* const slots[] = {&u.prompt_tokens, &u.completion_tokens,
                                            &u.prompt_cache_hit_tokens,
                                            &u.prompt_cache_miss_tokens};
  KV_TRY(base::read_record_fields(
      r,
      {"prompt_tokens", "completion_tokens", "prompt_cache_hit_tokens", "prompt_cache_miss_tokens"},
      [&](size_t i) -> Result<void> {
        *slots[i] = KV_TRY(opt_u64(r));
        return base::ok();
      }));
  return u;
}

}  // namespace

// A missing "choices" leaves the vector empty, but a null one fails at begin_array. A null "usage"
// leaves usage empty.
Result<ChatStreamChunk> parse_chat_stream_chunk(std::string_view text) {
  JsonReader r(text);
  KV_TRY_VOID(r.begin_object("struct ChatStreamChunk"));
  ChatStreamChunk chunk;
  KV_TRY(base::read_record_fields(r, {"choices", "usage"}, [&](size_t i) -> Result<void> {
    if (i == 0) {
      KV_TRY_VOID(r.begin_array("a sequence"));
      while (KV_TRY(r.next_element())) chunk.choices.push_back(KV_TRY(read_choice(r)));
    } else if (!KV_TRY(r.read_null())) {
      chunk.usage = KV_TRY(read_usage(r));
    }
    return base::ok();
  }));
  // The chunk is returned only if the reader's finish check passes after the object has been read.
  KV_TRY_VOID(r.finish());
  return chunk;
}

// Counts content, reasoning and argument pieces; tool names and ids are not counted. For example,
// content "Hi" plus an argument piece {"a" gives 2 + 4 = 6.
size_t chat_chunk_reply_bytes(const ChatStreamChunk& chunk) {
  size_t n = 0;
  for (const auto& choice : chunk.choices) {
    const DeltaContent& d = choice.delta;
    if (d.content) n += d.content->size();
    if (d.reasoning_content) n += d.reasoning_content->size();
    if (d.tool_calls)
      for (const auto& tc : *d.tool_calls)
        if (tc.function && tc.function->arguments) n += tc.function->arguments->size();
  }
  return n;
}

}  // namespace kavrin::llm
