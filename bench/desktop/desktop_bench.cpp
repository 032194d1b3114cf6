// A full-screen screenshot of the display in DISPLAY, written as a BMP file, with and without
// OCR, and typing a text into the focused window. Wall time per call (the tool's duration_ms
// leaves the recognition out). Start an X server with some text on it first; run.sh does.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/utf8.h"
#include "desktop/access.h"
#include "desktop/input.h"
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

// 100 characters: ASCII the keyboard map holds (a third with Shift), or characters it lacks.
void typing(benchmark::State& state, const std::string& text) {
  auto& access = kavrin::desktop::module_desktop_access();
  auto session = access.open_session();
  if (!session.ok() || !*session) {
    state.SkipWithError("no desktop session (set DISPLAY)");
    return;
  }
  for (auto _ : state) {
    auto r = kavrin::desktop::type_text(**session, text);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_Type100MappedCharacters(benchmark::State& state) {
  std::string text;
  while (text.size() < 100) text += "Ab1 x!";
  typing(state, text.substr(0, 100));
}
void BM_Type100UnmappedCharacters(benchmark::State& state) {
  const std::string chars = "中文字登录";  // five characters of three bytes each
  std::string text;
  for (int i = 0; i < 100; ++i) text += chars.substr((i % 5) * 3, 3);
  typing(state, text);
}

// 300 different characters, none on the keyboard map: every one needs a lent key.
void BM_Type300DistinctUnmappedCharacters(benchmark::State& state) {
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) kavrin::base::append_utf8(text, c);
  typing(state, text);
}

BENCHMARK(BM_Type300DistinctUnmappedCharacters)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Type100MappedCharacters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Type100UnmappedCharacters)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_FullScreenScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScreenScreenshotWithOcr)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
