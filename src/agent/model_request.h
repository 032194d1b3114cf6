// One model request of the agent loop: the request runs on a task of its own while the loop
// reads its stream, forwards text and reasoning as events and collects the reply.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/collected_reply.h"
#include "base/error.h"
#include "events/event_sink.h"
#include "events/run_record.h"
#include "llm/llm_request.h"
#include "llm/message.h"

namespace kavrin::agent {

// The text of a request that ended without its end item and without an error item.
inline constexpr const char* kStreamCutText = "模型响应流意外中断（未收到结束标记）。";
inline constexpr const char* kCancelledText = "cancelled";

// The streaming call; tests and benchmarks may put another one in its place.
using StreamFunction = std::function<base::Result<void>(llm::LlmRequest)>;
// llm::stream_llm_request.
StreamFunction default_stream_function();

std::vector<llm::ToolCall> to_message_tool_calls(const std::vector<StreamedToolCall>& calls);

// The body of the request task: runs the call; a failure is logged ("LLM streaming failed",
// field `e`) and dropped, unless the request was cancelled. The request's sender is released when
// this returns.
void llm_stream_task(llm::LlmRequest request, const StreamFunction& stream);

// A request running on its own thread. The destructor waits for it (a cancelled request stops
// within a moment).
class ModelRequestTask {
 public:
  // Starts the call with a fresh channel; the receiving end is handed back in `events`. The
  // thread looks at `stop` (when given) last before the call: once it is raised the call never
  // starts, and the channel closes at once.
  ModelRequestTask(llm::LlmRequest request, StreamFunction stream, llm::LlmEventReceiver& events,
                   std::shared_ptr<const std::atomic<bool>> stop = nullptr);
  ~ModelRequestTask();
  ModelRequestTask(const ModelRequestTask&) = delete;
  ModelRequestTask& operator=(const ModelRequestTask&) = delete;

  const net::CancelToken& cancel_token() const { return cancel_; }
  // Waits for the task; the error of a task that failed outside the call itself.
  base::Result<void> join();

 private:
  net::CancelToken cancel_;
  std::shared_ptr<std::optional<std::string>> failure_;
  std::jthread thread_;
};

// Reads items until the reply is complete. Text deltas go out as `token`, reasoning as
// `thinking`; cache counts of usage items are added to `totals`. An error item, a stream that
// closes without its end item, or a raised interrupt flag (looked at every 100 ms; the
// request is cancelled) give an `error` event and a reply holding only the error.
CollectedReply consume_llm_stream(llm::LlmEventReceiver& events, const events::AgentEventSink& sink,
                                  events::UsageTotals& totals,
                                  const std::atomic<bool>* interrupt = nullptr,
                                  const net::CancelToken* cancel = nullptr);

}  // namespace kavrin::agent
