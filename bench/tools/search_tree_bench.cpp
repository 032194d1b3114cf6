// search_code's back ends and find_path on a generated tree of 100,000 files, next to rg,
// grep and find run directly on the same tree. The tree is made once under
// $KAVRIN_BENCH_TREE (default /tmp/kavrin-bench-tree-100k) and kept for later runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "tools/find_path.h"
#include "tools/search_backends.h"
#include "tools/search_code.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrin;

constexpr int kTopDirs = 20;
constexpr int kSubDirs = 50;
// With n = (t * 50 + s) * 100 + f, n % 100 always equals f.
constexpr int kFilesPerDir = 100;  // 20 * 50 * 100 = 100,000 files
const char* const kExtensions[] = {"rs", "py", "ts", "md", "json"};

const fs::path& tree() {
  static const fs::path root = [] {
    const char* env = std::getenv("KAVRIN_BENCH_TREE");
    fs::path dir = env && *env ? fs::path(env) : fs::path("/tmp/kavrin-bench-tree-100k");
    if (fs::exists(dir / ".complete")) return dir;
    fs::remove_all(dir);
    // `n` counts files across the whole tree, so the needle rule below spans folders.
    int n = 0;
    for (int t = 0; t < kTopDirs; ++t) {
      for (int s = 0; s < kSubDirs; ++s) {
        fs::path sub = dir / ("pkg" + std::to_string(t)) / ("mod" + std::to_string(s));
        fs::create_directories(sub);
        for (int f = 0; f < kFilesPerDir; ++f, ++n) {
          // One file in a thousand holds the needle and carries a findable name.
          bool needle = n % 1000 == 7;
          std::string name =
              (needle ? "needle_" : "file_") + std::to_string(f) + "." + kExtensions[f % 5];
          std::ofstream out(sub / name);
          out << "// generated file " << n << "\n";
          for (int line = 0; line < 12; ++line)
            out << "let value_" << line << " = compute(" << n << ", " << line << ");\n";
          // Only needle files hold "needle_marker", so each search should report 100 matching
          // lines.
          if (needle) out << "let marker = \"needle_marker\";\n";
        }
      }
    }
    std::ofstream(dir / ".complete") << "ok\n";
    return dir;
  }();
  return root;
}

// Uses the tree as both work dir and root, its canonical path as the only link root, and an
// is_ignored that never excludes anything, so the back ends see every file.
tools::SearchScope scope() {
  tools::SearchScope s;
  s.work_dir = tree();
  s.root = tree();
  s.root_display = ".";
  s.link_roots = {fs::canonical(tree())};
  s.is_ignored = [](std::string_view) { return false; };
  return s;
}

// No timeout. Only a failure to run counts as an error: the process's exit status is not checked.
void run_direct(benchmark::State& state, std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = tree();
  for (auto _ : state) {
    auto r = platform::run_capture(spec, std::nullopt);
    if (!r.ok()) state.SkipWithError("could not run");
    benchmark::DoNotOptimize(r);
  }
}

// The whole tool: argument reading, path resolution, ignore file, rg.
void BM_SearchCodeTool(benchmark::State& state) {
  // The tree serves as the tool's work dir, and "needle_marker" is its only argument.
  tools::PathToolPayload payload{tree(), {}};
  for (auto _ : state)
    benchmark::DoNotOptimize(tools::search_code_tool({{"pattern", "needle_marker"}}, payload));
}
void BM_RgDirect(benchmark::State& state) {
  // Asks for line numbers, no file headings and no colour; `-e` and `--` keep the pattern and path
  // from being read as options.
  run_direct(state, {"rg", "--line-number", "--no-heading", "--color=never", "-e", "needle_marker",
                     "--", "."});
}
void BM_SearchCodeGrep(benchmark::State& state) {
  auto s = scope();
  for (auto _ : state) benchmark::DoNotOptimize(tools::search_with_grep(s, "needle_marker"));
}
void BM_GrepDirect(benchmark::State& state) {
  run_direct(state, {"grep", "-rn", "--color=never", "-e", "needle_marker", "--", "."});
}
void BM_SearchCodeBuiltinWalk(benchmark::State& state) {
  auto s = scope();
  for (auto _ : state) benchmark::DoNotOptimize(tools::search_builtin(s, "needle_marker"));
}
void BM_FindPathTool(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tools::find_path_tool({{"glob", "**/needle_*.ts"}}, tree()));
}
void BM_FindDirect(benchmark::State& state) {
  run_direct(state, {"find", ".", "-path", "*/needle_*.ts"});
}

// Real time is measured because the direct runs work in child processes, whose CPU time this
// process's timer does not count. Each case runs for at least two seconds.
BENCHMARK(BM_SearchCodeTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RgDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SearchCodeGrep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GrepDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SearchCodeBuiltinWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FindPathTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FindDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
