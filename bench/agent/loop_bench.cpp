// Loop overhead per iteration on a conversation of about 200,000 estimated tokens: request
// build (a full copy of the messages), stream consumption, event fan-out and the token
// estimates, with a model that answers at once and a gate that returns at once.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_loop.h"
#include "agent/conversation_services.h"
#include "agent/duplicate_call_guard.h"
#include "agent/text_tool_calls.h"
#include "base/log.h"
#include "llm/model_facts.h"
#include "support/fake_model_server.h"

namespace kavrin::agent {
namespace {

std::vector<llm::Message> big_conversation() {
  std::vector<llm::Message> m;
  m.push_back(llm::Message::system(std::string(8000, 's')));
  // 133 turns of about 1500 estimated tokens each.
  std::string chunk;
  for (int i = 0; i < 400; ++i) chunk += "word" + std::to_string(i % 10) + " ";
  for (int i = 0; i < 133; ++i) {
    m.push_back(llm::Message::user(chunk));
    llm::ToolCall call{"call_" + std::to_string(i), "function", {"read_file", "{\"path\":\"a\"}"}};
    m.push_back(llm::Message::assistant_with_calls(chunk, {call}));
    m.push_back(llm::Message::tool("call_" + std::to_string(i), chunk));
  }
  m.push_back(llm::Message::user("go on"));
  return m;
}

// The conversation held at its size: the benchmark measures the loop at 200,000 tokens, not
// the compaction that the real conversation would run above the hard mark.
struct FixedConversation : ContextServices {
  std::vector<llm::Message> list;
  std::vector<llm::Message>& messages() override { return list; }
  uint32_t compaction_epoch() const override { return 0; }
  void set_iteration_index(uint64_t) override {}
  std::optional<events::LayerStats> layer_stats(uint64_t) const override { return std::nullopt; }
  void promote_archived_context(uint64_t) override {}
  bool clear_old_tool_results(size_t) override { return false; }
  void repair_tool_call_blocks() override {}
  void apply_compaction(size_t, const std::string&) override {}
  size_t compact_context_now(uint64_t, size_t, const ModelSettings&) override { return 0; }
  void new_soft_compaction_slot() override {}
  bool soft_compaction_in_flight() const override { return false; }
  void spawn_soft_compaction(std::vector<llm::Message>, uint32_t, size_t, uint64_t,
                             const ModelSettings&) override {}
  std::optional<SoftCompactionCandidate> take_soft_compaction_candidate(uint32_t) override {
    return std::nullopt;
  }
  void cancel_soft_compaction() override {}
};

struct InstantGate : ToolCallGate {
  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry&, const StreamedToolCall&, const AgentHandles&,
      const std::optional<std::string>&) override {
    return base::Json{{"output", "ok"}, {"success", true}};
  }
  void run_tool_failure_hooks(const std::optional<std::string>&, const std::string&,
                              const std::string&, const base::Json&, const std::string&,
                              const AgentHandles&) override {}
  gate::HookOutcome run_pre_compact_hook(const std::optional<std::string>&, uint64_t, uint64_t,
                                         const AgentHandles&) override {
    return {};
  }
};

// Answers every request at once: `calls` tool-call replies, then a text reply of 50 deltas.
StreamFunction instant_model(int calls) {
  auto counter = std::make_shared<int>(0);
  return [counter, calls](llm::LlmRequest req) -> base::Result<void> {
    int n = (*counter)++;
    if (n < calls) {
      req.events.send({llm::LlmStreamEvent::ToolCallReady{"c" + std::to_string(n), "git_status",
                                                          "{\"n\":" + std::to_string(n) + "}"}});
    } else {
      for (int i = 0; i < 50; ++i) req.events.send({llm::LlmStreamEvent::TextDelta{"token "}});
    }
    req.events.send({llm::LlmStreamEvent::Done{}});
    return base::ok();
  };
}

// Runs the loop once per benchmark iteration with `iterations` model requests (tool calls,
// then an answer of 50 deltas) and a front end draining the events on its own thread.
void run_loop_benchmark(benchmark::State& state, int iterations, const std::string& base_url,
                        const std::function<StreamFunction()>& stream,
                        const std::function<void()>& before_run) {
  base::install_logger({base::LogFilter::single(base::LogLevel::Error), false});
  const auto base_messages = big_conversation();
  tools::ToolRegistry registry;
  registry.register_tool(tools::Tool::work_dir_tool(tools::ToolKind::GitStatus, "/tmp"));
  InstantGate gate;
  AgentRunOptions options;
  options.settings = {base_url, "deepseek-chat", "k"};
  for (auto _ : state) {
    state.PauseTiming();
    FixedConversation conv;
    conv.list = base_messages;
    auto [sink, rx] = events::make_agent_event_channel();
    std::jthread reader([rx = std::move(rx)]() mutable {
      while (rx.recv()) {
      }
    });
    AgentHandles handles;
    handles.sink = sink;
    sink = events::AgentEventSink();
    if (before_run) before_run();
    state.ResumeTiming();
    auto r = run_agent_loop(conv, registry, handles, options,
                            AgentLoopDeps{&gate, stream ? stream() : StreamFunction()});
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    state.PauseTiming();
    handles.sink = events::AgentEventSink();
    reader.join();
    state.ResumeTiming();
  }
  state.counters["tokens"] = static_cast<double>(llm::estimate_messages_tokens(base_messages));
  state.counters["per_iteration"] = benchmark::Counter(
      static_cast<double>(iterations),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The model answers inside the process: the loop's own work alone.
void BM_LoopIterations(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  run_loop_benchmark(state, n, "http://127.0.0.1:9/v1", [n] { return instant_model(n - 1); }, {});
}

// The scripted model service on 127.0.0.1 through the real client: the request body of the
// whole conversation is built, sent and answered at once.
void BM_LoopIterationsFakeServer(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  kavrin::test::FakeModelServer server;
  namespace sse = kavrin::test::sse;
  std::vector<std::string> pieces(50, "token ");
  server.set_default(kavrin::test::FakeReply::sse(sse::chat_text_reply(pieces)));
  int round = 0;
  run_loop_benchmark(state, n, server.base_url(), {}, [&] {
    for (int i = 0; i + 1 < n; ++i) {
      server.enqueue(kavrin::test::FakeReply::sse(sse::chat_tool_call_reply(
          "c" + std::to_string(i), "git_status",
          "{\"r\":" + std::to_string(round) + ",\"n\":" + std::to_string(i) + "}")));
    }
    ++round;
  });
}
BENCHMARK(BM_LoopIterationsFakeServer)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LoopIterations)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_EstimateMessagesTokens(benchmark::State& state) {
  const auto messages = big_conversation();
  for (auto _ : state) benchmark::DoNotOptimize(llm::estimate_messages_tokens(messages));
}
BENCHMARK(BM_EstimateMessagesTokens)->Unit(benchmark::kMicrosecond);

void BM_CopyMessages(benchmark::State& state) {
  const auto messages = big_conversation();
  for (auto _ : state) {
    auto copy = messages;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyMessages)->Unit(benchmark::kMicrosecond);

void BM_ExtractTextToolCalls(benchmark::State& state) {
  std::vector<tools::ToolDefinition> defs = {
      {"read_file", "", base::Json::parse(R"({"properties":{"path":{}},"required":["path"]})")}};
  std::string text(4000, 'a');
  text += " I will read it.\nread_file(\"src/main.cpp\")";
  for (auto _ : state) {
    benchmark::DoNotOptimize(extract_text_tool_calls(CollectedReply{text, {}, {}}, defs));
  }
}
BENCHMARK(BM_ExtractTextToolCalls)->Unit(benchmark::kMicrosecond);

void BM_CheckDuplicateCall(benchmark::State& state) {
  DuplicateCallGuard guard;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_duplicate_call(
        guard, "read_file",
        "{\"path\":\"src/" + std::to_string(i++ % 16) + ".cpp\",\"limit\":200}"));
  }
}
BENCHMARK(BM_CheckDuplicateCall)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace kavrin::agent
