// Per-call cost of the tool-call gate with no hooks files, and run_command against bash alone
// on a command with a million lines of output.
//
//   bench_gate --benchmark_filter=Gate        per-call overhead (no process is started:
//                                              check with strace -f -e trace=clone,clone3,execve)
//   bench_gate --benchmark_filter=Seq         wall time; the "peak_rss_mb" counter is the
//                                              process's peak resident set during that benchmark
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/time_util.h"
#include "events/event_sink.h"
#include "gate/permission_settings.h"
#include "gate/tool_gate.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tools/registry.h"
#include "tools/run_command.h"

using namespace kavrin;

namespace {

// A fresh directory, removed at the end.
struct ScratchDir {
  std::filesystem::path dir;
  ScratchDir() {
    static std::atomic<int> n{0};
    dir = std::filesystem::temp_directory_path() /
          ("kavrin-bench-gate-" + std::to_string(base::unix_millis()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(dir);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  const std::filesystem::path& path() const { return dir; }
};

// Resets the peak resident set so that the next reading covers one benchmark only.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct GateFixture {
  ScratchDir cfg, work;
  gate::ScopedPermissionSettings mode{
      gate::PermissionSettings{{}, {}, gate::PermissionMode::Bypass}};
  tools::ToolRegistry registry = tools::build_default_tool_registry(work.path());
  gate::GateContext ctx;
  GateFixture() {
    // An empty configuration directory: no global hooks file.
    ::setenv("KAVRIN_CONFIG_DIR", cfg.path().c_str(), 1);
    ctx.pending = gate::make_pending_confirmations();
    ctx.allow_rules = gate::make_shared_allow_rules();
  }
};

// A call that passes every step (lookup, arguments, policy, both hooks loads) and whose tool
// answers at once: read_file without a path.
void BM_GateNoOpCall(benchmark::State& state) {
  GateFixture f;
  std::string work = f.work.path().string();
  gate::GateToolCall call{"c1", "read_file", R"({"offset": 1})"};
  for (auto _ : state) {
    auto r = gate::execute_tool_with_confirmation(f.ctx, f.registry, call, work);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GateNoOpCall)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// The shortest road: the name is not registered.
void BM_GateUnknownTool(benchmark::State& state) {
  GateFixture f;
  std::string work = f.work.path().string();
  gate::GateToolCall call{"c1", "no_such_tool", "{}"};
  for (auto _ : state) {
    auto r = gate::execute_tool_with_confirmation(f.ctx, f.registry, call, work);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GateUnknownTool)->Iterations(10000)->Unit(benchmark::kMicrosecond);

constexpr const char* kSeq = "seq 1 1000000";

void BM_SeqBashAlone(benchmark::State& state) {
  reset_peak_rss();
  platform::ProcessSpec spec;
  spec.argv = {"/bin/bash", "-c", kSeq};
  size_t bytes = 0;
  for (auto _ : state) {
    platform::RunOptions o;
    o.on_stdout = [&](std::string_view c) { bytes += c.size(); };
    auto r = platform::run_process(spec, std::move(o));
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_SeqBashAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeqRunCommand(benchmark::State& state) {
  reset_peak_rss();
  ScratchDir work;
  bool stream = state.range(0) != 0;
  base::Json args = {{"command", kSeq}, {"stream", stream}};
  for (auto _ : state) {
    auto r = tools::run_command_tool(args, work.path(), {});
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_SeqRunCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Through the gate with a listening front end: every line becomes a tool_output event.
void BM_SeqThroughGateWithEvents(benchmark::State& state) {
  reset_peak_rss();
  GateFixture f;
  std::string work = f.work.path().string();
  gate::GateToolCall call{"c1", "run_command", R"({"command": "seq 1 1000000"})"};
  size_t events = 0;
  for (auto _ : state) {
    auto [sink, rx] = events::make_agent_event_channel();
    f.ctx.events = sink;
    std::thread front([&events, rx = std::move(rx)]() mutable {
      while (rx.recv()) ++events;
    });
    auto r = gate::execute_tool_with_confirmation(f.ctx, f.registry, call, work);
    f.ctx.events = {};
    sink = {};
    front.join();
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SeqThroughGateWithEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
