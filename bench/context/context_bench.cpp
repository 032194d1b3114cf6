// Token estimate and tool-call repair over a long conversation (10,000 messages): both run
// before every model request.
#include <benchmark/benchmark.h>

#include "base/log.h"
#include "context/compaction.h"
#include "context/system_prompt.h"
#include "llm/model_facts.h"
#include "support/log_capture.h"

namespace {

using kavrin::llm::Message;
using kavrin::llm::ToolCall;

// User turns, assistant messages with one to three calls, tool results of about 1.5 KB with
// some Chinese text; `broken` leaves every fifth block with a missing or stray result.
std::vector<Message> conversation(size_t n, bool broken) {
  std::vector<Message> m{Message::system(std::string(6000, 's'))};
  std::string result;
  for (int i = 0; i < 30; ++i)
    result += "src/module_" + std::to_string(i) + ".rs: fn 修复登录缓存() {}\n";
  size_t block = 0;
  while (m.size() < n) {
    m.push_back(Message::user("please fix the login cache in the parser module, 谢谢"));
    size_t calls = 1 + block % 3;
    std::vector<ToolCall> tc;
    for (size_t c = 0; c < calls; ++c)
      tc.push_back(ToolCall{"call_" + std::to_string(block) + "_" + std::to_string(c),
                            "function",
                            {"read_file", R"({"path":"src/lib.rs","offset":120})"}});
    m.push_back(Message::assistant_with_calls("Let me look at the file first.", tc));
    for (size_t c = 0; c < calls; ++c) {
      if (broken && block % 5 == 0 && c == 0) continue;
      m.push_back(Message::tool(tc[c].id, result));
    }
    if (broken && block % 5 == 1) m.push_back(Message::tool("stray", "orphan"));
    m.push_back(Message::assistant("Done: the cache key now includes the user id."));
    ++block;
  }
  m.resize(n);
  return m;
}

size_t text_bytes(const std::vector<Message>& msgs) {
  size_t n = 0;
  for (const auto& m : msgs) {
    if (auto* t = m.content.text_ptr()) n += t->size();
    if (m.tool_calls)
      for (const auto& c : *m.tool_calls) n += c.function.name.size() + c.function.arguments.size();
  }
  return n;
}

void BM_EstimateMessagesTokens(benchmark::State& state) {
  auto msgs = conversation(10000, false);
  for (auto _ : state) benchmark::DoNotOptimize(kavrin::llm::estimate_messages_tokens(msgs));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes(msgs)));
}
BENCHMARK(BM_EstimateMessagesTokens)->Unit(benchmark::kMicrosecond);

// The steady state: a well-formed list repaired again before the next request.
void BM_RepairWellFormed(benchmark::State& state) {
  auto msgs = conversation(10000, false);
  kavrin::context::repair_tool_call_blocks(msgs);
  for (auto _ : state) {
    kavrin::context::repair_tool_call_blocks(msgs);
    benchmark::DoNotOptimize(msgs.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * msgs.size()));
}
BENCHMARK(BM_RepairWellFormed)->Unit(benchmark::kMicrosecond);

// Every fifth block needs a stub and a stray result goes; the copy is not timed.
void BM_RepairBroken(benchmark::State& state) {
  const auto original = conversation(10000, true);
  kavrin::test::LogCapture quiet;  // the repair warns once per broken block
  for (auto _ : state) {
    state.PauseTiming();
    auto msgs = original;
    state.ResumeTiming();
    kavrin::context::repair_tool_call_blocks(msgs);
    benchmark::DoNotOptimize(msgs.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * original.size()));
}
BENCHMARK(BM_RepairBroken)->Unit(benchmark::kMicrosecond);

// A whole prompt build in the current directory (git twice, the version probes of whatever
// markers it holds, the rules files) with the 29 built-in tools.
void BM_BuildSystemPrompt(benchmark::State& state) {
  auto dir = std::filesystem::current_path();
  auto registry = kavrin::tools::build_default_tool_registry(dir);
  for (auto _ : state)
    benchmark::DoNotOptimize(kavrin::context::build_system_prompt(dir, registry, std::nullopt));
}
BENCHMARK(BM_BuildSystemPrompt)->Unit(benchmark::kMillisecond);

}  // namespace
