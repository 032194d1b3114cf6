// What the status line adds to the end of every turn: one short command through bash, and a
// command that leaves a child holding its output open (bounded by the deadline, 200 ms here).
#include <benchmark/benchmark.h>

#include "repl/chat_commands.h"

namespace {

void BM_StatusLineEcho(benchmark::State& state) {
  kavrin::repl::StatusLineLimits limits;
  for (auto _ : state) benchmark::DoNotOptimize(kavrin::repl::run_statusline("echo hi", limits));
}
BENCHMARK(BM_StatusLineEcho)->Unit(benchmark::kMillisecond);

void BM_StatusLineHeldPipe(benchmark::State& state) {
  kavrin::repl::StatusLineLimits limits;
  limits.deadline = std::chrono::milliseconds(200);
  for (auto _ : state)
    benchmark::DoNotOptimize(kavrin::repl::run_statusline("sleep 5 & echo hi", limits));
}
BENCHMARK(BM_StatusLineHeldPipe)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
