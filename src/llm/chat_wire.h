// The Chat Completions wire format: the request body and the records of one streamed chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/model_params.h"
#include "llm/message.h"

namespace kavrin::llm {

// The request body before it is written; it borrows what it holds.
struct ChatRequest {
  std::string_view model;
  const std::vector<Message>* messages = nullptr;
  bool stream = false;
  std::optional<uint64_t> max_tokens;
  const std::vector<base::Json>* tools = nullptr;  // null: no "tools" member
  std::optional<std::string> thinking;
  std::optional<float> temperature;
  std::optional<float> top_p;
};

// The body as a key-ordered JSON value; 32-bit sampling values are widened to double.
base::Json serialize_chat_request(const ChatRequest& request);

// The request for `messages` to `model` (the alias already applied; `requested_model` is the
// name as configured, which picks the thinking switch): the override's max_tokens, temperature
// and top_p win over `max_tokens` and the defaults. No tools: the caller adds them.
ChatRequest chat_request_for(std::string_view base_url, std::string_view requested_model,
                             std::string_view model, const std::vector<Message>& messages,
                             uint64_t max_tokens, bool stream,
                             const std::optional<config::ModelParams>& sampling);

struct FunctionDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct ToolCallDelta {
  uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<FunctionDelta> function;
};

struct DeltaContent {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ToolCallDelta>> tool_calls;
};

struct ChoiceDelta {
  DeltaContent delta;
  std::optional<std::string> finish_reason;
};

struct StreamUsage {
  std::optional<uint64_t> prompt_tokens;
  std::optional<uint64_t> completion_tokens;
  std::optional<uint64_t> prompt_cache_hit_tokens;
  std::optional<uint64_t> prompt_cache_miss_tokens;
};

struct ChatStreamChunk {
  std::vector<ChoiceDelta> choices;
  std::optional<StreamUsage> usage;
};

// Strict reader of one event's data; unknown members are skipped.
base::Result<ChatStreamChunk> parse_chat_stream_chunk(std::string_view text);

// What the chunk adds to the reply: the bytes of its text, reasoning and argument pieces.
size_t chat_chunk_reply_bytes(const ChatStreamChunk& chunk);

}  // namespace kavrin::llm
