/*
 * Runs one streaming model request on a thread of its own and reads its events on the caller's
 * side. ModelRequestTask creates a channel, gives the request the sender and the task's cancel
 * token, hands the receiver back to the caller, and runs llm_stream_task on the thread, or stops
 * before the call when the stop flag is already raised. consume_llm_stream then polls that
 * receiver, forwards text and reasoning to the event sink, and gathers text and tool calls until
 * an end item, an error item, a closed channel or an interrupt. join, or the destructor, waits for
 * the thread.
 */
#include "agent/model_request.h"

#include <chrono>
#include <exception>

#include "base/log.h"
#include "llm/stream_request.h"

namespace kavrin::agent {

StreamFunction default_stream_function() {
  // The request is taken by value and moved into the call, so each call owns its request and the
  // sender inside it.
  return [](llm::LlmRequest request) { return llm::stream_llm_request(std::move(request)); };
}

std::vector<llm::ToolCall> to_message_tool_calls(const std::vector<StreamedToolCall>& calls) {
  std::vector<llm::ToolCall> out;
  out.reserve(calls.size());
  for (const auto& c : calls) {
    llm::ToolCall t;
    t.id = c.id;
    // Every streamed call becomes a function-type call; id, name and arguments are copied as they
    // came.
    t.type = "function";
    t.function.name = c.name;
    t.function.arguments = c.arguments;
    out.push_back(std::move(t));
  }
  return out;
}

void llm_stream_task(llm::LlmRequest request, const StreamFunction& stream) {
  // Copied before the request is moved away, so the cancelled state can still be read once the
  // call has returned.
  net::CancelToken cancel = request.cancel;
  base::Result<void> r = stream(std::move(request));
  // A request the reader cancelled (the reply had failed or the turn was stopped) ended as
  // asked: that is no failure to log.
  if (!r.ok() && !cancel.cancelled())
    KLOG_ERROR("kavrin::agent", "LLM streaming failed", {"e", r.error().message()});
}

ModelRequestTask::ModelRequestTask(llm::LlmRequest request, StreamFunction stream,
                                   llm::LlmEventReceiver& events,
                                   std::shared_ptr<const std::atomic<bool>> stop)
    : failure_(std::make_shared<std::optional<std::string>>()) {
  auto [tx, rx] = base::make_channel<llm::LlmStreamEvent>();
  events = std::move(rx);
  request.events = std::move(tx);
  // The request carries the task's own token, the one cancel_token() hands out.
  request.cancel = cancel_;
  thread_ = std::jthread([request = std::move(request), stream = std::move(stream),
                          failure = failure_, stop = std::move(stop)]() mutable {
    // Nothing may escape a thread's top: a throw becomes the task's failure, and the request
    // (with its sender) is released either way so the reader sees the channel close.
    try {
      // A thread may start well after it was asked for on a busy machine: a stop that came
      // meanwhile sends nothing.
      if (stop && stop->load()) {
        // The request is marked cancelled before returning; it and its sender go away when the
        // thread's function ends, so the channel closes before any item is sent.
        request.cancel.cancel();
        return;
      }
      llm_stream_task(std::move(request), stream);
    } catch (const std::exception& e) {
      *failure = std::string("model request task panicked: ") + e.what();
    } catch (...) {
      *failure = "model request task panicked";
    }
  });
}

ModelRequestTask::~ModelRequestTask() {
  // Blocks until the call returns; failure_ is shared with the thread, so it stays valid for
  // whichever side ends last.
  if (thread_.joinable()) thread_.join();
}

base::Result<void> ModelRequestTask::join() {
  if (thread_.joinable()) thread_.join();
  // Read only after the join, so the thread's write is complete; a streaming error that was only
  // logged is no failure here and gives ok.
  if (*failure_) return base::Error(**failure_);
  return base::ok();
}

CollectedReply consume_llm_stream(llm::LlmEventReceiver& events, const events::AgentEventSink& sink,
                                  events::UsageTotals& totals, const std::atomic<bool>* interrupt,
                                  const net::CancelToken* cancel) {
  CollectedReply reply;
  // Every way of failing sends one error event and drops the text and tool calls gathered so far.
  auto fail = [&](std::string message) {
    sink.send(events::ErrorEvent{message});
    return CollectedReply{{}, {}, std::move(message)};
  };
  while (true) {
    if (interrupt && interrupt->load()) {
      if (cancel) cancel->cancel();
      return fail(kCancelledText);
    }
    llm::LlmStreamEvent item;
    // The 100 ms wait bounds how long a raised interrupt goes unseen.
    base::RecvStatus st = events.recv_for(item, std::chrono::milliseconds(100));
    if (st == base::RecvStatus::Timeout) continue;
    if (st == base::RecvStatus::Closed) return fail(kStreamCutText);

    if (auto* t = std::get_if<llm::LlmStreamEvent::TextDelta>(&item.value)) {
      reply.text += t->text;
      sink.send(events::TokenEvent{std::move(t->text)});
    } else if (auto* r = std::get_if<llm::LlmStreamEvent::ReasoningDelta>(&item.value)) {
      sink.send(events::ThinkingEvent{std::move(r->text)});
    } else if (auto* c = std::get_if<llm::LlmStreamEvent::ToolCallReady>(&item.value)) {
      reply.tool_calls.push_back(
          StreamedToolCall{std::move(c->id), std::move(c->name), std::move(c->arguments)});
    } else if (auto* u = item.get_if<llm::LlmStreamEvent::Usage>()) {
      // Only the cache counts are added; prompt and completion counts are not taken from usage
      // items here.
      totals.cache_hit_tokens += u->cache_hit_tokens;
      totals.cache_miss_tokens += u->cache_miss_tokens;
    } else if (item.is<llm::LlmStreamEvent::Done>()) {
      return reply;
    } else if (auto* e = std::get_if<llm::LlmStreamEvent::Error>(&item.value)) {
      return fail(std::move(e->message));
    }
  }
}

}  // namespace kavrin::agent
