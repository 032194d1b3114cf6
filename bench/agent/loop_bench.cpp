// Loop overhead per iteration on a conversation of about 200,000 estimated tokens: request
// build (a full copy of the messages), stream consumption, event fan-out and the token
// estimates, with a model that answers at once and a gate that returns at once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/agent_loop.h"
#include "agent/conversation_services.h"
#include "agent/duplicate_call_guard.h"
#include "agent/text_tool_calls.h"
#include "base/log.h"
#include "llm/model_facts.h"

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

struct InstantGate : ToolCallGate {
  base::Result<base::Json> execute_tool_with_confirmation(
      const tools::ToolRegistry&, const StreamedToolCall&, const AgentHandles&,
      const std::optional<std::string>&) override {
    return base::Json{{"output", "ok"}, {"success", true}};
  }
  void run_tool_failure_hooks(const std::optional<std::string>&, const std::string&,
                              const std::string&, const base::Json&, const std::string&) override {}
  std::optional<std::string> run_pre_compact_hook(const std::optional<std::string>&, uint64_t,
                                                  uint64_t) override {
    return std::nullopt;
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

void BM_LoopIterations(benchmark::State& state) {
  base::install_logger({base::LogFilter::single(base::LogLevel::Error), false});
  const int iterations = static_cast<int>(state.range(0));
  const auto base_messages = big_conversation();
  tools::ToolRegistry registry;
  registry.register_tool(tools::Tool::work_dir_tool(tools::ToolKind::GitStatus, "/tmp"));
  InstantGate gate;
  AgentRunOptions options;
  options.settings = {"http://127.0.0.1:9/v1", "deepseek-chat", "k"};
  for (auto _ : state) {
    state.PauseTiming();
    context::ConversationContext record = context::new_conversation_context("");
    record.messages = base_messages;
    ConversationServices conv{record};
    auto [sink, rx] = events::make_agent_event_channel();
    // A front end that drains the events as they come.
    std::jthread reader([rx = std::move(rx)]() mutable {
      while (rx.recv()) {
      }
    });
    AgentHandles handles;
    handles.sink = sink;
    sink = events::AgentEventSink();
    state.ResumeTiming();
    auto r = run_agent_loop(conv, registry, handles, options,
                            AgentLoopDeps{&gate, instant_model(iterations - 1)});
    benchmark::DoNotOptimize(r);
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
