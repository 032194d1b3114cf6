// A stand-in for the streaming call: each request gets the next scripted list of items, and
// every request is recorded.
#pragma once

#include <mutex>
#include <vector>

#include "agent/model_request.h"
#include "llm/model_facts.h"

namespace kavrin::agent::test {

using Items = std::vector<llm::LlmStreamEvent>;

struct ScriptedModel {
  std::mutex mu;
  std::vector<Items> script;
  std::vector<llm::LlmRequest> requests;  // without their senders
  size_t next = 0;

  // The estimate of every conversation sent: the run's input total must be their sum.
  uint64_t sent_tokens() {
    std::lock_guard lk(mu);
    uint64_t total = 0;
    for (const auto& r : requests) total += llm::estimate_messages_tokens(r.messages);
    return total;
  }

  StreamFunction function() {
    return [this](llm::LlmRequest req) -> base::Result<void> {
      Items items;
      {
        std::lock_guard lk(mu);
        items = next < script.size() ? script[next] : Items{};
        ++next;
        llm::LlmRequest copy = req;
        copy.events = {};
        requests.push_back(std::move(copy));
      }
      for (auto& i : items) req.events.send(i);
      return base::ok();
    };
  }
};

inline llm::LlmStreamEvent text(std::string t) {
  return {llm::LlmStreamEvent::TextDelta{std::move(t)}};
}
inline llm::LlmStreamEvent reasoning(std::string t) {
  return {llm::LlmStreamEvent::ReasoningDelta{std::move(t)}};
}
inline llm::LlmStreamEvent call(std::string id, std::string name, std::string args) {
  return {llm::LlmStreamEvent::ToolCallReady{std::move(id), std::move(name), std::move(args)}};
}
inline llm::LlmStreamEvent usage(uint64_t hit, uint64_t miss) {
  return {llm::LlmStreamEvent::Usage{7, 9, hit, miss}};
}
inline llm::LlmStreamEvent done() {
  return {llm::LlmStreamEvent::Done{}};
}
inline llm::LlmStreamEvent error(std::string m) {
  return {llm::LlmStreamEvent::Error{std::move(m)}};
}

}  // namespace kavrin::agent::test
