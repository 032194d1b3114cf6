/*
 * Runs one streamed request end to end. It resolves the model alias, chooses Chat Completions or
 * Responses and the matching endpoint, serializes the body and posts it with retries. It then
 * feeds the response to a StreamReader piece by piece until the reply finishes, fails, is
 * cancelled or loses its receiver.
 */
#include "llm/stream_request.h"

#include "base/log.h"
#include "config/model_params.h"
#include "llm/chat_wire.h"
#include "llm/http_retry.h"
#include "llm/responses_wire.h"
#include "llm/service_choice.h"
#include "llm/stream_reader.h"
#include "net/url_text.h"

namespace kavrin::llm {

using E = LlmStreamEvent;

base::Result<void> stream_llm_request(LlmRequest request) {
  // The sender dies with this call, which closes the channel.
  const LlmEventSender events = std::move(request.events);
  // The resolved name picks the API; chat_request_for receives both the given and the resolved
  // names.
  const std::string model = resolve_model_alias(request.model);
  const bool responses = uses_responses_api(request.base_url, model);
  const std::string url = endpoint_url(request.base_url, responses);

  base::Json body;
  if (responses) {
    // The Responses overload reads the sampling override itself, while the chat branch reads it
    // explicitly.
    body = serialize_responses_request(build_responses_input(request, model, true));
    KLOG_DEBUG("kavrin::llm::responses", "sending responses request",
               {"url", net::url_for_log(url)}, {"model", request.model},
               {"msg_count", request.messages.size()});
  } else {
    auto sampling = config::model_params_override();
    ChatRequest chat = chat_request_for(request.base_url, request.model, model, request.messages,
                                        request.max_tokens, true, sampling);
    if (request.tools) chat.tools = &*request.tools;
    body = serialize_chat_request(chat);
    KLOG_DEBUG("kavrin::llm", "sending chat request", {"url", net::url_for_log(url)},
               {"model", request.model}, {"msg_count", request.messages.size()});
  }
  const std::string text = base::dump_json(body);
  // The JSON tree is dropped once its text exists, so it is not kept alongside the text for the
  // rest of the call.
  body = base::Json();

  PostOptions post;
  post.idle_timeout = request.timing.stream_idle_timeout;
  post.timing = request.timing;
  post.events = &events;
  post.cancel = request.cancel;
  auto sent = post_json_with_retry(url, request.api_key, text, post);
  if (!sent.ok()) return std::move(sent).error();
  net::HttpResponse& resp = **sent;

  StreamReader reader(responses ? WireApi::Responses : WireApi::ChatCompletions, events);
  std::string piece;
  while (true) {
    net::ReadStatus st = resp.read(piece);
    if (st == net::ReadStatus::Data) {
      reader.feed(piece);
    } else if (st == net::ReadStatus::End) {
      // finish() always leaves the reader Finished or Failed, so the checks below end the loop.
      reader.finish();
    } else {
      const net::NetError& err = resp.error();
      // A cancel returns its text without sending an Error event.
      if (err.kind == net::NetErrorKind::Cancelled || request.cancel.cancelled())
        return base::Error(std::string(REQUEST_CANCELLED_TEXT));
      // A cut reply is a failure, never a finished answer. The connection was up: a limit
      // that passes now means the reply stalled, not that the service could not be reached.
      std::string msg = err.kind == net::NetErrorKind::Timeout
                            ? stream_stalled_message(request.timing.stream_idle_timeout)
                            : network_error_message(err);
      events.send(LlmStreamEvent{E::Error{msg}});
      return base::Error(msg);
    }
    if (reader.state() == StreamReader::State::Finished) return base::ok();
    if (reader.state() == StreamReader::State::Failed) return base::Error(reader.failure_text());
    // Checked after every piece, so a gone receiver stops the transfer instead of reading the rest
    // of the body.
    if (events.is_closed()) return base::Error("stream receiver closed");
  }
}

}  // namespace kavrin::llm
