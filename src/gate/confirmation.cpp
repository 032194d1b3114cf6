/*
 * Pairs each outstanding confirmation with a one-shot reply channel, kept in a mutex-guarded table
 * keyed by id. The asking side installs the sender, emits the event and blocks on the receiver.
 * The answering side finds the id, removes the entry and sends through it. Whichever side finishes
 * first removes the entry, so a late answer finds nothing and answer_confirmation returns false.
 */
#include "gate/confirmation.h"

#include "base/log.h"

namespace kavrin::gate {

PendingConfirmations make_pending_confirmations() {
  return std::make_shared<PendingConfirmationsState>();
}

std::string confirmation_id(std::string_view call_id) {
  return "confirm-" + std::string(call_id);
}

AnswerOutcome ask_through_table(const PendingConfirmations& pending,
                                const events::AgentEventSink& sink, const std::string& id,
                                events::AgentEvent event, std::chrono::milliseconds limit) {
  auto [tx, rx] = base::make_oneshot<bool>();
  // The sender's identity is kept so that cleanup after a failed wait removes only this question's
  // slot, not one that a later ask placed under the same id.
  const void* own = tx.id();
  base::OneShotSender<bool> replaced;
  {
    std::lock_guard lk(pending->mu);
    auto& slot = pending->slots[id];
    replaced = std::move(slot);
    slot = std::move(tx);
  }
  // The old sender is released after the block, so it is dropped outside the table's lock.
  replaced = {};  // an earlier question under this id now ends as no
  sink.send(std::move(event));

  // A far-off limit must not overflow the clock arithmetic of the wait.
  constexpr auto kFar = std::chrono::hours(24 * 365 * 100);
  // kFar is about a century; a limit such as milliseconds::max() is cut down to it before the
  // wait.
  if (limit > kFar) limit = std::chrono::duration_cast<std::chrono::milliseconds>(kFar);
  bool answer = false;
  base::RecvStatus st = rx.recv_for(answer, limit);
  if (st == base::RecvStatus::Ok) return answer ? AnswerOutcome::Yes : AnswerOutcome::No;

  std::lock_guard lk(pending->mu);
  auto it = pending->slots.find(id);
  // If another ask replaced the slot in the meantime, its entry is left alone.
  if (it != pending->slots.end() && it->second.id() == own) pending->slots.erase(it);
  return st == base::RecvStatus::Timeout ? AnswerOutcome::TimedOut : AnswerOutcome::Closed;
}

AnswerOutcome ask_about_call(const PendingConfirmations& pending,
                             const events::AgentEventSink& sink, std::string_view call_id,
                             std::string_view tool, std::string_view question,
                             std::chrono::milliseconds limit) {
  std::string id = confirmation_id(call_id);
  events::ConfirmRequestEvent ev{id, std::string(tool), std::string(question)};
  AnswerOutcome out = ask_through_table(pending, sink, id, std::move(ev), limit);
  if (out == AnswerOutcome::TimedOut)
    KLOG_WARN("kavrin::agent", "confirmation dialog timed out", {"confirm_id", id});
  return out;
}

bool request_confirmation(const PendingConfirmations& pending, const events::AgentEventSink& sink,
                          std::string_view call_id, std::string_view tool,
                          std::string_view question, std::chrono::milliseconds limit) {
  return ask_about_call(pending, sink, call_id, tool, question, limit) == AnswerOutcome::Yes;
}

bool confirmation_waiting(const PendingConfirmations& pending, std::string_view id) {
  std::lock_guard lk(pending->mu);
  return pending->slots.contains(std::string(id));
}

bool answer_confirmation(const PendingConfirmations& pending, std::string_view id, bool answer) {
  base::OneShotSender<bool> slot;
  {
    std::lock_guard lk(pending->mu);
    auto it = pending->slots.find(std::string(id));
    if (it == pending->slots.end()) return false;
    // The sender is taken and the entry erased under the lock, while the send itself happens after
    // the lock is released.
    slot = std::move(it->second);
    pending->slots.erase(it);
  }
  slot.send(answer);  // a waiter that is gone just loses it
  return true;
}

}  // namespace kavrin::gate
