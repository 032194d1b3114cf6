// The one-shot run as a script sees it, through the built binary:
//   BM_JsonRunOverhead    `kavrin -p hi --output-format json` against a model service that
//                         answers at once; "overhead_ms" is wall time minus the time the
//                         service spent on the request (its handler's start to its last byte).
//   BM_StreamJsonDeltaLatency  from the moment the service writes one SSE text delta to the
//                         moment its stream-json token line is read from kavrin's stdout.
//   BM_VersionStart       `kavrin --version`, the floor of every run.
//   BM_JsonRunProjectMarkers  the json run in an empty folder (0), beside package.json,
//                         requirements.txt and Cargo.toml with the machine's own programs (1),
//                         and with stand-in rustc, node, npm and python3 that each take 300 ms
//                         (2): the version probes run side by side, so (2) costs about one
//                         probe more than (0), not four.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds one chat-completions chunk event by string concatenation; text goes in unescaped, so
// callers pass only plain words such as "hi", "warm" and "MARK".
std::string chunk_text(const std::string& text) {
  return "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text +
         "\"}}]}\n\n";
}
// The closing chunk with finish_reason "stop", followed by the [DONE] event.
const std::string kFinish =
    "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: [DONE]\n\n";

// The model service: "hi" at once, or "warm", a pause, then the stamped "MARK".
class SsePeer {
 public:
  // Serves the same reply on every POST path; paced selects the delayed three-part stream used by
  // the latency benchmark.
  explicit SsePeer(bool paced) : paced_(paced) {
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      // Taken when the handler starts, so server_ns_ covers everything up to the last byte handed
      // to the sink.
      auto start = Clock::now();
      res.set_chunked_content_provider(
          "text/event-stream", [this, start](size_t, httplib::DataSink& sink) {
            if (!paced_) {
              std::string body = chunk_text("hi") + kFinish;
              sink.write(body.data(), body.size());
            } else {
              std::string warm = chunk_text("warm");
              sink.write(warm.data(), warm.size());
              // The 30 ms gaps before and after MARK keep its token line apart in time from the
              // "warm" line and the closing line.
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              std::string mark = chunk_text("MARK");
              // Stamped just before the write, from the same steady clock that the stdout callback
              // in BM_StreamJsonDeltaLatency reads in this process, so the two stamps can be
              // subtracted.
              mark_written_.store(Clock::now().time_since_epoch().count());
              sink.write(mark.data(), mark.size());
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              sink.write(kFinish.data(), kFinish.size());
            }
            sink.done();
            // Adds rather than stores, so if a run makes more than one request their times are
            // summed until take_server_ns reads and clears them.
            server_ns_.fetch_add((Clock::now() - start).count());
            return true;
          });
    });
    // Binds to a free loopback port first, so base_url is known before the listening thread
    // starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop makes listen_after_bind return on the server thread, which lets join finish.
  ~SsePeer() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // exchange(0) returns the total and resets it, giving one value per run.
  int64_t take_server_ns() { return server_ns_.exchange(0); }
  int64_t mark_written() const { return mark_written_.load(); }

 private:
  bool paced_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int64_t> server_ns_{0};
  std::atomic<int64_t> mark_written_{0};
};

// A temporary root named after this process's id, holding a work folder made into an empty git
// repository and a config folder; the destructor deletes the whole tree.
struct Home {
  fs::path root;
  Home() {
    root = fs::temp_directory_path() / ("kavrin-bench-oneshot-" + std::to_string(::getpid()));
    fs::create_directories(root / "work");
    fs::create_directories(root / "config");
    kavrin::platform::ProcessSpec git;
    git.argv = {"git", "init", "-q", "."};
    git.cwd = root / "work";
    (void)kavrin::platform::run_capture(git, std::chrono::seconds(10));
  }
  ~Home() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ec);
  }
};

// Looks for kavrin beside this benchmark's own executable, found through the Linux /proc/self/exe
// link.
fs::path kavrin_binary() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "kavrin";
}

kavrin::platform::ProcessSpec run_spec(const Home& home, const std::string& base_url,
                                       std::vector<std::string> args) {
  kavrin::platform::ProcessSpec spec;
  spec.argv = {kavrin_binary().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = home.root / "work";
  // The config folder, HOME and the working folder all sit inside the temp root, and the API base
  // URL is the peer's.
  spec.env = {{"KAVRIN_CONFIG_DIR", (home.root / "config").string()},
              {"KAVRIN_LLM_API_KEY", "sk-bench"},
              {"KAVRIN_LLM_API_BASE", base_url},
              {"KAVRIN_LOG", "error"},
              {"NO_COLOR", "1"},
              {"HOME", home.root.string()}};
  return spec;
}

void BM_VersionStart(benchmark::State& state) {
  Home home;
  // No peer is started here; the base URL names port 1 on loopback.
  auto spec = run_spec(home, "http://127.0.0.1:1/v1", {"--version"});
  for (auto _ : state) {
    auto r = kavrin::platform::run_capture(spec, std::chrono::seconds(30));
    if (!r.ok() || !r->outcome.status.success()) state.SkipWithError("kavrin --version failed");
  }
}
BENCHMARK(BM_VersionStart)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_JsonRunOverhead(benchmark::State& state) {
  Home home;
  SsePeer peer(false);
  auto spec = run_spec(home, peer.base_url(), {"-p", "hi", "--output-format", "json"});
  double overhead_ms = 0;
  double server_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = kavrin::platform::run_capture(spec, std::chrono::seconds(30));
    // Wall time covers starting the process, the whole run and its exit.
    auto wall = Clock::now() - start;
    if (!r.ok() || !r->outcome.status.success()) {
      state.SkipWithError("the json run failed");
      break;
    }
    // The handler's time divided by 1e6 into milliseconds; e.g. a 40 ms run whose handler took 1.5
    // ms adds 38.5 ms of overhead.
    double server = peer.take_server_ns() / 1e6;
    server_ms += server;
    overhead_ms += std::chrono::duration<double, std::milli>(wall).count() - server;
  }
  state.counters["overhead_ms"] = benchmark::Counter(overhead_ms / state.iterations());
  state.counters["server_ms"] = benchmark::Counter(server_ms / state.iterations());
}
BENCHMARK(BM_JsonRunOverhead)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_JsonRunProjectMarkers(benchmark::State& state) {
  Home home;
  SsePeer peer(false);
  const auto variant = state.range(0);
  // Variants 1 and 2 write the three marker files; package.json gets "{}" and the other two are
  // empty.
  if (variant > 0) {
    for (const char* marker : {"package.json", "requirements.txt", "Cargo.toml"})
      std::ofstream(home.root / "work" / marker)
          << (std::string(marker) == "package.json" ? "{}" : "");
  }
  auto spec = run_spec(home, peer.base_url(), {"-p", "hi", "--output-format", "json"});
  if (variant == 2) {
    fs::path bin = home.root / "slow-bin";
    fs::create_directories(bin);
    for (const char* tool : {"rustc", "node", "npm", "python3"}) {
      // Each script sleeps 0.3 s and prints "<tool> 1.0"; owner_all makes it executable.
      std::ofstream(bin / tool) << "#!/bin/sh\nsleep 0.3\necho " << tool << " 1.0\n";
      fs::permissions(bin / tool, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    // Placed first on PATH so these scripts shadow the machine's programs; when PATH is unset the
    // fallback is /usr/bin:/bin.
    spec.env.emplace_back("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  for (auto _ : state) {
    auto r = kavrin::platform::run_capture(spec, std::chrono::seconds(30));
    if (!r.ok() || !r->outcome.status.success()) {
      state.SkipWithError("the json run failed");
      break;
    }
  }
}
BENCHMARK(BM_JsonRunProjectMarkers)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_StreamJsonDeltaLatency(benchmark::State& state) {
  Home home;
  SsePeer peer(true);
  auto spec = run_spec(home, peer.base_url(), {"-p", "hi", "--output-format", "stream-json"});
  for (auto _ : state) {
    std::mutex mu;
    std::condition_variable cv;
    // seen gathers stdout across callbacks, since one line may arrive split over several chunks.
    std::string seen;
    int64_t line_read = 0;
    auto child = kavrin::platform::ChildProcess::spawn(
        spec,
        [&](std::string_view chunk) {
          std::lock_guard lk(mu);
          seen += chunk;
          // The match ends at the newline of MARK's token line, so the stamp means the whole line
          // was read; only the first match is stamped.
          if (!line_read && seen.find("\"MARK\"}\n") != std::string::npos) {
            line_read = Clock::now().time_since_epoch().count();
            cv.notify_all();
          }
        },
        [](std::string_view) {});
    if (!child.ok()) {
      state.SkipWithError("kavrin did not start");
      break;
    }
    {
      std::unique_lock lk(mu);
      // Waits at most 20 seconds; the predicate also covers a stamp set before the wait began.
      cv.wait_for(lk, std::chrono::seconds(20), [&] { return line_read != 0; });
    }
    (*child)->wait();
    if (!line_read) {
      state.SkipWithError("no token line for the delta");
      break;
    }
    // With UseManualTime this difference is the iteration's time: a line read 1.2 ms after the
    // mark was written gives 0.0012.
    state.SetIterationTime(static_cast<double>(line_read - peer.mark_written()) / 1e9);
  }
}
BENCHMARK(BM_StreamJsonDeltaLatency)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20);

}  // namespace
