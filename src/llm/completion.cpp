/*
 * Sends one non-streaming model request and extracts the answer text from the reply. complete_text
 * resolves the model alias and picks the Responses or Chat Completions form from the base URL and
 * model. It builds the body with the matching serializer, posts it through post_json_with_retry,
 * and reads the reply body up to kCompletionBodyLimit. It then looks up the answer string at the
 * path that form uses. quoted_body shortens a body for inclusion in error texts.
 */
#include "llm/completion.h"

#include <variant>

#include "base/utf8.h"
#include "config/model_params.h"
#include "llm/chat_wire.h"
#include "llm/http_retry.h"
#include "llm/responses_wire.h"
#include "llm/service_choice.h"

namespace kavrin::llm {

std::string quoted_body(std::string_view body) {
  // For example, a 2,000-byte body comes back whole. A 2,001-byte body is cut at the last
  // character boundary at or before 2,000, so a multi-byte character that crosses the limit is
  // dropped whole, and then "…" is added.
  if (body.size() <= kQuotedBodyLimit) return std::string(body);
  return std::string(body.substr(0, base::floor_char_boundary(body, kQuotedBodyLimit))) + "…";
}

base::Result<std::string> complete_text(CompletionRequest request) {
  const std::string model = resolve_model_alias(request.model);
  const bool responses = uses_responses_api(request.base_url, model);
  const std::string url = endpoint_url(request.base_url, responses);
  // The override is read once and passed to whichever builder is used.
  auto sampling = config::model_params_override();

  base::Json body;
  if (responses) {
    body = serialize_responses_request(build_responses_input(request.base_url, request.messages,
                                                             request.tools, request.max_tokens,
                                                             model, false, sampling));
  } else {
    // The configured name goes in as requested_model and the resolved alias as model, because the
    // thinking switch is chosen from the configured name.
    body = serialize_chat_request(chat_request_for(request.base_url, request.model, model,
                                                   request.messages, request.max_tokens, false,
                                                   sampling));
  }

  PostOptions post;
  post.timeout = request.timing.completion_attempt_timeout;
  post.timing = request.timing;
  post.cancel = request.cancel;
  // The body is dumped once, and every attempt sends this same string.
  auto sent = post_json_with_retry(url, request.api_key, base::dump_json(body), post);
  if (!sent.ok()) return std::move(sent).error();

  std::string raw;
  auto read = net::read_to_end(**sent, raw, kCompletionBodyLimit);
  if (!read.ok()) {
    if (read.error.kind == net::NetErrorKind::Cancelled)
      return base::Error(std::string(REQUEST_CANCELLED_TEXT));
    // An endless or huge body is no summary: stop at the cap instead of holding it.
    if (read.error.kind == net::NetErrorKind::Other)
      return base::Error("completion " + read.error.description);
    // Any other read failure throws away what was read and goes on with an empty body, which then
    // takes the invalid-JSON path below.
    raw.clear();
  }
  // Bytes that are not valid UTF-8 are replaced rather than rejected, so a damaged body can still
  // parse or be quoted.
  std::string text = base::lossy_utf8(raw);
  raw = std::string();
  auto parsed = base::parse_json(text);
  if (!parsed.ok()) {
    return base::Error(
        std::string(responses ? "invalid responses JSON: " : "invalid completion JSON: ") +
        parsed.error().message() + "; body=" + quoted_body(text));
  }
  const base::Json& doc = *parsed;
  std::string answer;
  // Walks object keys and array indexes; anything else leads nowhere.
  auto string_at =
      [&](std::initializer_list<std::variant<const char*, size_t>> path) -> std::string {
    // Any missing key, short array or non-string end gives "". For example, {"choices":[]} gives
    // "" because index 0 fails the size check, and that later becomes "empty completion content".
    const base::Json* v = &doc;
    for (const auto& step : path) {
      if (auto* key = std::get_if<const char*>(&step)) {
        if (!v->is_object()) return "";
        auto it = v->find(*key);
        if (it == v->end()) return "";
        v = &*it;
      } else {
        size_t i = std::get<size_t>(step);
        if (!v->is_array() || v->size() <= i) return "";
        v = &(*v)[i];
      }
    }
    return v->is_string() ? v->get<std::string>() : "";
  };
  if (responses) {
    // A string "output_text" at the top wins. Otherwise the text of the first content part of the
    // first output item is used.
    if (doc.is_object() && doc.contains("output_text") && doc["output_text"].is_string()) {
      answer = doc["output_text"].get<std::string>();
    } else {
      answer = string_at({"output", size_t{0}, "content", size_t{0}, "text"});
    }
  } else {
    answer = string_at({"choices", size_t{0}, "message", "content"});
  }
  // A reply made only of whitespace trims to empty and is reported as an error.
  std::string_view trimmed = base::trim(answer);
  if (trimmed.empty()) return base::Error("empty completion content");
  return std::string(trimmed);
}

}  // namespace kavrin::llm
