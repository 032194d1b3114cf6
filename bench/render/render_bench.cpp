/*
 * Measures the markdown renderer and its code highlighter. The streaming benchmark feeds a
 * generated answer to StreamingMarkdownRenderer in random deltas of 1 to 8 bytes and counts what
 * reaches CountingSink. The others render whole documents, highlight a 10,000-line Python block
 * line by line, time display_width, and reopen the highlight module's grammar and theme sets.
 * Benchmarks that use the shared engine call shared_highlight_engine before their loop, so its
 * one-time load stays out of the timings.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/module_loader.h"
#include "render/code_highlight.h"
#include "render/markdown_document.h"
#include "render/markdown_stream.h"
#include "render/text_width.h"

namespace kavrin::render {
namespace {

// Counts writes and bytes, keeps nothing.
class CountingSink : public OutputSink {
 public:
  // Only counts; returning empty success lets the renderer go on as if the text had been written.
  base::Result<void> write(std::string_view t) override {
    bytes += t.size();
    ++writes;
    return {};
  }
  base::Result<void> flush() override { return {}; }
  size_t bytes = 0;
  size_t writes = 0;
};

// About 1 MB of an answer: prose with inline styles and headings, and Python and Rust fences
// making up half of the bytes.
std::string sample_answer(size_t target) {
  const std::string prose =
      "## Step\n"
      "The function `parse_config` reads the **whole** file and returns a record; see the\n"
      "notes below for the error cases, which are reported with their line numbers.\n"
      "- first item with `code`\n- second item, plain\n\n";
  const std::string python =
      "```python\n"
      "def parse_config(path: str) -> dict:\n"
      "    \"\"\"Read the file.\"\"\"\n"
      "    with open(path) as f:  # text mode\n"
      "        return {k: v for k, v in (l.split('=') for l in f)}\n"
      "```\n";
  const std::string rust =
      "```rust\n"
      "fn main() {\n"
      "    let xs: Vec<u32> = (0..10).map(|x| x * 2).collect();\n"
      "    println!(\"{:?}\", xs);\n"
      "}\n"
      "```\n";
  std::string out;
  size_t code = 0, text = 0;
  bool flip = false;
  while (out.size() < target) {
    // Adds code while code bytes do not exceed prose bytes, keeping each near half: 0 <= 0 picks
    // the Python block, then prose is added until its bytes catch up, then the Rust block follows.
    if (code <= text) {
      const std::string& block = flip ? rust : python;
      flip = !flip;
      out += block;
      code += block.size();
    } else {
      out += prose;
      text += prose.size();
    }
  }
  return out;
}

// About 1 MB of prose with inline styles, headings and lists, no code block.
std::string sample_prose(size_t target) {
  const std::string prose =
      "## Step\n"
      "The function `parse_config` reads the **whole** file and returns a record; see the\n"
      "notes below for the error cases, which are reported with their line numbers.\n"
      "- first item with `code`\n- second item, plain\n\n";
  std::string out;
  while (out.size() < target) out += prose;
  return out;
}

// Arg 0: plain; 1: styled; 2: styled prose only (no code block, so no highlighter: what the
// renderer itself costs).
void BM_StreamingDeltas(benchmark::State& state) {
  // Arg 2 swaps in prose only; args 0 and 1 share the mixed answer and differ only in styled.
  const std::string answer = state.range(0) == 2 ? sample_prose(1 << 20) : sample_answer(1 << 20);
  bool styled = state.range(0) != 0;
  if (styled) shared_highlight_engine();  // the one-time load is measured elsewhere
  // Fixed seed: each run sees the same sequence of delta lengths, and the sequence continues
  // across iterations rather than restarting.
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> len(1, 8);
  size_t writes = 0;
  size_t deltas = 0;
  for (auto _ : state) {
    deltas = 0;
    CountingSink sink;
    StreamingOptions o;
    o.styled = styled;
    StreamingMarkdownRenderer r(sink, o);
    for (size_t i = 0; i < answer.size();) {
      // min trims the last delta to the bytes left.
      size_t n = std::min(len(rng), answer.size() - i);
      (void)r.push(std::string_view(answer).substr(i, n));
      i += n;
      ++deltas;
    }
    (void)r.finish();
    // Taken from the last iteration.
    writes = sink.writes;
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  // Writes scaled to 1 MiB of input: writes × 1,048,576 / the answer's size.
  state.counters["writes_per_MB"] = static_cast<double>(writes) * (1 << 20) / answer.size();
  state.counters["writes_per_delta"] = static_cast<double>(writes) / static_cast<double>(deltas);
}
BENCHMARK(BM_StreamingDeltas)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// A four-line cycle (def, assignment with escapes, comprehension, blank); every line, the blank
// one too, ends in '\n'.
std::string python_block(size_t lines) {
  std::string code;
  for (size_t i = 0; i < lines; ++i) {
    switch (i % 4) {
      case 0:
        code += "def f" + std::to_string(i) + "(x, y=2):  # comment\n";
        break;
      case 1:
        code += "    s = \"text \\n with escapes\" + str(x)\n";
        break;
      case 2:
        code += "    return [v * 1.5 for v in range(y) if v % 3 == 0]\n";
        break;
      default:
        code += "\n";
        break;
    }
  }
  return code;
}

void BM_HighlightBlock(benchmark::State& state) {
  HighlightEngine* engine = shared_highlight_engine();
  if (!engine) {
    state.SkipWithError("highlight module not loaded");
    return;
  }
  const size_t lines = 10000;
  const std::string code = python_block(lines);
  size_t grammar = *syntax_name_for_fence(engine->grammars(), "python");
  size_t theme = *streaming_theme(engine->themes());
  for (auto _ : state) {
    // A new highlighter each iteration, so every pass highlights the block from its first line.
    auto hl = engine->line_highlighter(grammar, theme);
    std::string out, error;
    size_t pos = 0;
    while (pos < code.size()) {
      // Every line ends in '\n', so find never returns npos; nl is one past the newline, and each
      // slice keeps it.
      size_t nl = code.find('\n', pos) + 1;
      hl->highlight_line(std::string_view(code).substr(pos, nl - pos), out, error);
      pos = nl;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // kIsIterationInvariantRate multiplies lines by the iteration count and divides by the time,
  // giving lines per second.
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HighlightBlock)->Unit(benchmark::kMillisecond);

void BM_DocumentWithBlock(benchmark::State& state) {
  shared_highlight_engine();
  const size_t lines = 10000;
  // The same 10,000 lines as BM_HighlightBlock, inside a fence after a styled intro, so the time
  // includes the document work around the highlighter.
  const std::string doc = "Intro **text**.\n\n```python\n" + python_block(lines) + "```\n";
  RenderOptions o;
  o.styled = true;
  for (auto _ : state) {
    auto r = render_markdown_to_string(doc, o);
    benchmark::DoNotOptimize(r.ok());
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DocumentWithBlock)->Unit(benchmark::kMillisecond);

void BM_DocumentAnswer(benchmark::State& state) {
  shared_highlight_engine();
  // 64 KiB of the mixed answer, rendered at 80 columns.
  const std::string doc = sample_answer(64 << 10);
  RenderOptions o;
  o.styled = true;
  o.columns = 80;
  for (auto _ : state) {
    auto r = render_markdown_to_string(doc, o);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DocumentAnswer)->Unit(benchmark::kMillisecond);

void BM_DisplayWidth(benchmark::State& state) {
  // One string mixes escape sequences with box-drawing and symbol characters; the other has wide
  // characters, emoji and an accented letter beside ASCII.
  const std::string ascii = "\x1b[90m╭─ \x1b[1;36m✳ gpt-4o\x1b[90m · default · 42% ─── main ─╮";
  const std::string cjk = "中文的状态行 😀 👨‍👩‍👧 é and ascii";
  for (auto _ : state) {
    benchmark::DoNotOptimize(display_width(ascii));
    benchmark::DoNotOptimize(display_width(cjk));
  }
}
BENCHMARK(BM_DisplayWidth);

void BM_ModuleOpen(benchmark::State& state) {
  // Loading the grammar and theme sets again (the module itself stays loaded).
  auto module =
      platform::load_module_interface<HighlightModule>("highlight", kHighlightInterfaceVersion);
  if (!module.ok()) {
    state.SkipWithError("highlight module not loaded");
    return;
  }
  for (auto _ : state) {
    std::string error;
    auto engine = (*module)->open(error);
    benchmark::DoNotOptimize(engine.get());
  }
}
BENCHMARK(BM_ModuleOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kavrin::render
