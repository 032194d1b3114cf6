// The runner over ChildProcess, the same on every system: a time limit, cancellation, and a
// drain limit for output after the end.
#include "platform/process.h"

#include <algorithm>

#include "platform/process_probe.h"

namespace kavrin::platform {

void lower_interrupt(std::atomic<bool>& flag) {
  flag.store(false);
  // A termination raises its flag before the interrupt: one seen here was not lowered for good.
  if (termination_requested()) flag.store(true);
}

base::Result<RunOutcome> run_process(const ProcessSpec& spec_in, RunOptions options) {
  // A run whose caller is stopped already starts nothing.
  if (options.cancelled && options.cancelled()) {
    RunOutcome outcome;
    outcome.end = RunOutcome::End::Cancelled;
    return outcome;
  }
  ProcessSpec spec = spec_in;
  spec.stdin_pipe = options.stdin_data.has_value();
  auto child_r = ChildProcess::spawn(spec, options.on_stdout, options.on_stderr);
  if (!child_r.ok()) return std::move(child_r).error();
  auto child = std::move(*child_r);
  if (options.stdin_data) {
    child->write_stdin(*options.stdin_data);
    child->close_stdin();
  }
  RunOutcome outcome;
  auto start = std::chrono::steady_clock::now();
  // Without a cancel check there is nothing to poll for: the wait only wakes for the limit.
  auto step_limit =
      options.cancelled ? std::chrono::milliseconds(20) : std::chrono::milliseconds(1000);
  // The child's activity, read a few times a second; an unreadable one counts as activity.
  constexpr std::chrono::milliseconds kActivityStep(250);
  if (options.stall_limit) step_limit = std::min(step_limit, kActivityStep);
  std::optional<uint64_t> activity;
  auto active_at = start;
  auto probed_at = start;
  while (true) {
    auto step = step_limit;
    if (options.timeout) {
      auto left = *options.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::milliseconds(0)) {
        outcome.end = RunOutcome::End::TimedOut;
        break;
      }
      step = std::min(left, step);
    }
    if (auto st = child->wait_for(step)) {
      outcome.status = *st;
      break;
    }
    if (options.cancelled && options.cancelled()) {
      outcome.end = RunOutcome::End::Cancelled;
      break;
    }
    if (options.stall_limit) {
      auto now = std::chrono::steady_clock::now();
      if (now - probed_at < kActivityStep) continue;
      probed_at = now;
      auto seen = process_activity(child->pid());
      if (!seen || seen != activity) {
        activity = seen;
        active_at = now;
      } else if (now - active_at >= *options.stall_limit) {
        outcome.end = RunOutcome::End::Stalled;
        break;
      }
    }
  }
  if (outcome.end != RunOutcome::End::Exited) {
    child->kill_group();
    outcome.status = child->wait();
    // The child may have ended on its own just before the kill: that run was finished.
    if (!ended_by_group_kill(outcome.status)) outcome.end = RunOutcome::End::Exited;
  }
  outcome.output_cut = !child->wait_output_closed(options.drain_limit);
  return outcome;
}

base::Result<CapturedRun> run_capture(const ProcessSpec& spec,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      std::optional<std::string> stdin_data) {
  CapturedRun run;
  RunOptions o;
  o.timeout = timeout;
  o.stdin_data = std::move(stdin_data);
  o.on_stdout = [&](std::string_view c) { run.out.append(c); };
  o.on_stderr = [&](std::string_view c) { run.err.append(c); };
  auto r = run_process(spec, std::move(o));
  if (!r.ok()) return std::move(r).error();
  run.outcome = *r;
  return run;
}

}  // namespace kavrin::platform
