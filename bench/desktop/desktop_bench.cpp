// A full-screen screenshot of the display in DISPLAY, written as a BMP file, with and without
// OCR. Wall time per call (the tool's duration_ms leaves the recognition out). Start an X
// server with some text on it first; run.sh does.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "desktop/access.h"
#include "desktop/screen.h"

namespace {

void screenshot(benchmark::State& state, bool ocr) {
  auto& access = kavrin::desktop::module_desktop_access();
  auto session = access.open_session();
  if (!session.ok() || !*session) {
    state.SkipWithError("no desktop session (set DISPLAY)");
    return;
  }
  auto dir = std::filesystem::temp_directory_path() / "kavrin-bench-desktop";
  std::filesystem::create_directories(dir);
  if (ocr) (void)kavrin::desktop::screenshot_with_ocr(**session, access, dir, true);  // load data
  for (auto _ : state) {
    auto r = kavrin::desktop::screenshot_with_ocr(**session, access, dir, ocr);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(dir);
}

void BM_FullScreenScreenshot(benchmark::State& state) {
  screenshot(state, false);
}
void BM_FullScreenScreenshotWithOcr(benchmark::State& state) {
  screenshot(state, true);
}

BENCHMARK(BM_FullScreenScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScreenScreenshotWithOcr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
