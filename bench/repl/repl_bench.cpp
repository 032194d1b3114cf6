// Keystroke to redraw in the chat's line editor: one key fed to the editing state, with the
// hint (which reads every custom command file again) and the colouring of the redrawn line.
#include <benchmark/benchmark.h>

#include "repl/line_editor.h"
#include "repl/repl_helper.h"
#include "support/test_util.h"

namespace {

using kavrin::repl::EditorPrompt;
using kavrin::repl::EditSession;
using kavrin::repl::ReplHelper;

void BM_KeystrokeRedraw(benchmark::State& state, const char* start) {
  kavrin::test::TempDir config;
  kavrin::test::TempDir work;
  for (int i = 0; i < state.range(0); ++i) {
    config.write("commands/cmd" + std::to_string(i) + ".md",
                 "---\ndescription: command " + std::to_string(i) +
                     "\nargument-hint: <x>\n---\nDo thing " + std::to_string(i) +
                     " with $ARGUMENTS.\n");
  }
  ReplHelper helper(work.path(), config.path(), true);
  EditSession session(&helper, EditorPrompt{"│ ❯ work ", "│ ❯ work "}, nullptr, true, 120);
  std::string out;
  session.feed(start, out);
  for (auto _ : state) {
    out.clear();
    session.feed("z", out);
    session.feed("\x7f", out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetLabel("per item: one keystroke and its redraw");
}

BENCHMARK_CAPTURE(BM_KeystrokeRedraw, slash_line, "/cm")->Arg(0)->Arg(200);
BENCHMARK_CAPTURE(BM_KeystrokeRedraw, prompt_line, "explain the code")->Arg(200);

}  // namespace
