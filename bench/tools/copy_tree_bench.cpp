// A folder copy of 5,000 small files (100 folders of 50) through copy_path next to `cp -r`, and
// the removal of a tree each of them made (the road of delete_path, and `rm -rf`): a copy must
// leave files that cost no more to delete than `cp -r`'s. The tree is made once per run under
// the system's temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dir_entry.h"
#include "platform/process.h"
#include "tools/path_ops.h"
#include "tools/tool.h"

namespace {

namespace fs = std::filesystem;
using namespace kavrin;
using namespace std::chrono_literals;

struct CopyBenchHome {
  fs::path work;
  CopyBenchHome() {
    work = fs::canonical(fs::temp_directory_path()) /
           ("kavrin-bench-copy-" + std::to_string(::getpid()));
    for (int d = 0; d < 100; ++d) {
      const fs::path dir = work / "src" / ("dir" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 50; ++f)
        std::ofstream(dir / ("file" + std::to_string(f) + ".txt"))
            << "file " << f << " of folder " << d << "\n";
    }
  }
  ~CopyBenchHome() {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
};

const CopyBenchHome& copy_home() {
  static const CopyBenchHome home;
  return home;
}

bool copy_with_tool(const fs::path& work, const std::string& dest) {
  tools::PathToolPayload payload{work, {}};
  auto r = tools::copy_path_tool({{"source_path", "src"}, {"destination_path", dest}}, payload);
  return r.ok() && r->success;
}

bool copy_with_cp(const fs::path& work, const std::string& dest) {
  platform::ProcessSpec spec;
  spec.argv = {"cp", "-r", "--", "src", dest};
  spec.cwd = work;
  auto r = platform::run_capture(spec, 600s);
  return r.ok() && r->outcome.status.success();
}

bool remove_with_rm(const fs::path& tree) {
  platform::ProcessSpec spec;
  spec.argv = {"rm", "-rf", "--", tree.string()};
  auto r = platform::run_capture(spec, 600s);
  return r.ok() && r->outcome.status.success();
}

// range(0): 0 copy_path, 1 cp -r.
void BM_CopyTree5000Files(benchmark::State& state) {
  const fs::path& work = copy_home().work;
  const bool tool = state.range(0) == 0;
  for (auto _ : state) {
    if (!(tool ? copy_with_tool(work, "dst") : copy_with_cp(work, "dst"))) {
      state.SkipWithError("the copy failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(work / "dst");
    state.ResumeTiming();
  }
  state.SetLabel(tool ? "copy_path" : "cp -r");
}
BENCHMARK(BM_CopyTree5000Files)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// range(0): the tree made by 0 copy_path, 1 cp -r; range(1): removed by 0 delete_path's
// removal, 1 rm -rf.
void BM_DeleteCopiedTree(benchmark::State& state) {
  const fs::path& work = copy_home().work;
  const bool by_tool = state.range(0) == 0;
  const bool rm = state.range(1) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    if (!(by_tool ? copy_with_tool(work, "made") : copy_with_cp(work, "made"))) {
      state.SkipWithError("the copy failed");
      break;
    }
    state.ResumeTiming();
    bool removed = rm ? remove_with_rm(work / "made") : platform::remove_tree(work / "made").ok();
    if (!removed) {
      state.SkipWithError("the removal failed");
      break;
    }
  }
  state.SetLabel(std::string(by_tool ? "copied by copy_path" : "copied by cp -r") +
                 ", removed by " + (rm ? "rm -rf" : "remove_tree"));
}
BENCHMARK(BM_DeleteCopiedTree)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
