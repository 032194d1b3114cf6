/*
 * Turns Chat Completions-shaped messages into a Responses-style request body and interprets the
 * events streamed back. build_responses_input gathers the request and serialize_responses_request
 * writes it out as JSON. Each streamed event text goes through parse_responses_event.
 * handle_responses_event then forwards text, reasoning, tool calls, usage and failure through the
 * sender, gathering argument pieces per item id in the pending map. responses_event_reply_bytes
 * and responses_event_new_calls read that map as it stands before handle_responses_event applies
 * the same event, because that call adds, replaces and erases entries in it.
 */
#include "llm/responses_wire.h"

#include "base/utf8.h"
#include "llm/model_facts.h"
#include "llm/service_choice.h"

namespace kavrin::llm {

using base::Json;
using base::JsonReader;
using base::Result;
using E = LlmStreamEvent;

namespace {

// A text-form content becomes one input_text part, even when it is empty; a part list maps part by
// part, keeping its order.
Json content_parts(const Content& c) {
  Json parts = Json::array();
  auto text_part = [](const std::string& t) { return Json{{"text", t}, {"type", "input_text"}}; };
  if (auto* t = c.text_ptr()) {
    parts.push_back(text_part(*t));
    return parts;
  }
  for (const auto& p : *c.parts_ptr()) {
    if (auto* t = p.text_ptr()) {
      parts.push_back(text_part(*t));
    } else {
      parts.push_back(Json{{"image_url", std::get<ContentPart::Image>(p.value).image_url.url},
                           {"type", "input_image"}});
    }
  }
  return parts;
}

}  // namespace

ResponsesRequest build_responses_input(const std::string& base_url,
                                       const std::vector<Message>& messages,
                                       const std::optional<std::vector<Json>>& tools,
                                       uint64_t max_tokens, std::string_view model, bool stream,
                                       const std::optional<config::ModelParams>& sampling) {
  ResponsesRequest r;
  r.model = std::string(model);
  r.stream = stream;
  // Message order is kept in input, except that system texts are pulled out of it into
  // instructions.
  for (const auto& m : messages) {
    // System messages are joined into instructions with a blank line between them; one without
    // text, or with empty text, is dropped.
    if (m.role == Role::System) {
      auto t = m.content.first_text();
      if (!t || t->empty()) continue;
      if (r.instructions) {
        *r.instructions += "\n\n";
        *r.instructions += *t;
      } else {
        r.instructions = std::string(*t);
      }
      continue;
    }
    // A message with tool_calls sends only its function_call items, whatever its role; its content
    // is not sent, and an empty list sends nothing at all.
    if (m.tool_calls) {
      for (const auto& c : *m.tool_calls) {
        r.input.push_back(Json{{"arguments", c.function.arguments},
                               {"call_id", c.id},
                               {"name", c.function.name},
                               {"type", "function_call"}});
      }
      continue;
    }
    // A tool result carries its first text; a missing tool_call_id is sent as "".
    if (m.role == Role::Tool) {
      auto t = m.content.first_text();
      r.input.push_back(Json{{"call_id", m.tool_call_id.value_or("")},
                             {"output", t ? std::string(*t) : std::string()},
                             {"type", "function_call_output"}});
      continue;
    }
    r.input.push_back(Json{{"content", content_parts(m.content)},
                           {"role", std::string(role_name(m.role))},
                           {"type", "message"}});
  }
  r.max_output_tokens = answer_tokens(sampling, max_tokens);
  if (sampling) {
    r.temperature = sampling->temperature;
    r.top_p = sampling->top_p;
  }
  if (tools) r.tools = tools_to_responses_format(*tools);
  // The reasoning effort is set only when the base URL contains DEEPSEEK_DOMAIN, compared
  // case-insensitively.
  if (base::ascii_lower(base_url).find(DEEPSEEK_DOMAIN) != std::string::npos)
    r.reasoning_effort = thinking_enabled() ? "high" : "none";
  return r;
}

Json serialize_responses_request(const ResponsesRequest& r) {
  // Optional members are written only when set, so an unset temperature or top_p leaves the
  // service's default in force.
  Json body = Json::object();
  body["model"] = r.model;
  if (r.instructions) body["instructions"] = *r.instructions;
  body["input"] = Json(r.input);
  body["stream"] = r.stream;
  body["max_output_tokens"] = r.max_output_tokens;
  if (r.tools) body["tools"] = Json(*r.tools);
  if (r.reasoning_effort) body["reasoning"] = Json{{"effort", *r.reasoning_effort}};
  if (r.temperature) body["temperature"] = static_cast<double>(*r.temperature);
  if (r.top_p) body["top_p"] = static_cast<double>(*r.top_p);
  return body;
}

// Flattens Chat-style tools, such as {"type":"function","function":{"name":...}}, into
// {"type":"function","name":...,"description":...,"parameters":...}. A member the function lacks
// becomes null, and entries without a "function" member pass through unchanged.
std::vector<Json> tools_to_responses_format(const std::vector<Json>& tools) {
  std::vector<Json> out;
  out.reserve(tools.size());
  for (const auto& t : tools) {
    if (!t.is_object() || !t.contains("function")) {
      out.push_back(t);
      continue;
    }
    const Json& fn = t["function"];
    auto member = [&](const char* k) -> Json {
      if (fn.is_object() && fn.contains(k)) return fn[k];
      return Json(nullptr);
    };
    out.push_back(Json{{"description", member("description")},
                       {"name", member("name")},
                       {"parameters", member("parameters")},
                       {"type", "function"}});
  }
  return out;
}

namespace {

// Reads one output item: null gives nullopt, and an object must carry a string "type". The other
// members are optional strings or null.
Result<std::optional<ResponsesOutputItem>> read_item(JsonReader& r) {
  if (KV_TRY(r.read_null())) return std::optional<ResponsesOutputItem>();
  KV_TRY_VOID(r.begin_object("struct ResponsesOutputItem"));
  ResponsesOutputItem item;
  // Indexed like the field-name list below; slot 0 is never used because "type" is read into a
  // plain string.
  std::optional<std::string>* const slots[] = {nullptr, &item.id, &item.call_id, &item.name,
                                               &item.arguments};
  auto seen = KV_TRY(base::read_record_fields(r, {"type", "id", "call_id", "name", "arguments"},
                                              [&](size_t i) -> Result<void> {
                                                if (i == 0) {
                                                  item.type = KV_TRY(r.read_string("a string"));
                                                } else {
                                                  *slots[i] = KV_TRY(r.read_optional_string());
                                                }
                                                return base::ok();
                                              }));
  if (!seen[0]) return r.missing_field("type");
  return std::optional<ResponsesOutputItem>(std::move(item));
}

// A missing, non-object or non-integer count reads as 0, and a negative count is clamped to 0.
uint64_t count_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  int64_t v = it->get<int64_t>();
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

}  // namespace

// Reads one streamed event from a whole JSON text, which must hold nothing after the object. Only
// "type" is required, and members not in the list are skipped.
Result<ResponsesEvent> parse_responses_event(std::string_view text) {
  JsonReader r(text);
  KV_TRY_VOID(r.begin_object("struct ResponsesEvent"));
  ResponsesEvent e;
  auto seen = KV_TRY(base::read_record_fields(
      r, {"type", "item_id", "delta", "arguments", "output", "item", "response"},
      [&](size_t i) -> Result<void> {
        switch (i) {
          case 0:
            e.type = KV_TRY(r.read_string("a string"));
            break;
          case 1:
            e.item_id = KV_TRY(r.read_optional_string());
            break;
          case 2:
            e.delta = KV_TRY(r.read_optional_string());
            break;
          case 3:
            e.arguments = KV_TRY(r.read_optional_string());
            break;
          case 4:
            e.output = KV_TRY(read_item(r));
            break;
          case 5:
            e.item = KV_TRY(read_item(r));
            break;
          default: {
            // The "response" member is kept as a raw value, and only when it is not null.
            Json v = KV_TRY(r.read_value());
            if (!v.is_null()) e.response = std::move(v);
          }
        }
        return base::ok();
      }));
  if (!seen[0]) return r.missing_field("type");
  KV_TRY_VOID(r.finish());
  return e;
}

namespace {

// A finished function call is reported in an "output_item.done" event, read from "output" first
// and otherwise from "item".
const ResponsesOutputItem* finished_call(const ResponsesEvent& e) {
  if (e.type != "response.output_item.done") return nullptr;
  const ResponsesOutputItem* item = e.output ? &*e.output : (e.item ? &*e.item : nullptr);
  return item && item->type == "function_call" ? item : nullptr;
}

size_t size_of(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

}  // namespace

// Counts the bytes of reply content this event adds. E.g. a first piece "{\"a" (3 bytes) for item
// "fc_1" counts 3 + 4 = 7, because the id opens a new pending entry; later pieces for that item
// count only their own 3.
size_t responses_event_reply_bytes(const ResponsesEvent& e, const PendingFunctionCalls& pending) {
  const std::string& t = e.type;
  if (t == "response.output_text.delta" || t == "response.reasoning_summary_text.delta")
    return size_of(e.delta);
  if (t == "response.function_call_arguments.delta") {
    // A piece that starts a call keeps its item id too.
    if (!e.item_id || !e.delta || e.delta->empty()) return size_of(e.delta);
    return e.delta->size() + (pending.contains(*e.item_id) ? 0 : e.item_id->size());
  }
  // A whole arguments text takes the place of the pieces gathered for its item.
  auto gathered = [&](const std::optional<std::string>& item_id) -> const std::string* {
    if (!item_id) return nullptr;
    auto it = pending.find(*item_id);
    return it == pending.end() ? nullptr : &it->second;
  };
  auto beyond = [](const std::optional<std::string>& arguments, const std::string* before) {
    size_t had = before ? before->size() : 0;
    return arguments && arguments->size() > had ? arguments->size() - had : 0;
  };
  if (t == "response.function_call_arguments.done") {
    // Kept only for an item whose pieces arrived.
    const std::string* before = gathered(e.item_id);
    // Only growth beyond what was gathered counts: 10 bytes gathered and a 12-byte whole text give
    // 2, and a shorter whole text gives 0.
    return before ? beyond(e.arguments, before) : 0;
  }
  if (const ResponsesOutputItem* item = finished_call(e))
    return size_of(item->name) + size_of(item->call_id) + size_of(item->id) +
           beyond(item->arguments, gathered(item->id));
  return 0;
}

// Each call is counted once: at the first non-empty piece that opens its pending entry, or at its
// finish when it arrived whole without pieces.
size_t responses_event_new_calls(const ResponsesEvent& e, const PendingFunctionCalls& pending) {
  if (e.type == "response.function_call_arguments.delta")
    return e.item_id && e.delta && !e.delta->empty() && !pending.contains(*e.item_id) ? 1 : 0;
  if (const ResponsesOutputItem* item = finished_call(e))
    return item->id && pending.contains(*item->id) ? 0 : 1;
  return 0;
}

// Returns true only for "response.completed"; every other type, including "response.failed",
// returns false. Types not listed are ignored.
bool handle_responses_event(const ResponsesEvent& e, PendingFunctionCalls& pending,
                            const LlmEventSender& events) {
  const std::string& t = e.type;
  if (t == "response.output_text.delta") {
    if (e.delta && !e.delta->empty()) events.send(LlmStreamEvent{E::TextDelta{*e.delta}});
    return false;
  }
  if (t == "response.reasoning_summary_text.delta") {
    if (e.delta && !e.delta->empty()) events.send(LlmStreamEvent{E::ReasoningDelta{*e.delta}});
    return false;
  }
  if (t == "response.function_call_arguments.delta") {
    // Pieces are appended in arrival order; a piece without an item id, or an empty one, is
    // dropped.
    if (e.item_id && e.delta && !e.delta->empty()) pending[*e.item_id] += *e.delta;
    return false;
  }
  if (t == "response.function_call_arguments.done") {
    if (e.item_id && e.arguments) {
      // The whole text replaces the gathered pieces only for an item already pending; for any
      // other item it is discarded.
      if (auto it = pending.find(*e.item_id); it != pending.end()) it->second = *e.arguments;
    }
    return false;
  }
  if (t == "response.output_item.done") {
    const ResponsesOutputItem* item = finished_call(e);
    if (!item) return false;
    std::optional<std::string> gathered;
    if (item->id) {
      // The finished call takes its pending entry out, so a later event for the same item id
      // starts afresh.
      if (auto it = pending.find(*item->id); it != pending.end()) {
        gathered = std::move(it->second);
        pending.erase(it);
      }
    }
    E::ToolCallReady call;
    // The call's id prefers call_id over the item id, and its arguments prefer the item's own text
    // over the gathered pieces; a value missing from both becomes "".
    call.id = item->call_id ? *item->call_id : item->id.value_or("");
    call.name = item->name.value_or("");
    call.arguments = item->arguments ? *item->arguments : gathered.value_or("");
    events.send(LlmStreamEvent{std::move(call)});
    return false;
  }
  if (t == "response.completed") {
    if (e.response && e.response->is_object()) {
      auto u = e.response->find("usage");
      // Usage is sent only when it reports input_tokens. Cache misses are input less cached, held
      // at 0; e.g. 1000 input and 800 cached give 200 misses.
      if (u != e.response->end() && u->is_object() && u->contains("input_tokens")) {
        uint64_t input = count_of(*u, "input_tokens");
        uint64_t output = count_of(*u, "output_tokens");
        uint64_t cached = 0;
        auto d = u->find("input_tokens_details");
        if (d != u->end()) cached = count_of(*d, "cached_tokens");
        events.send(
            LlmStreamEvent{E::Usage{input, output, cached, cached > input ? 0 : input - cached}});
      }
    }
    return true;
  }
  if (t == "response.failed") {
    events.send(LlmStreamEvent{E::Error{"模型服务流式响应失败（response.failed）。"}});
    return false;
  }
  return false;
}

// Drops any calls still being gathered without sending an event for them.
void flush_pending_tool_calls(PendingFunctionCalls& pending, const LlmEventSender&) {
  pending.clear();
}

}  // namespace kavrin::llm
