// The session store at size: loading a long session (time, and peak memory of a process that
// only loads it), a long log of inline messages loaded beside a search over the same log (bytes
// per second of each), one per-turn save on it (bytes written), and `kavrin sessions list` over
// 500 sessions.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "session/session_list.h"
#include "session/session_paths.h"
#include "session/session_store.h"
#include "support/test_util.h"

using namespace kavrin;
namespace fs = std::filesystem;

namespace {

// 10,000 messages: 500 tool results of 100 KB among short user and assistant turns.
context::ConversationContext long_conversation() {
  auto ctx = context::new_conversation_context(std::string(4000, 's'));
  for (int i = 0; ctx.messages.size() < 10000; ++i) {
    ctx.messages.push_back(llm::Message::user("question " + std::to_string(i)));
    if (i % 5 == 0) {
      std::string id = "call_" + std::to_string(i);
      ctx.messages.push_back(llm::Message::assistant_with_calls(
          "", {llm::ToolCall{id, "function", {"read_file", "{\"path\":\"f\"}"}}}));
      std::string out(100 * 1024, 'a' + i % 26);
      ctx.messages.push_back(llm::Message::tool(id, out));
    }
    ctx.messages.push_back(
        llm::Message::assistant("answer " + std::to_string(i) + std::string(200, 'x')));
  }
  return ctx;
}

struct Fixture {
  test::TempDir tmp;
  fs::path dir = tmp / "s";
  Fixture() {
    auto ctx = long_conversation();
    auto m = session::new_session_manifest("s", tmp.path());
    session::SessionStore store(dir);
    if (!store.save(ctx, m).ok()) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

uint64_t bytes_written_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

void BM_LoadLongSession(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto loaded = session::load_session(f.dir);
    if (!loaded.ok() || !*loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  // Peak memory of a process that does nothing but this load.
  pid_t pid = fork();
  if (pid == 0) {
    auto loaded = session::load_session(f.dir);
    _exit(loaded.ok() && *loaded ? 0 : 1);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  state.counters["child_peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadLongSession)->Unit(benchmark::kMillisecond)->Iterations(5);

// About 64 MB of inline messages: results just under the move-out size, lines of code with
// quotes, tabs and characters beyond ASCII.
struct LongLog {
  test::TempDir tmp;
  fs::path work = tmp / "w";
  fs::path dir;
  uint64_t bytes = 0;
  LongLog() {
    std::string id = session::new_session_id();
    dir = session::sessions_root(work) / id;
    auto ctx = context::new_conversation_context("sys");
    std::string chunk;
    for (int line = 0; chunk.size() < 8000; ++line) {
      chunk += "    result = compute_value(\"field_" + std::to_string(line) + "\", 42);\n";
      if (line % 8 == 0) chunk += "    // café 漢字 🙂\ttab\n";
    }
    for (int i = 0; ctx.messages.size() < 32000; ++i) {
      std::string cid = "call_" + std::to_string(i);
      ctx.messages.push_back(llm::Message::user("question " + std::to_string(i)));
      ctx.messages.push_back(llm::Message::assistant_with_calls(
          "", {llm::ToolCall{cid, "function", {"read_file", "{\"path\":\"f\"}"}}}));
      ctx.messages.push_back(llm::Message::tool(cid, chunk.substr(0, 8000 - i % 64)));
      ctx.messages.push_back(llm::Message::assistant("answer " + chunk.substr(0, 600)));
    }
    auto m = session::new_session_manifest(id, work);
    if (!session::save_session(dir, ctx, m).ok()) std::abort();
    bytes = fs::file_size(dir / "messages.jsonl");
  }
};

LongLog& long_log() {
  static LongLog f;
  return f;
}

// Runs `pass` over the long log each iteration; the rate is the log's bytes per second.
template <class Pass>
void over_long_log(benchmark::State& state, Pass&& pass) {
  auto& f = long_log();
  for (auto _ : state)
    if (!pass(f)) state.SkipWithError("the pass failed");
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
}

void BM_LoadInlineLog(benchmark::State& state) {
  over_long_log(state, [](const LongLog& f) {
    auto loaded = session::load_session(f.dir);
    benchmark::DoNotOptimize(loaded);
    return loaded.ok() && *loaded;
  });
}
BENCHMARK(BM_LoadInlineLog)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a resume waits for before its first prompt: one checking pass that leaves the long
// texts in the log (they come back on a thread of their own, not timed here).
void BM_LoadDeferringInlineLog(benchmark::State& state) {
  over_long_log(state, [](const LongLog& f) {
    session::SessionStore store(f.dir);
    auto loaded = store.load_deferring_outputs();
    benchmark::DoNotOptimize(loaded);
    return loaded.ok() && *loaded;
  });
}
BENCHMARK(BM_LoadDeferringInlineLog)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchInlineLog(benchmark::State& state) {
  over_long_log(state, [](const LongLog& f) {
    auto hits = session::search_sessions(f.work, "no-such-needle-xyz");
    benchmark::DoNotOptimize(hits);
    return hits.empty();
  });
}
BENCHMARK(BM_SearchInlineLog)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveOneMoreTurn(benchmark::State& state) {
  auto& f = fixture();
  session::SessionStore store(f.dir);
  auto loaded = store.load();
  if (!loaded.ok() || !*loaded) {
    state.SkipWithError("load failed");
    return;
  }
  auto ctx = (*loaded)->context;
  auto m = (*loaded)->manifest;
  if (!store.save(ctx, m).ok()) state.SkipWithError("save failed");  // settles the names
  uint64_t written = 0;
  int turn = 0;
  for (auto _ : state) {
    std::string id = "turn_" + std::to_string(turn++);
    ctx.messages.push_back(llm::Message::user("more"));
    ctx.messages.push_back(llm::Message::assistant_with_calls(
        "", {llm::ToolCall{id, "function", {"read_file", "{}"}}}));
    ctx.messages.push_back(llm::Message::tool(id, std::string(100 * 1024, 'n')));
    uint64_t before = bytes_written_so_far();
    if (!store.save(ctx, m).ok()) state.SkipWithError("save failed");
    written += bytes_written_so_far() - before;
  }
  state.counters["bytes_written_per_save"] =
      benchmark::Counter(static_cast<double>(written) / static_cast<double>(state.iterations()));
  state.counters["log_bytes"] = static_cast<double>(fs::file_size(f.dir / "messages.jsonl"));
}
BENCHMARK(BM_SaveOneMoreTurn)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SessionsListBinary(benchmark::State& state) {
  static test::TempDir work;
  static bool made = false;
  if (!made) {
    for (int i = 0; i < 500; ++i) {
      auto ctx = context::new_conversation_context("sys");
      for (int j = 0; j < 20; ++j) {
        ctx.messages.push_back(llm::Message::user("question " + std::to_string(j)));
        ctx.messages.push_back(llm::Message::assistant(std::string(500, 'x')));
      }
      std::string id = session::new_session_id();
      auto m = session::new_session_manifest(id, work.path());
      if (!session::save_session(session::sessions_root(work.path()) / id, ctx, m).ok())
        std::abort();
    }
    made = true;
  }
  std::string cmd = "cd '" + work.path().string() + "' && '" +
                    (test::bin_dir() / "kavrin").string() + "' sessions list > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sessions list failed");
  }
}
BENCHMARK(BM_SessionsListBinary)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
