/*
 * Asks the configured model to compress a condensation draft, within a time limit and open to user
 * interrupt, then applies the result to the conversation. compact_context_now builds the draft
 * and, when settings are given, replaces it with the model's answer. It applies the compaction
 * only if no interrupt was raised meanwhile. cancel_when_raised turns a polled atomic flag into a
 * token cancellation.
 */
#include "context/condensation.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/log.h"
#include "llm/completion.h"

namespace kavrin::context {

namespace {
constexpr const char* kCondenseTarget = "kavrin::agent::context";
}

std::jthread cancel_when_raised(net::CancelToken token,
                                std::shared_ptr<const std::atomic<bool>> flag) {
  // A null flag gives an empty, non-joinable thread. Otherwise the flag is polled every 50 ms; the
  // thread cancels once and ends, or stops when the returned jthread is asked to stop or
  // destroyed.
  if (!flag) return {};
  return std::jthread([token = std::move(token), flag = std::move(flag)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (flag->load()) {
        token.cancel();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

base::Result<std::string> condense_with_llm(const std::string& draft, const LlmSettings& settings,
                                            const CondenseOptions& options) {
  llm::CompletionRequest req;
  req.base_url = settings.api_base;
  req.model = settings.model;
  req.api_key = settings.api_key;
  req.messages.push_back(llm::Message::system(CONDENSE_SYSTEM_PROMPT));
  req.messages.push_back(llm::Message::user("Compress this draft history:\n\n" + draft));
  req.max_tokens = 1024;
  // Copied before req is moved into the call, so the watchdog and the interrupt link can still
  // cancel the request.
  net::CancelToken token = req.cancel;

  // The request runs on this thread; a watchdog cancels it when the limit passes.
  std::mutex mu;
  std::condition_variable_any cv;
  bool timed_out = false;
  std::jthread watchdog([&](std::stop_token stop) {
    std::unique_lock lock(mu);
    // The predicate is always false, so only the time limit or the stop request ends the wait;
    // stop_requested tells the two apart.
    if (!cv.wait_for(lock, stop, options.time_limit, [] { return false; }) &&
        !stop.stop_requested()) {
      timed_out = true;
      lock.unlock();
      token.cancel();
    }
  });
  std::optional<net::CancelToken::Registration> linked;
  if (options.interrupt) linked.emplace(options.interrupt->on_cancel([token] { token.cancel(); }));

  auto result = llm::complete_text(std::move(req));
  // Joining before timed_out is read orders the watchdog's write before the read; a timeout
  // replaces whatever the call returned.
  watchdog.request_stop();
  watchdog.join();
  // Unlinked once the call is over, so a later interrupt no longer touches this token.
  linked.reset();
  if (timed_out) return base::Error("condensation timed out");
  return result;
}

size_t compact_context_now(ConversationContext& context, const std::optional<LlmSettings>& settings,
                           const CompactionParams& params, const CondenseOptions& options) {
  CompactionParams draft_params = params;
  draft_params.archived = context.layers_enabled;
  auto draft = build_condensation_draft(context.messages, draft_params);
  // With nothing to condense, the tool-call blocks are still repaired.
  if (!draft) {
    repair_tool_call_blocks(context.messages);
    return 0;
  }
  // The heuristic draft serves as the summary unless the model answers; a failed call falls back
  // to it.
  std::string summary = draft->text;
  if (settings) {
    auto answer = condense_with_llm(draft->text, *settings, options);
    // Stopped by the user: nothing is applied, the conversation stays as it was.
    if (options.interrupt && options.interrupt->cancelled()) return 0;
    if (answer.ok()) {
      summary = std::move(answer).value();
      KLOG_INFO(kCondenseTarget, "LLM context condensation ok",
                {"chars", static_cast<uint64_t>(summary.size())});
    } else {
      // The error may quote what the service sent; the log keeps its start only.
      KLOG_WARN(kCondenseTarget, "LLM condensation failed; using heuristic draft",
                {"e", llm::quoted_body(answer.error().full_text())});
    }
  }
  // A long history takes a while to archive: Ctrl+C meanwhile still leaves it as it was.
  bool applied = apply_compaction_unless(context, draft->cut, summary, [&] {
    return options.interrupt && options.interrupt->cancelled();
  });
  // The count of condensed messages: a cut of 15 replaces messages 1 to 14 and returns 14.
  return applied ? draft->cut - 1 : 0;
}

}  // namespace kavrin::context
