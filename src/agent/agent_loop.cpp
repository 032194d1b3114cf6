#include "agent/agent_loop.h"

#include <exception>
#include <map>
#include <utility>

#include "agent/conversation_services.h"
#include "agent/duplicate_call_guard.h"
#include "agent/hooked_tool_gate.h"
#include "agent/text_tool_calls.h"
#include "base/log.h"
#include "base/terminal_text.h"
#include "config/model_params.h"
#include "context/compaction.h"
#include "context/window_fit.h"
#include "gate/result_finishing.h"
#include "llm/model_facts.h"
#include "llm/tool_json.h"
#include "platform/process.h"

namespace kavrin::agent {

namespace {

// A failed call: "success" is not true and the call was not refused ("cancelled": true).
bool result_failed(const base::Json& result) {
  if (result.is_object()) {
    auto s = result.find("success");
    if (s != result.end() && s->is_boolean() && s->get<bool>()) return false;
    auto c = result.find("cancelled");
    if (c != result.end() && c->is_boolean()) return !c->get<bool>();
  }
  return true;
}

bool result_refused(const base::Json& result) {
  if (!result.is_object()) return false;
  auto c = result.find("cancelled");
  return c != result.end() && c->is_boolean() && c->get<bool>();
}

std::optional<std::map<std::string, double>> result_metrics(const base::Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto m = result.find("metrics");
  if (m == result.end() || !m->is_object() || m->empty()) return std::nullopt;
  std::map<std::string, double> out;
  for (const auto& [k, v] : m->items()) {
    if (!v.is_number()) return std::nullopt;
    out[k] = v.get<double>();
  }
  return out;
}

class Run {
 public:
  Run(ContextServices& conversation, const tools::ToolRegistry& registry,
      const AgentHandles& handles, const AgentRunOptions& options, const AgentLoopDeps& deps)
      : conv_(conversation),
        registry_(registry),
        handles_(handles),
        opts_(options),
        gate_(deps.gate ? deps.gate : &event_gate_),
        stream_(deps.stream ? deps.stream : default_stream_function()) {}

  base::Result<events::AgentRunResult> run();

 private:
  const events::AgentEventSink& sink() const { return handles_.sink; }
  std::vector<llm::Message>& messages() { return conv_.messages(); }
  // The estimate of the conversation as it stands. The loop keeps it while it only appends
  // (the estimate is a sum over messages) and forgets it whenever anything else may have
  // changed the list, so the whole conversation is estimated again only then.
  uint64_t estimate() {
    if (!known_tokens_) known_tokens_ = llm::estimate_messages_tokens(conv_.messages());
    return *known_tokens_;
  }
  void list_changed() { known_tokens_.reset(); }
  void append(llm::Message message) {
    if (known_tokens_) {
      std::vector<llm::Message> one;
      one.push_back(std::move(message));
      *known_tokens_ += llm::estimate_messages_tokens(one);
      message = std::move(one.front());
    }
    conv_.messages().push_back(std::move(message));
  }
  void flush() {
    flush_turn(handles_, conv_);
    if (handles_.turn_flusher) list_changed();  // the flusher is handed the record itself
  }

  base::Result<CollectedReply> request(std::optional<std::vector<base::Json>> tools,
                                       uint64_t max_tokens, bool spawn_soft, uint64_t tokens);
  uint64_t hard_mark_step(uint64_t tokens);
  base::Result<void> fit_window(uint64_t answer);
  base::Result<void> run_batch(const std::vector<StreamedToolCall>& calls);
  events::AgentRunResult finish(std::string response, uint64_t iterations);
  base::Result<events::AgentRunResult> iteration_cap();
  base::Error cancelled();
  void record_stop(bool answer_cut);

  ContextServices& conv_;
  const tools::ToolRegistry& registry_;
  const AgentHandles& handles_;
  const AgentRunOptions& opts_;
  EventToolCallGate event_gate_;
  ToolCallGate* gate_;
  StreamFunction stream_;

  events::UsageTotals totals_;
  uint64_t tool_errors_ = 0;
  std::vector<tools::ToolDefinition> definitions_;
  std::vector<base::Json> model_tools_;
  DuplicateCallGuard guard_;
  uint64_t limit_ = 0;
  uint64_t soft_mark_ = 0;
  uint64_t hard_mark_ = 0;
  std::optional<uint64_t> known_tokens_;
  // Set by fit_window before a request: what the request sends when the conversation does not
  // fit as it is, and the estimate of what it sends.
  std::optional<std::vector<llm::Message>> fitted_;
  uint64_t request_tokens_ = 0;
};

base::Error Run::cancelled() {
  conv_.cancel_soft_compaction();
  record_stop(false);
  sink().send(events::ErrorEvent{kCancelledText});
  return base::Error(kCancelledText);
}

// A question the stop left unanswered gets the stop as its answer, as a stopped call gets it as
// its result: no later request (in this chat or a resumed one) sends two user messages in a row.
// An answer the stop cut short is recorded the same way, whether it answered the user or the
// results of the turn's calls (`answer_cut`: a request was under way).
void Run::record_stop(bool answer_cut) {
  if (messages().empty()) return;
  llm::Role last = messages().back().role;
  if (last == llm::Role::User || (answer_cut && last == llm::Role::Tool))
    append(llm::Message::assistant(gate::stopped_answer_text(platform::stop_cause())));
}

base::Result<CollectedReply> Run::request(std::optional<std::vector<base::Json>> tools,
                                          uint64_t max_tokens, bool spawn_soft, uint64_t tokens) {
  // Once a stop came no request starts: the flag is looked at here, after everything that
  // prepared the request, and once more by the request's own thread before it sends.
  if (handles_.interrupt->load()) return cancelled();
  llm::LlmRequest req;
  req.base_url = opts_.settings.api_base;
  req.model = opts_.settings.model;
  req.api_key = opts_.settings.api_key;
  // The copy fitted to the window, when the conversation itself does not fit.
  if (fitted_) {
    req.messages = std::move(*fitted_);
    fitted_.reset();
  } else {
    req.messages = messages();
  }
  req.tools = std::move(tools);
  req.max_tokens = max_tokens;
  llm::LlmEventReceiver rx;
  ModelRequestTask task(std::move(req), stream_, rx, handles_.interrupt);

  // Condense in the background while the model answers, between the soft and hard marks; the
  // condensation is a request too, and none starts after a stop.
  if (spawn_soft && tokens > soft_mark_ && tokens <= hard_mark_ &&
      !conv_.soft_compaction_in_flight() && !handles_.interrupt->load()) {
    conv_.spawn_soft_compaction(messages(), conv_.compaction_epoch(), kCompactionKeep, soft_mark_,
                                opts_.settings);
  }

  CollectedReply reply =
      consume_llm_stream(rx, sink(), totals_, handles_.interrupt.get(), &task.cancel_token());
  // The reply is complete or failed: nothing more is read, so a request still sending stops.
  rx.close();
  if (reply.error) task.cancel_token().cancel();
  base::Result<void> joined = task.join();
  if (!joined.ok()) return std::move(joined).error();
  return reply;
}

// How many messages were condensed (0: none).
uint64_t Run::hard_mark_step(uint64_t tokens) {
  if (opts_.hooks_dir) {
    // A veto keeps the conversation as it is, and so does a stop that cut the hooks short.
    if (!gate_->run_pre_compact_hook(opts_.hooks_dir, messages().size(), tokens, handles_).passed())
      return 0;
  }
  uint64_t condensed = 0;
  // Finding nothing to compact only repairs the list, which leaves an intact one as it is.
  bool intact = context::tool_call_blocks_intact(messages());
  if (auto candidate = conv_.take_soft_compaction_candidate(conv_.compaction_epoch())) {
    // Applied at the cut that was summarised: the list has only grown since.
    size_t n = messages().size();
    size_t cut = candidate->cut;
    if (cut > 1 && cut <= n) {
      conv_.apply_compaction(cut, candidate->summary);
      condensed = cut - 1;
    }
  }
  conv_.cancel_soft_compaction();
  if (condensed == 0) {
    // Old tool results go first; the condensation then runs only if the rest still passes
    // the mark.
    if (conv_.clear_old_tool_results(kToolResultsKept)) list_changed();
    if (handles_.compacting) handles_.compacting->store(true);
    condensed = conv_.compact_context_now(hard_mark_, kCompactionKeep, opts_.settings);
    if (handles_.compacting) handles_.compacting->store(false);
  }
  if (condensed > 0 || !intact) list_changed();
  flush();
  return condensed;
}

// No request goes out that the window cannot hold together with the `answer` it asks for. The
// fit changes only the copy the request sends, never the conversation that is saved, so a result
// the model has not yet read is never lost: past the budget the newest results are cut to the
// room left, each behind a note, yet keep a share of it that older texts give way for, and are
// cut further only when that is not enough. Before a request that still does not fit (the system
// prompt and the user's message alone are too large), the run ends instead.
base::Result<void> Run::fit_window(uint64_t answer) {
  const uint64_t budget =
      llm::request_budget(limit_, llm::answer_tokens(config::model_params_override(), answer));
  fitted_.reset();
  request_tokens_ = estimate();
  if (request_tokens_ <= budget) return base::ok();
  std::vector<llm::Message> fitted = messages();
  auto fits = [&] { return llm::estimate_messages_tokens(fitted) <= budget; };
  context::cut_newest_tool_results(fitted, budget, budget / kResultShareOfBudget);
  if (!fits()) context::cut_older_messages(fitted, budget);
  if (!fits()) context::cut_newest_tool_results(fitted, budget, 0);
  request_tokens_ = llm::estimate_messages_tokens(fitted);
  if (request_tokens_ > budget) {
    std::string message = "上下文超出模型窗口：估计 " + std::to_string(request_tokens_) +
                          " tokens，窗口 " + std::to_string(limit_) + " tokens";
    sink().send(events::ErrorEvent{message});
    return base::Error(std::move(message));
  }
  fitted_ = std::move(fitted);
  return base::ok();
}

events::AgentRunResult Run::finish(std::string response, uint64_t iterations) {
  events::AgentRunResult r;
  r.response = std::move(response);
  r.iterations = iterations;
  r.input_tokens = totals_.input_tokens;
  r.output_tokens = totals_.output_tokens;
  r.total_tokens = totals_.input_tokens + totals_.output_tokens;
  r.context_tokens = estimate();
  r.context_limit = limit_;
  r.cache_hit_tokens = totals_.cache_hit_tokens;
  r.cache_miss_tokens = totals_.cache_miss_tokens;
  r.tool_errors = tool_errors_;
  return r;
}

base::Result<void> Run::run_batch(const std::vector<StreamedToolCall>& calls) {
  bool repeat_warning = false;
  for (const auto& call : calls) {
    // Once the turn is stopped no further call starts.
    if (handles_.interrupt->load()) return cancelled();
    // The name is the model's choice: nothing of it may drive a terminal.
    std::string shown_name = base::strip_terminal_controls(call.name);
    sink().send(events::ToolStartEvent{shown_name, call.id});

    base::Json result;
    if (check_duplicate_call(guard_, call.name, call.arguments)) {
      KLOG_WARN("kavrin::agent", "blocked duplicate tool call", {"tool", shown_name});
      repeat_warning = guard_.consecutive_blocked >= 2;
      result = duplicate_call_hint(call.name);
    } else {
      base::Result<base::Json> raw =
          gate_->execute_tool_with_confirmation(registry_, call, handles_, opts_.hooks_dir);
      if (!raw.ok()) return std::move(raw).error();
      // The gate says whether the stop kept the call from starting or cut it short; a call that
      // ran to its end keeps its result, and the turn stops before the next call.
      result = gate::finish_tool_result(call.name, std::move(raw).value());
    }

    bool failed = result_failed(result);
    if (failed) {
      ++tool_errors_;
      std::string error_text = "tool failed";
      if (result.is_object()) {
        auto e = result.find("error");
        if (e != result.end() && e->is_string()) error_text = e->get<std::string>();
      }
      gate_->run_tool_failure_hooks(opts_.hooks_dir, call.name, call.arguments, result, error_text,
                                    handles_);
    }

    std::string result_text = base::dump_json(result);
    events::ToolDoneEvent done;
    done.name = shown_name;
    done.call_id = call.id;
    done.success = !failed;
    done.refused = result_refused(result);
    done.summary = gate::tool_output_to_result(result_text);
    done.metrics = result_metrics(result);
    sink().send(std::move(done));
    append(llm::Message::tool(call.id, std::move(result_text)));
  }
  if (repeat_warning) append(llm::Message::user(kRepeatWarningText));
  return base::ok();
}

base::Result<events::AgentRunResult> Run::iteration_cap() {
  append(llm::Message::user(kIterationCapText));
  KV_TRY_VOID(fit_window(kSummaryAnswerTokens));
  uint64_t tokens = request_tokens_;
  totals_.input_tokens += tokens;
  emit_usage_event(sink(), opts_.max_iterations, totals_, conv_, opts_.settings.model, 0, tokens);
  base::Result<CollectedReply> reply = request(std::nullopt, kSummaryAnswerTokens, false, tokens);
  if (!reply.ok()) return std::move(reply).error();

  ReplyOutcome outcome = extract_text_tool_calls(std::move(reply).value(), definitions_);
  std::string response;
  if (auto* f = std::get_if<ReplyFailed>(&outcome)) return base::Error(f->message);
  if (auto* t = std::get_if<ReplyText>(&outcome)) response = std::move(t->text);
  if (auto* c = std::get_if<ReplyToolCalls>(&outcome)) response = std::move(c->text);  // never run
  if (std::holds_alternative<ReplyEmpty>(outcome)) {
    response = kIterationCapFallback;
  } else {
    totals_.output_tokens += llm::estimate_text_tokens(response);
    // The user saw this answer: it belongs to the saved conversation and the next request.
    if (!response.empty()) append(llm::Message::assistant(response));
  }
  events::AgentRunResult result = finish(std::move(response), opts_.max_iterations);
  emit_done_event(sink(), result, true, opts_.settings.model);
  return result;
}

base::Result<events::AgentRunResult> Run::run() {
  definitions_ = tools::tool_definitions(registry_);
  model_tools_ = llm::tools_to_api_json(definitions_);
  limit_ = llm::context_window_for_model(opts_.settings.model);
  soft_mark_ = limit_ * 70 / 100;
  hard_mark_ = limit_ * 85 / 100;
  conv_.new_soft_compaction_slot();

  conv_.promote_archived_context(limit_);
  list_changed();
  if (estimate() > soft_mark_ && conv_.clear_old_tool_results(kToolResultsKept)) {
    list_changed();
    flush();
  }

  for (uint64_t iteration = 0; iteration < opts_.max_iterations; ++iteration) {
    if (handles_.interrupt->load()) return cancelled();
    conv_.set_iteration_index(iteration);
    // Setting the index may have printed the last iteration's events, and found nobody reading.
    if (handles_.interrupt->load()) return cancelled();
    KLOG_INFO("kavrin::agent", "agent loop", {"iteration", iteration},
              {"msg_count", messages().size()});

    uint64_t condensed = 0;
    uint64_t tokens = estimate();
    if (tokens > hard_mark_) condensed = hard_mark_step(tokens);
    // Ctrl+C during a condensation stops it unapplied, and the turn with it.
    if (handles_.interrupt->load()) return cancelled();

    bool intact = context::tool_call_blocks_intact(messages());
    conv_.repair_tool_call_blocks();
    if (!intact) list_changed();
    KV_TRY_VOID(fit_window(kMaxAnswerTokens));
    tokens = request_tokens_;
    totals_.input_tokens += tokens;
    emit_usage_event(sink(), iteration + 1, totals_, conv_, opts_.settings.model, condensed,
                     tokens);

    base::Result<CollectedReply> reply = request(model_tools_, kMaxAnswerTokens, true, tokens);
    if (!reply.ok()) return std::move(reply).error();
    ReplyOutcome outcome = extract_text_tool_calls(std::move(reply).value(), definitions_);

    if (auto* f = std::get_if<ReplyFailed>(&outcome)) {
      if (f->message == kCancelledText) {
        conv_.cancel_soft_compaction();
        record_stop(true);
      }
      return base::Error(f->message);
    }
    if (std::holds_alternative<ReplyEmpty>(outcome)) {
      events::AgentRunResult result = finish("", iteration + 1);
      emit_done_event(sink(), result, false, opts_.settings.model);
      return result;
    }
    if (auto* t = std::get_if<ReplyText>(&outcome)) {
      totals_.output_tokens += llm::estimate_text_tokens(t->text);
      append(llm::Message::assistant(t->text));
      events::AgentRunResult result = finish(std::move(t->text), iteration + 1);
      emit_done_event(sink(), result, false, opts_.settings.model);
      return result;
    }
    auto& calls = std::get<ReplyToolCalls>(outcome);
    totals_.output_tokens += llm::estimate_text_tokens(calls.text);
    append(llm::Message::assistant_with_calls(calls.text, to_message_tool_calls(calls.calls)));
    KV_TRY_VOID(run_batch(calls.calls));
    flush();
    // Results past the hard mark are compacted at the next iteration, and what still does not
    // fit is cut in that request's copy only: the model has not read these results yet.
    emit_usage_event(sink(), iteration + 1, totals_, conv_, opts_.settings.model, 0, estimate());
  }
  return iteration_cap();
}

}  // namespace

base::Result<events::AgentRunResult> run_agent_loop(ContextServices& conversation,
                                                    const tools::ToolRegistry& registry,
                                                    const AgentHandles& handles,
                                                    const AgentRunOptions& options,
                                                    const AgentLoopDeps& deps) {
  // Nothing may leave the area as an exception (a thread that cannot start, memory running
  // out): it ends the run like any other failure, with its error event.
  try {
    Run run(conversation, registry, handles, options, deps);
    return run.run();
  } catch (const std::exception& e) {
    std::string message = std::string("agent loop failed: ") + e.what();
    handles.sink.send(events::ErrorEvent{message});
    return base::Error(std::move(message));
  }
}

base::Result<events::AgentRunResult> run_agent_with_events(
    ContextServices& conversation, const AgentRunOptions& options,
    const tools::ToolRegistry& registry, gate::PendingConfirmations pending,
    gate::SharedAllowRules allow_rules, const events::AgentEventSink& sink,
    std::shared_ptr<std::atomic<bool>> interrupt, std::shared_ptr<TurnFlusher> turn_flusher,
    const AgentLoopDeps& deps) {
  AgentHandles handles;
  handles.pending = std::move(pending);
  handles.allow_rules = std::move(allow_rules);
  handles.sink = sink;
  if (interrupt) handles.interrupt = std::move(interrupt);
  handles.turn_flusher = std::move(turn_flusher);
  return run_agent_loop(conversation, registry, handles, options, deps);
}

base::Result<events::AgentRunResult> run_agent_with_events(
    context::ConversationContext& conversation, const AgentRunOptions& options,
    const tools::ToolRegistry& registry, gate::PendingConfirmations pending,
    gate::SharedAllowRules allow_rules, const events::AgentEventSink& sink,
    std::shared_ptr<std::atomic<bool>> interrupt, std::shared_ptr<TurnFlusher> turn_flusher,
    const AgentLoopDeps& deps) {
  if (!interrupt) interrupt = std::make_shared<std::atomic<bool>>(false);
  ConversationServices services(conversation, interrupt);
  return run_agent_with_events(services, options, registry, std::move(pending),
                               std::move(allow_rules), sink, std::move(interrupt),
                               std::move(turn_flusher), deps);
}

void emit_usage_event(const events::AgentEventSink& sink, uint64_t iteration,
                      const events::UsageTotals& totals, const ContextServices& conversation,
                      std::string_view model, uint64_t condensed, uint64_t context_tokens) {
  uint64_t limit = llm::context_window_for_model(model);
  events::UsageEvent usage = events::make_usage_event(
      iteration, totals, context_tokens, limit, condensed > 0, conversation.layer_stats(limit));
  usage.condensed_messages = condensed;
  sink.send(std::move(usage));
}

void emit_done_event(const events::AgentEventSink& sink, const events::AgentRunResult& result,
                     bool hit_iteration_cap, std::string_view model) {
  double cost =
      llm::estimate_cost(llm::UsageCounts{result.input_tokens, result.output_tokens,
                                          result.cache_hit_tokens, result.cache_miss_tokens},
                         model);
  sink.send(events::make_done_event(result, hit_iteration_cap, cost));
}

base::Error report_turn_failure(std::string_view task_error) {
  return base::Error(base::ErrorKind::TurnFailed, "回合执行失败：" + std::string(task_error));
}

}  // namespace kavrin::agent
