// The two machine-readable roads of the one-shot run: one json document at the end, or
// stream-json lines while the run goes, with confirmations answered on standard input.
#include <atomic>
#include <thread>
#include <utility>

#include "agent/hooked_tool_gate.h"
#include "agent/stream_json_task.h"
#include "agent/subagent_parent.h"
#include "app/control_response.h"
#include "app/oneshot_output.h"
#include "app/oneshot_run.h"
#include "base/utf8.h"
#include "events/event_sink.h"
#include "platform/env_knobs.h"
#include "platform/std_output.h"
#include "platform/stdin_reader.h"
#include "tools/subagent_context.h"

namespace kavrin::app {

namespace {

// How long a stream-json run waits for the answer line of one confirmation request.
constexpr std::chrono::milliseconds kAnswerLineLimit{500};

agent::AgentRunOptions loop_options(const PreparedRun& run) {
  agent::AgentRunOptions o;
  o.settings = run.settings();
  o.max_iterations = run.max_iterations;
  o.hooks_dir = run.work_dir;
  return o;
}

gate::GateLimits gate_limits() {
  gate::GateLimits limits;
  limits.confirmation = run_confirmation_limit();
  return limits;
}

int print_result(const PreparedRun& run, const events::AgentRunResult& result, bool pretty,
                 bool with_type) {
  base::Json summary = run_summary_json(result, run_cost(run.model, result));
  if (with_type) summary["type"] = "result";
  write_stdout_line(pretty ? pretty_json(summary) : compact_json(summary));
  return result.tool_errors > 0 ? 1 : 0;
}

// The answer to one confirmation request: false unless a readable line arrives in time and
// says yes to this id. The line is consumed whatever it holds.
bool read_answer(platform::StdinLineReader& input, const std::string& id) {
  platform::LineRead read = input.read_line(kAnswerLineLimit);
  if (read.status != platform::LineStatus::Line) return false;
  if (!base::is_valid_utf8(read.line)) return false;
  return parse_control_response(read.line, id);
}

}  // namespace

std::chrono::milliseconds run_confirmation_limit() {
  return platform::env_millis(platform::kConfirmationTimeoutMs).value_or(gate::kConfirmationLimit);
}

base::Result<int> run_json_output(PreparedRun& run, const RunSeams& seams) {
  auto [sink, receiver] = events::make_agent_event_channel();
  // Nobody looks at the events of a json run; they are read and dropped as they come so a
  // long run keeps no backlog.
  std::jthread drain([rx = std::move(receiver)](std::stop_token stop) mutable {
    events::AgentEvent event;
    while (rx.recv_for(event, std::chrono::milliseconds(50)) != base::RecvStatus::Closed) {
      if (stop.stop_requested()) {
        while (rx.try_recv()) {
        }
        break;
      }
    }
  });

  agent::AgentHandles handles;
  handles.allow_rules = gate::make_shared_allow_rules(run.allow_rules);
  handles.interrupt = run.stop;
  // The document never shows command output: it is not relayed at all.
  handles.sink = sink.without_tool_output();
  agent::lend_parent_to_subagents(run.subagents,
                                  agent::event_subagent_parent(handles, gate_limits()));
  agent::EventToolCallGate gate(gate_limits());
  agent::AgentLoopDeps deps;
  deps.gate = &gate;
  deps.stream = seams.stream;
  base::Result<events::AgentRunResult> result =
      agent::run_agent_loop(*run.conversation, *run.registry, handles, loop_options(run), deps);
  agent::lend_parent_to_subagents(run.subagents, nullptr);
  handles.sink = events::AgentEventSink();
  sink = events::AgentEventSink();
  drain.request_stop();
  drain.join();

  if (!result.ok()) {
    write_stdout_line(pretty_json(run_error_json(result.error().message())));
    return 1;
  }
  return print_result(run, result.value(), true, false);
}

base::Result<int> run_stream_json_output(PreparedRun& run, const RunSeams& seams) {
  auto [sender, receiver] = base::make_channel<events::AgentEvent>();
  // Sub-agents of the Task tool send into the same stream.
  tools::set_subagent_event_sender(run.subagents, sender);
  events::AgentEventSink sink(std::move(sender));

  std::vector<std::string> names;
  for (const auto& def : tools::tool_definitions(*run.registry)) names.push_back(def.name);
  // Without a reader for its first line the run does not start.
  if (!write_stdout_line(
          compact_json(stream_init_json(run.model, run_session_id(), names, run.work_dir))))
    return 1;

  std::shared_ptr<std::atomic<bool>> interrupt = run.stop;
  agent::EventToolCallGate gate(gate_limits());
  agent::StreamJsonTaskInput input;
  input.conversation = std::move(run.conversation);
  agent::LoopTaskInput& loop = input.loop;
  loop.settings = run.settings();
  loop.work_dir = run.work_dir;
  loop.registry = run.registry;
  loop.handles.allow_rules = gate::make_shared_allow_rules(run.allow_rules);
  loop.handles.sink = std::move(sink);
  loop.handles.interrupt = interrupt;
  loop.max_iterations = run.max_iterations;
  loop.deps.gate = &gate;
  loop.deps.stream = seams.stream;
  // A sub-agent's questions reach this stream and this confirmation table.
  agent::lend_parent_to_subagents(run.subagents,
                                  agent::event_subagent_parent(loop.handles, gate_limits()));
  gate::PendingConfirmations pending = loop.handles.pending;

  std::atomic<bool> finished{false};
  agent::StreamJsonTaskOutput output;
  tools::SubagentContextHandle subagents = run.subagents;
  std::jthread task([&, input = std::move(input)]() mutable {
    output = agent::stream_json_agent_task(std::move(input));
    finished.store(true);
    // The sub-agent context holds the last other sending ends: letting them go closes the
    // channel, so the reader wakes at once instead of at its next look.
    agent::lend_parent_to_subagents(subagents, nullptr);
    tools::set_subagent_event_sender(subagents, base::Sender<events::AgentEvent>());
  });

  platform::StdinLineReader input_lines;
  std::string line;
  line.reserve(128);
  while (true) {
    bool done = finished.load();
    std::optional<events::AgentEvent> event = receiver.try_recv();
    if (!event) {
      if (done) break;
      events::AgentEvent next;
      base::RecvStatus status = receiver.recv_for(next, std::chrono::milliseconds(20));
      if (status == base::RecvStatus::Closed) break;
      if (status == base::RecvStatus::Timeout) continue;
      event = std::move(next);
    }
    // Once nobody reads the lines the task stops at once, as Ctrl+C would; what it still sends
    // is drained unwritten and its questions are refused.
    bool written = false;
    if (!platform::stdout_failed()) {
      line = events::serialize_agent_event(*event);
      written = write_stdout_line(line);
    }
    if (!written) interrupt->store(true);
    if (const auto* confirm = event->get_if<events::ConfirmRequestEvent>()) {
      bool allow = written && read_answer(input_lines, confirm->id);
      (void)gate::answer_confirmation(pending, confirm->id, allow);
    }
  }
  task.join();

  if (!output.result.ok()) {
    const base::Error& error = output.result.error();
    // A driver reading standard output always sees how the run ended.
    write_stdout_line(compact_json(run_error_json(error.message())));
    if (error.is(base::ErrorKind::TurnFailed)) return error;
    return 1;
  }
  return print_result(run, output.result.value(), false, true);
}

}  // namespace kavrin::app
