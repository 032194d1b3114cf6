/*
 * Runs one line through the platform's shell in `dir`, collects standard output and standard error
 * as separate strings as the chunks arrive, and turns the run's end into an exit status and a
 * cancelled flag.
 */
#include "tools/shell_line.h"

#include <utility>

#include "platform/process.h"
#include "platform/shell.h"

namespace kavrin::tools {

base::Result<ShellLineOutput> run_shell_line(const std::string& line,
                                             const std::filesystem::path& dir,
                                             const std::atomic<bool>* cancel) {
  platform::ProcessSpec spec;
  spec.argv = platform::shell_argv(line);
  spec.cwd = dir;
  // The user typed this line himself: it keeps his whole environment.
  spec.inherit_secrets = true;
  ShellLineOutput result;
  platform::RunOptions options;
  // The callbacks append to `result` by reference; run_process blocks until the shell ends, so
  // `result` is still alive for every chunk.
  options.on_stdout = [&](std::string_view chunk) { result.out.append(chunk); };
  options.on_stderr = [&](std::string_view chunk) { result.err.append(chunk); };
  if (cancel) options.cancelled = [cancel] { return cancel->load(); };
  auto run = platform::run_process(spec, std::move(options));
  if (!run.ok()) return std::move(run).error();
  result.status = run->status.code_or_signal();
  result.cancelled = run->end == platform::RunOutcome::End::Cancelled;
  return result;
}

}  // namespace kavrin::tools
