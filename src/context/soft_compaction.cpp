/*
 * Runs at most one background condensation per slot and hands its result to the hard-mark step.
 * spawn_soft_compaction claims the slot under the mutex and starts a detached soft_compaction_task
 * on a copy of the messages. The task stores a candidate only while its generation is still
 * current. take_soft_compaction_candidate always empties the slot, and returns the candidate only
 * when the epoch, cut and prefix digest still fit the live list.
 */
#include "context/soft_compaction.h"

#include <system_error>
#include <thread>

#include "base/log.h"
#include "llm/model_facts.h"

namespace kavrin::context {

namespace {
constexpr const char* kSoftTarget = "kavrin::agent::context";

struct Fnv {
  // The state starts at the 64-bit FNV offset basis, and byte() does xor then multiply by the FNV
  // prime, which is the FNV-1a order.
  uint64_t h = 1469598103934665603ull;
  void bytes(std::string_view s) {
    // Length first, so that concatenations of different pieces never collide trivially.
    uint64_t n = s.size();
    // The length goes in first as 8 bytes, lowest byte first, so "ab"+"c" and "a"+"bc" hash
    // differently.
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(n >> (8 * i)));
    for (unsigned char c : s) byte(c);
  }
  void byte(unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  }
};
}  // namespace

struct SoftCompactionSlot::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle_cv;
  // Atomic so that in_flight() can read it without the mutex; every write in this file is made
  // while holding mu.
  std::atomic<bool> in_flight{false};
  uint64_t generation = 0;  // of the live spawn; bumped by every spawn and cancel
  size_t running = 0;       // tasks not yet finished, cancelled ones included
  std::optional<SoftCompactionCandidate> candidate;
};

SoftCompactionSlot::SoftCompactionSlot() : state(std::make_shared<State>()) {}

bool SoftCompactionSlot::in_flight() const {
  return state->in_flight.load();
}

bool SoftCompactionSlot::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state->mu);
  return state->idle_cv.wait_for(lock, limit, [&] { return state->running == 0; });
}

SoftCompactionSlot new_soft_compaction_slot() {
  return SoftCompactionSlot();
}

uint64_t message_prefix_digest(const std::vector<llm::Message>& messages, size_t cut) {
  Fnv f;
  // Index 0 is never hashed, and the loop also stops at the end of the list, so a cut past the
  // size hashes only what exists.
  for (size_t i = 1; i < cut && i < messages.size(); ++i) {
    const auto& m = messages[i];
    f.byte(static_cast<unsigned char>(m.role));
    if (const std::string* t = m.content.text_ptr()) {
      // The tags 's'/'p', 't'/'i', 'c'/'n' and 'r'/'n' keep a plain text apart from a one-part
      // list, and an absent field apart from an empty one.
      f.byte('s');
      f.bytes(*t);
    } else {
      const auto& parts = *m.content.parts_ptr();
      f.byte('p');
      f.bytes(std::to_string(parts.size()));
      for (const auto& p : parts) {
        if (const std::string* t = p.text_ptr()) {
          f.byte('t');
          f.bytes(*t);
        } else {
          f.byte('i');
          f.bytes(std::get<llm::ContentPart::Image>(p.value).image_url.url);
        }
      }
    }
    if (m.tool_calls) {
      f.byte('c');
      f.bytes(std::to_string(m.tool_calls->size()));
      for (const auto& c : *m.tool_calls) {
        f.bytes(c.id);
        f.bytes(c.type);
        f.bytes(c.function.name);
        f.bytes(c.function.arguments);
      }
    } else {
      f.byte('n');
    }
    if (m.tool_call_id) {
      f.byte('r');
      f.bytes(*m.tool_call_id);
    } else {
      f.byte('n');
    }
  }
  return f.h;
}

void spawn_soft_compaction(const SoftCompactionSlot& slot, std::vector<llm::Message> messages,
                           uint32_t epoch, const CompactionParams& params, LlmSettings settings,
                           CondenseOptions options) {
  auto state = slot.state;
  uint64_t generation;
  {
    std::lock_guard lock(state->mu);
    // The exchange happens under the lock: a spawn made while one is in flight returns here, and
    // its copy is destroyed.
    if (state->in_flight.exchange(true)) return;
    generation = ++state->generation;
    // running is raised before the thread exists, so wait_idle cannot report idle in the gap
    // before the thread starts.
    ++state->running;
  }
  try {
    std::thread(soft_compaction_task, state, generation, std::move(messages), epoch, params,
                std::move(settings), std::move(options))
        .detach();
  } catch (const std::system_error&) {
    // No thread to be had: this spawn is simply skipped.
    std::lock_guard lock(state->mu);
    if (state->generation == generation) state->in_flight = false;
    --state->running;
    state->idle_cv.notify_all();
  }
}

void soft_compaction_task(std::shared_ptr<SoftCompactionSlot::State> state, uint64_t generation,
                          std::vector<llm::Message> messages, uint32_t epoch,
                          CompactionParams params, LlmSettings settings, CondenseOptions options) {
  // live() is checked before the draft and again before the model call; a cancel does not
  // interrupt the model call itself.
  auto live = [&] {
    std::lock_guard lock(state->mu);
    return state->generation == generation;
  };
  auto finish = [&] {
    std::lock_guard lock(state->mu);
    if (state->generation == generation) state->in_flight = false;
    --state->running;
    state->idle_cv.notify_all();
  };
  try {
    std::optional<CondensationDraft> draft;
    if (live()) draft = build_condensation_draft(messages, params);
    if (draft && live()) {
      std::string summary;
      auto answer = condense_with_llm(draft->text, settings, options);
      if (answer.ok()) {
        summary = std::move(answer).value();
      } else {
        KLOG_WARN(kSoftTarget, "soft compact LLM failed; using draft",
                  {"e", answer.error().full_text()});
        summary = draft->text;
      }
      uint64_t digest = message_prefix_digest(messages, draft->cut);
      std::lock_guard lock(state->mu);
      // The final check is made under the lock, so a cancel or a newer spawn that comes after the
      // model call still discards this result.
      if (state->generation == generation) {
        state->candidate = SoftCompactionCandidate{std::move(summary), epoch, draft->cut, digest};
        KLOG_INFO(kSoftTarget, "soft compact candidate ready", {"parent_epoch", epoch});
      }
    }
  } catch (...) {
    // Out of memory or the like: the candidate is simply not made.
  }
  messages.clear();
  // Reached on every path, exceptions included, so running always drops and wait_idle can return.
  finish();
}

std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(
    const SoftCompactionSlot& slot, uint32_t epoch, const std::vector<llm::Message>& messages) {
  std::optional<SoftCompactionCandidate> c;
  {
    std::lock_guard lock(slot.state->mu);
    // Moving out of an optional leaves it engaged, hence the reset. The candidate is consumed even
    // when it then fails the checks below.
    c = std::move(slot.state->candidate);
    slot.state->candidate.reset();
  }
  if (!c || c->epoch != epoch) return std::nullopt;
  // The summary covers messages 1 .. cut-1 of the copy: the list must still hold them
  // unchanged, and the kept part must not start with a tool result.
  if (c->cut < 2 || c->cut > messages.size()) return std::nullopt;
  if (c->cut < messages.size() && messages[c->cut].role == llm::Role::Tool) return std::nullopt;
  // Example: cut 5 compares the digest of messages 1..4. Fewer than 5 messages, or any change
  // among messages 1..4, rejects the candidate.
  if (message_prefix_digest(messages, c->cut) != c->prefix_digest) return std::nullopt;
  return c;
}

void cancel_soft_compaction(const SoftCompactionSlot& slot) {
  std::lock_guard lock(slot.state->mu);
  // Bumping the generation makes the running task's live() false and stops its finish() from
  // clearing the in_flight flag of a later spawn.
  ++slot.state->generation;
  // in_flight drops at once, so a new spawn may start while the cancelled task still counts in
  // running.
  slot.state->in_flight = false;
  slot.state->candidate.reset();
}

HardCompactionOutcome compact_at_hard_mark(
    ConversationContext& context, const SoftCompactionSlot& slot,
    const std::optional<LlmSettings>& settings, const CompactionParams& params,
    const std::function<std::optional<std::string>(size_t, uint64_t)>& pre_compact_hook,
    const CondenseOptions& options) {
  if (pre_compact_hook) {
    auto blocked =
        pre_compact_hook(context.messages.size(), llm::estimate_messages_tokens(context.messages));
    // A veto returns before the slot is touched, so any stored candidate and any running task stay
    // as they are.
    if (blocked) return HardCompactionOutcome::Blocked;
  }
  auto candidate = take_soft_compaction_candidate(slot, context.epoch, context.messages);
  // The slot is cancelled whether or not a candidate fit, so a task still running cannot store a
  // summary for a list that is about to change.
  cancel_soft_compaction(slot);
  if (candidate) {
    apply_compaction(context, candidate->cut, candidate->summary);
    return HardCompactionOutcome::AppliedCandidate;
  }
  // Without a fitting candidate, compaction runs synchronously; a positive return from
  // compact_context_now counts as Compacted.
  return compact_context_now(context, settings, params, options) > 0
             ? HardCompactionOutcome::Compacted
             : HardCompactionOutcome::Nothing;
}

}  // namespace kavrin::context
