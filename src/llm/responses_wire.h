// The Responses wire format: the request body built from a conversation in Chat Completions
// shape, and the streamed events turned into LlmStreamEvents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/model_params.h"
#include "llm/llm_request.h"
#include "llm/stream_event.h"

namespace kavrin::llm {

struct ResponsesRequest {
  std::string model;
  std::optional<std::string> instructions;  // the system texts joined with "\n\n"
  std::vector<base::Json> input;
  bool stream = false;
  uint64_t max_output_tokens = 0;
  std::optional<std::vector<base::Json>> tools;  // already in the flat Responses form
  std::optional<std::string> reasoning_effort;   // "high" / "none" for DeepSeek bases
  std::optional<float> temperature;
  std::optional<float> top_p;
};

// Reads base_url, messages, tools and max_tokens of the request, the sampling override and
// the thinking flag.
ResponsesRequest build_responses_input(const std::string& base_url,
                                       const std::vector<Message>& messages,
                                       const std::optional<std::vector<base::Json>>& tools,
                                       uint64_t max_tokens, std::string_view model, bool stream,
                                       const std::optional<config::ModelParams>& sampling);
inline ResponsesRequest build_responses_input(const LlmRequest& request, std::string_view model,
                                              bool stream) {
  return build_responses_input(request.base_url, request.messages, request.tools,
                               request.max_tokens, model, stream, config::model_params_override());
}

base::Json serialize_responses_request(const ResponsesRequest& request);

// Chat Completions tool values to {"type":"function","name","description","parameters"}.
std::vector<base::Json> tools_to_responses_format(const std::vector<base::Json>& tools);

struct ResponsesOutputItem {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> call_id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct ResponsesEvent {
  std::string type;
  std::optional<std::string> item_id;
  std::optional<std::string> delta;
  std::optional<std::string> arguments;
  std::optional<ResponsesOutputItem> output;
  std::optional<ResponsesOutputItem> item;
  std::optional<base::Json> response;
};

base::Result<ResponsesEvent> parse_responses_event(std::string_view text);

// The argument pieces gathered so far, by item id.
using PendingFunctionCalls = std::unordered_map<std::string, std::string>;

// What the event adds to the reply held so far (with `pending`): its text, reasoning or
// argument piece (with the item id of a call it starts), a finished call's name and ids, or
// the part of a call's whole arguments beyond what its pieces gathered.
size_t responses_event_reply_bytes(const ResponsesEvent& event,
                                   const PendingFunctionCalls& pending);
// The calls the event starts (0 or 1): an argument piece of an item not pending yet, or a
// finished call whose pieces never came.
size_t responses_event_new_calls(const ResponsesEvent& event, const PendingFunctionCalls& pending);
// Applies one event; true when the response is complete ("response.completed").
bool handle_responses_event(const ResponsesEvent& event, PendingFunctionCalls& pending,
                            const LlmEventSender& events);
// Drops what is left: a call reaches the consumer only through its finished item.
void flush_pending_tool_calls(PendingFunctionCalls& pending, const LlmEventSender& events);

}  // namespace kavrin::llm
