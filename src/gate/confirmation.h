// Confirmation requests: the table of outstanding questions that the front end answers by id,
// and the gate's wait for an answer.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/channel.h"
#include "events/agent_event.h"
#include "events/event_sink.h"

namespace kavrin::gate {

// Confirmation id -> reply slot of one outstanding question.
struct PendingConfirmationsState {
  std::mutex mu;
  std::unordered_map<std::string, base::OneShotSender<bool>> slots;
};
using PendingConfirmations = std::shared_ptr<PendingConfirmationsState>;
PendingConfirmations make_pending_confirmations();

inline constexpr std::chrono::milliseconds kConfirmationLimit{60'000};

// "confirm-" followed by the tool call's id.
std::string confirmation_id(std::string_view call_id);

enum class AnswerOutcome { Yes, No, Closed, TimedOut };

// Places a reply slot under `id` (replacing and so closing an earlier one), then sends
// `event`, then waits up to `limit`. The slot is in place before the event leaves, so an
// instant answer is never lost. When the wait ends without an answer the entry is removed,
// but only while it still holds this question's slot.
AnswerOutcome ask_through_table(const PendingConfirmations& pending,
                                const events::AgentEventSink& sink, const std::string& id,
                                events::AgentEvent event, std::chrono::milliseconds limit);

// The gate's question about one tool call: confirm_request {id, tool, message}, then the wait
// ("confirmation dialog timed out" is logged when the limit ends it).
AnswerOutcome ask_about_call(const PendingConfirmations& pending,
                             const events::AgentEventSink& sink, std::string_view call_id,
                             std::string_view tool, std::string_view question,
                             std::chrono::milliseconds limit = kConfirmationLimit);
// The same as a yes or no: true only for a yes; a closed slot or the time limit is no.
bool request_confirmation(const PendingConfirmations& pending, const events::AgentEventSink& sink,
                          std::string_view call_id, std::string_view tool,
                          std::string_view question,
                          std::chrono::milliseconds limit = kConfirmationLimit);

// Whether a question is still waiting under `id` (the front end withdraws one that is not).
bool confirmation_waiting(const PendingConfirmations& pending, std::string_view id);

// The front end's half: removes the entry under `id` and sends the answer through it. False
// when no question was waiting (timed out, replaced or unknown); the answer is then dropped.
// Call it only once the answer is known: the table's lock is never held while asking.
bool answer_confirmation(const PendingConfirmations& pending, std::string_view id, bool answer);

}  // namespace kavrin::gate
