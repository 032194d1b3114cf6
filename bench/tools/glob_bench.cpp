// The glob matcher on hostile and on everyday inputs.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/glob.h"

namespace {

using kavrin::tools::glob_match;

// Twelve "*" against a 200-character name that cannot match: a backtracking matcher takes
// exponential time here.
void BM_GlobTwelveStarsNoMatch(benchmark::State& state) {
  // Ends in "*", so the quick look at the literal ends passes and the table decides.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*b*";
  const std::string text(200, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob_match(pattern, text));
}
BENCHMARK(BM_GlobTwelveStarsNoMatch);

void BM_GlobTwelveStarsMatch(benchmark::State& state) {
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*";
  const std::string text(200, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob_match(pattern, text));
}
BENCHMARK(BM_GlobTwelveStarsMatch);

void BM_GlobRecursivePath(benchmark::State& state) {
  const std::string pattern = "src/**/*.ts";
  const std::string text = "src/components/forms/inputs/text/field.ts";
  for (auto _ : state) benchmark::DoNotOptimize(glob_match(pattern, text));
}
BENCHMARK(BM_GlobRecursivePath);

void BM_GlobNameSuffix(benchmark::State& state) {
  const std::string pattern = "*.log";
  const std::string text = "application-server.log";
  for (auto _ : state) benchmark::DoNotOptimize(glob_match(pattern, text));
}
BENCHMARK(BM_GlobNameSuffix);

void BM_GlobLiteral(benchmark::State& state) {
  const std::string pattern = "node_modules";
  const std::string text = "components";
  for (auto _ : state) benchmark::DoNotOptimize(glob_match(pattern, text));
}
BENCHMARK(BM_GlobLiteral);

void BM_GlobNonAscii(benchmark::State& state) {
  const std::string pattern = "文档/**/*说明?.md";
  const std::string text = "文档/第一章/附录/使用说明书.md";
  for (auto _ : state) benchmark::DoNotOptimize(glob_match(pattern, text));
}
BENCHMARK(BM_GlobNonAscii);

}  // namespace
