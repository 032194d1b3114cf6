#include "llm/chat_wire.h"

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
  chat.messages = &messages;
  chat.stream = stream;
  chat.max_tokens = (sampling && sampling->max_tokens) ? *sampling->max_tokens : max_tokens;
  chat.thinking = thinking_switch(base_url, requested_model);
  if (sampling) {
    chat.temperature = sampling->temperature;
    chat.top_p = sampling->top_p;
  }
  return chat;
}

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
  if (r.thinking) body["thinking"] = Json{{"type", *r.thinking}};
  if (r.temperature) body["temperature"] = static_cast<double>(*r.temperature);
  if (r.top_p) body["top_p"] = static_cast<double>(*r.top_p);
  return body;
}

namespace {

// Marks a member seen; false (after setting the error) when it was seen before.
struct Seen {
  uint32_t bits = 0;
  bool first(int bit) {
    if (bits & (1u << bit)) return false;
    bits |= 1u << bit;
    return true;
  }
  bool has(int bit) const { return bits & (1u << bit); }
};

Result<std::optional<std::string>> opt_string(JsonReader& r) {
  if (KV_TRY(r.read_null())) return std::optional<std::string>();
  return std::optional<std::string>(KV_TRY(r.read_string("a string")));
}

Result<std::optional<uint64_t>> opt_u64(JsonReader& r) {
  if (KV_TRY(r.read_null())) return std::optional<uint64_t>();
  return std::optional<uint64_t>(KV_TRY(r.read_u64("u64")));
}

Result<FunctionDelta> read_function(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct FunctionDelta"));
  FunctionDelta f;
  Seen seen;
  while (auto key = KV_TRY(r.next_key())) {
    const std::string& k = *key;
    if (k == "name") {
      if (!seen.first(0)) return r.duplicate_field(k);
      f.name = KV_TRY(opt_string(r));
    } else if (k == "arguments") {
      if (!seen.first(1)) return r.duplicate_field(k);
      f.arguments = KV_TRY(opt_string(r));
    } else {
      KV_TRY_VOID(r.skip_value());
    }
  }
  return f;
}

Result<ToolCallDelta> read_tool_call(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct ToolCallDelta"));
  ToolCallDelta t;
  Seen seen;
  while (auto key = KV_TRY(r.next_key())) {
    const std::string& k = *key;
    if (k == "index") {
      if (!seen.first(0)) return r.duplicate_field(k);
      t.index = KV_TRY(r.read_u64("u64"));
    } else if (k == "id") {
      if (!seen.first(1)) return r.duplicate_field(k);
      t.id = KV_TRY(opt_string(r));
    } else if (k == "function") {
      if (!seen.first(2)) return r.duplicate_field(k);
      if (!KV_TRY(r.read_null())) t.function = KV_TRY(read_function(r));
    } else {
      KV_TRY_VOID(r.skip_value());
    }
  }
  if (!seen.has(0)) return r.missing_field("index");
  return t;
}

Result<DeltaContent> read_delta(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct DeltaContent"));
  DeltaContent d;
  Seen seen;
  while (auto key = KV_TRY(r.next_key())) {
    const std::string& k = *key;
    if (k == "content") {
      if (!seen.first(0)) return r.duplicate_field(k);
      d.content = KV_TRY(opt_string(r));
    } else if (k == "reasoning_content") {
      if (!seen.first(1)) return r.duplicate_field(k);
      d.reasoning_content = KV_TRY(opt_string(r));
    } else if (k == "tool_calls") {
      if (!seen.first(2)) return r.duplicate_field(k);
      if (!KV_TRY(r.read_null())) {
        KV_TRY_VOID(r.begin_array("a sequence"));
        std::vector<ToolCallDelta> calls;
        while (KV_TRY(r.next_element())) calls.push_back(KV_TRY(read_tool_call(r)));
        d.tool_calls = std::move(calls);
      }
    } else {
      KV_TRY_VOID(r.skip_value());
    }
  }
  return d;
}

Result<ChoiceDelta> read_choice(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct ChoiceDelta"));
  ChoiceDelta c;
  Seen seen;
  while (auto key = KV_TRY(r.next_key())) {
    const std::string& k = *key;
    if (k == "delta") {
      if (!seen.first(0)) return r.duplicate_field(k);
      c.delta = KV_TRY(read_delta(r));
    } else if (k == "finish_reason") {
      if (!seen.first(1)) return r.duplicate_field(k);
      c.finish_reason = KV_TRY(opt_string(r));
    } else {
      KV_TRY_VOID(r.skip_value());
    }
  }
  if (!seen.has(0)) return r.missing_field("delta");
  return c;
}

Result<StreamUsage> read_usage(JsonReader& r) {
  KV_TRY_VOID(r.begin_object("struct StreamUsage"));
  StreamUsage u;
  Seen seen;
  while (auto key = KV_TRY(r.next_key())) {
    const std::string& k = *key;
    std::optional<uint64_t>* slot = nullptr;
    int bit = 0;
    if (k == "prompt_tokens") {
      slot = &u.prompt_tokens;
      bit = 0;
    } else if (k == "completion_tokens") {
      slot = &u.completion_tokens;
      bit = 1;
    } else if (k == "prompt_cache_hit_tokens") {
      slot = &u.prompt_cache_hit_tokens;
      bit = 2;
    } else if (k == "prompt_cache_miss_tokens") {
      slot = &u.prompt_cache_miss_tokens;
      bit = 3;
    }
    if (!slot) {
      KV_TRY_VOID(r.skip_value());
      continue;
    }
    if (!seen.first(bit)) return r.duplicate_field(k);
    *slot = KV_TRY(opt_u64(r));
  }
  return u;
}

}  // namespace

Result<ChatStreamChunk> parse_chat_stream_chunk(std::string_view text) {
  JsonReader r(text);
  KV_TRY_VOID(r.begin_object("struct ChatStreamChunk"));
  ChatStreamChunk chunk;
  Seen seen;
  while (auto key = KV_TRY(r.next_key())) {
    const std::string& k = *key;
    if (k == "choices") {
      if (!seen.first(0)) return r.duplicate_field(k);
      KV_TRY_VOID(r.begin_array("a sequence"));
      while (KV_TRY(r.next_element())) chunk.choices.push_back(KV_TRY(read_choice(r)));
    } else if (k == "usage") {
      if (!seen.first(1)) return r.duplicate_field(k);
      if (!KV_TRY(r.read_null())) chunk.usage = KV_TRY(read_usage(r));
    } else {
      KV_TRY_VOID(r.skip_value());
    }
  }
  KV_TRY_VOID(r.finish());
  return chunk;
}

}  // namespace kavrin::llm
