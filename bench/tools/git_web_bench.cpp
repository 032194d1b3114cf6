// html_to_text on a 500 KB page, and git_status on a repository of 100,000 files next to
// `git status` run directly. The repository is made once under $KAVRIN_BENCH_GIT_REPO (default
// /tmp/kavrin-bench-git-100k) and kept for later runs; building it takes about a minute.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "tools/git_tools.h"
#include "tools/html_text.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrin;
using namespace std::chrono_literals;

// Sections are appended until the size reaches `size`, so the page ends somewhat past it: by up to
// one section plus the closing tags. Each section mixes tags, the entities &amp; &lt; &gt; &nbsp;
// and a link.
std::string make_page(size_t size) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><title>Docs</title>\n"
      "<style>body { margin: 0 } p > a { color: red }</style></head><body>\n";
  for (int n = 0; page.size() < size; ++n) {
    page += "<div class=\"section\" id=\"s" + std::to_string(n) + "\">\n  <h2>Section " +
            std::to_string(n) +
            "</h2>\n  <p>Some <b>bold</b> text &amp; an entity, a &lt;tag&gt; "
            "and &nbsp; spaces, with <a href=\"/link/" +
            std::to_string(n) + "\">a link</a>.</p>\n";
    // Every tenth section (n = 0, 10, 20, …) carries a script whose text contains markup, so the
    // converter must drop script contents rather than read the inner <p> as text.
    if (n % 10 == 0)
      page += "  <script>var data = {a: 1, b: '<p>not text</p>'}; run(data);</script>\n";
    page += "</div>\n";
  }
  return page + "</body></html>\n";
}

void BM_HtmlToText(benchmark::State& state) {
  // The page is built once, outside the timed loop. 500 * 1024 = 512,000 bytes is the target.
  const std::string page = make_page(500 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(tools::html_to_text(page));
  // Reports throughput: iterations times the page size, shown as bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

// Runs git in `dir` with an author and committer identity set in the environment so the commit
// does not depend on user configuration. Any failure aborts the process, since a half-built
// repository would give meaningless timings.
void git(const fs::path& dir, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = dir;
  spec.env = {{"GIT_AUTHOR_NAME", "b"},
              {"GIT_AUTHOR_EMAIL", "b@example.com"},
              {"GIT_COMMITTER_NAME", "b"},
              {"GIT_COMMITTER_EMAIL", "b@example.com"}};
  auto r = platform::run_capture(spec, 600s);
  if (!r.ok() || !r->outcome.status.success()) std::abort();
}

// 100 folders of 1,000 small files, committed, then 10 changed and 10 new files.
const fs::path& repo() {
  // A function-local static, so the check-or-build runs once per process, on the first benchmark
  // that calls repo().
  static const fs::path root = [] {
    const char* env = std::getenv("KAVRIN_BENCH_GIT_REPO");
    fs::path dir = env && *env ? fs::path(env) : fs::path("/tmp/kavrin-bench-git-100k");
    // The marker is written only after every step succeeded. A directory without it, such as one
    // left by an interrupted build, is wiped and rebuilt.
    if (fs::exists(dir / ".git/kavrin-bench-complete")) return dir;
    fs::remove_all(dir);
    for (int d = 0; d < 100; ++d) {
      fs::path sub = dir / ("dir" + std::to_string(d));
      fs::create_directories(sub);
      for (int f = 0; f < 1000; ++f)
        std::ofstream(sub / ("file" + std::to_string(f) + ".txt")) << d << "/" << f << "\n";
    }
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "100,000 files"});
    // Overwrites file3.txt in dir0, dir7, …, dir63 (i * 7) and adds new0.txt to new9.txt at the
    // top, so status reports 10 modified and 10 untracked files.
    for (int i = 0; i < 10; ++i) {
      std::ofstream(dir / ("dir" + std::to_string(i * 7)) / "file3.txt") << "changed\n";
      std::ofstream(dir / ("new" + std::to_string(i) + ".txt")) << "new\n";
    }
    // Kept inside .git so the marker never shows up as an untracked file in git status.
    std::ofstream(dir / ".git/kavrin-bench-complete") << "ok\n";
    return dir;
  }();
  return root;
}

void BM_GitStatusTool(benchmark::State& state) {
  const fs::path& dir = repo();
  for (auto _ : state) {
    auto r = tools::git_status(dir);
    if (!r.success) state.SkipWithError("git_status failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GitStatusTool)->Unit(benchmark::kMillisecond);

// A baseline: the same repository through `git status` with no parsing by the tool, with a
// 60-second limit per run.
void BM_GitStatusDirect(benchmark::State& state) {
  const fs::path& dir = repo();
  platform::ProcessSpec spec;
  spec.argv = {"git", "status"};
  spec.cwd = dir;
  for (auto _ : state) {
    auto r = platform::run_capture(spec, 60s);
    if (!r.ok() || !r->outcome.status.success()) state.SkipWithError("git status failed");
  }
}
BENCHMARK(BM_GitStatusDirect)->Unit(benchmark::kMillisecond);

// The same baseline in short format, to compare against the long one.
void BM_GitStatusShortDirect(benchmark::State& state) {
  const fs::path& dir = repo();
  platform::ProcessSpec spec;
  spec.argv = {"git", "status", "--short"};
  spec.cwd = dir;
  for (auto _ : state) {
    auto r = platform::run_capture(spec, 60s);
    if (!r.ok() || !r->outcome.status.success()) state.SkipWithError("git status failed");
  }
}
BENCHMARK(BM_GitStatusShortDirect)->Unit(benchmark::kMillisecond);

}  // namespace
