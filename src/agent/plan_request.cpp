#include "agent/plan_request.h"

#include <chrono>

#include "agent/plan_text.h"
#include "base/log.h"

namespace kavrin::agent {

std::string last_user_task_text(const std::vector<llm::Message>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != llm::Role::User) continue;
    std::optional<std::string_view> text = it->content.first_text();
    return text ? std::string(*text) : std::string();
  }
  return {};
}

events::Plan generate_plan(const std::string& api_base, const std::string& model,
                           const std::string& api_key, const std::vector<llm::Message>& messages,
                           const PlanRequestOptions& options) {
  std::string_view hint = classify_task_type(last_user_task_text(messages));

  llm::LlmRequest request;
  request.base_url = api_base;
  request.model = model;
  request.api_key = api_key;
  request.messages = messages;
  request.messages.push_back(llm::Message::user(plan_request_text(hint)));
  request.tools = std::nullopt;
  request.max_tokens = kPlanAnswerTokens;

  std::string answer;
  // Only an answer that reached its end item is a plan: steps cut off by a failed or broken
  // stream would otherwise pass for the whole plan.
  bool whole = false;
  bool failed = false;
  {
    llm::LlmEventReceiver rx;
    ModelRequestTask task(std::move(request),
                          options.stream ? options.stream : default_stream_function(), rx,
                          options.interrupt);
    while (true) {
      if (options.interrupt && options.interrupt->load()) {
        task.cancel_token().cancel();
        break;
      }
      llm::LlmStreamEvent item;
      base::RecvStatus st = rx.recv_for(item, std::chrono::milliseconds(100));
      if (st == base::RecvStatus::Timeout) continue;
      if (st == base::RecvStatus::Closed) break;
      if (auto* t = std::get_if<llm::LlmStreamEvent::TextDelta>(&item.value)) {
        answer += t->text;
      } else if (auto* e = item.get_if<llm::LlmStreamEvent::Error>()) {
        KLOG_WARN("kavrin::agent::plan", "plan generation LLM error", {"e", e->message});
        failed = true;
      } else if (item.is<llm::LlmStreamEvent::Done>()) {
        whole = !failed;
        break;
      }
    }
    // Whatever the task sends after this is dropped; it ends at its own pace (the receiver is
    // gone, so the transfer stops early) and is joined here.
    rx = llm::LlmEventReceiver();
  }
  if (!whole) answer.clear();
  return truncate_plan_lines(parse_plan_text(answer));
}

}  // namespace kavrin::agent
