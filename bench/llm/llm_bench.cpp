// Throughput of reading a streamed reply (SSE framing + chunk parsing + events) and the time
// to build and write a request body for a large conversation.
#include <benchmark/benchmark.h>

#include "base/json.h"
#include "llm/chat_wire.h"
#include "llm/stream_reader.h"

namespace kavrin::llm {
namespace {

using base::Json;

// 50 << 20 is 52,428,800 bytes; the stream stops growing once it reaches this size, so it ends up
// slightly larger.
constexpr size_t kStreamBytes = 50u << 20;
constexpr size_t kPiece = 16384;  // what the transport hands over at a time

// One SSE event in the chat-completions chunk shape: "data: ", the serialized JSON, then the blank
// line that ends the event.
std::string chat_chunk(const std::string& text) {
  return "data: " +
         Json{{"id", "chatcmpl-123"},
              {"object", "chat.completion.chunk"},
              {"created", 1700000000},
              {"model", "deepseek-v4-flash"},
              {"choices",
               Json::array(
                   {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}})}}
             .dump() +
         "\n\n";
}

// One SSE event in the responses-API delta shape, framed the same way as chat_chunk.
std::string responses_event(const std::string& text) {
  return "data: " +
         Json{{"type", "response.output_text.delta"},
              {"item_id", "msg_1"},
              {"output_index", 0},
              {"content_index", 0},
              {"delta", text}}
             .dump() +
         "\n\n";
}

// Cycles through the eight words, one event each, until the stream reaches kStreamBytes, then
// appends the terminator that the chosen wire API uses.
std::string make_stream(bool responses) {
  const std::vector<std::string> words = {"Hello", " wor",   "ld",         "，你好",
                                          " the",  " quick", " fn main()", " {\n"};
  std::string s;
  // The 1024 spare bytes leave room for the last event that crosses the limit and for the
  // terminator.
  s.reserve(kStreamBytes + 1024);
  size_t i = 0;
  while (s.size() < kStreamBytes) {
    const std::string& w = words[i++ % words.size()];
    s += responses ? responses_event(w) : chat_chunk(w);
  }
  s += responses ? "data: {\"type\":\"response.completed\",\"response\":{}}\n\n"
                 : "data: [DONE]\n\n";
  return s;
}

void read_stream(benchmark::State& state, bool responses) {
  // Built once per process on first use, so generating the 50 MB bodies stays outside the timed
  // loop.
  static const std::string chat = make_stream(false);
  static const std::string resp = make_stream(true);
  const std::string& body = responses ? resp : chat;
  size_t events = 0;
  for (auto _ : state) {
    // A fresh channel and reader each iteration, so every pass starts from an empty parse state.
    auto [tx, rx] = base::make_channel<LlmStreamEvent>();
    StreamReader reader(responses ? WireApi::Responses : WireApi::ChatCompletions, tx);
    std::string_view rest = body;
    // The consumer drains as it goes, as the agent loop does.
    while (!rest.empty() && reader.state() == StreamReader::State::Reading) {
      // In 16,384-byte pieces the 50 MB body takes about 3,200 feeds, and the last one is short.
      size_t n = std::min(kPiece, rest.size());
      reader.feed(rest.substr(0, n));
      rest.remove_prefix(n);
      while (auto e = rx.try_recv()) ++events;
    }
    // finish runs only when the body ran out while the reader was still in Reading.
    if (reader.state() == StreamReader::State::Reading) reader.finish();
    while (auto e = rx.try_recv()) ++events;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  // kIsRate divides the event total by the run's time, giving events per second.
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

void BM_ReadChatStream50MB(benchmark::State& state) {
  read_stream(state, false);
}
void BM_ReadResponsesStream50MB(benchmark::State& state) {
  read_stream(state, true);
}
BENCHMARK(BM_ReadChatStream50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadResponsesStream50MB)->Unit(benchmark::kMillisecond);

// About 5 MB: tool-using turns with file contents, code and Chinese text.
std::vector<Message> make_conversation() {
  std::vector<Message> msgs = {Message::system(std::string(8000, 's'))};
  std::string file;
  // A 200-line code file, reused as every tool result and cut to 800 bytes in every assistant
  // reply.
  for (int i = 0; i < 200; ++i)
    file += "fn line_" + std::to_string(i) + "() { println!(\"值 \\\"{}\\\"\", x); }\n";
  size_t total = 0;
  int n = 0;
  // Each pass adds one four-message turn. total is an estimate: the file size plus 900 bytes for
  // the 800-byte excerpt and the shorter texts. Turns are added until it reaches 5 MiB.
  while (total < (5u << 20)) {
    msgs.push_back(Message::user("请修复 src/lib.rs 中的错误 " + std::to_string(n)));
    // The same id links the assistant's tool call to the tool result that answers it.
    std::string id = "call_" + std::to_string(n);
    msgs.push_back(Message::assistant_with_calls(
        "Let me read it.", {ToolCall{id, "function", {"read_file", R"({"path":"src/lib.rs"})"}}}));
    msgs.push_back(Message::tool(id, R"({"output":")" + file + R"(","success":true})"));
    msgs.push_back(Message::assistant("Fixed: the loop now stops at the end.\n```rust\n" +
                                      file.substr(0, 800) + "```"));
    total += file.size() + 900;
    ++n;
  }
  return msgs;
}

void BM_BuildChatBody5MB(benchmark::State& state) {
  static const std::vector<Message> msgs = make_conversation();
  size_t bytes = 0;
  for (auto _ : state) {
    ChatRequest r{"deepseek-v4-flash",     &msgs, true,        4096, nullptr,
                  std::string("disabled"), 0.7f,  std::nullopt};
    // Times both steps: building the JSON value and dumping it to text.
    std::string text = base::dump_json(serialize_chat_request(r));
    // Every iteration builds the same body, so the last size stands for all of them.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildChatBody5MB)->Unit(benchmark::kMillisecond);

void BM_WriteRecords5MB(benchmark::State& state) {
  static const std::vector<Message> msgs = make_conversation();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    for (const auto& m : msgs) {
      // This line and the closing brace frame each record, one per line; append_message_json
      // writes between them.
      out += R"({"ts":"2026-01-01T00:00:00Z")";
      append_message_json(m, out, true);
      out += "}\n";
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteRecords5MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavrin::llm
