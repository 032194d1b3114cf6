/*
 * Runs one probe program under a time limit through the platform process runner and turns the
 * captured output into a ProbeOutput, or nothing when the program could not run or did not exit by
 * itself.
 */
#include "context/prompt_probe.h"

#include "base/utf8.h"
#include "platform/process.h"

namespace kavrin::context {

namespace {

std::optional<ProbeOutput> run_with(platform::ProcessSpec spec, const ProbeOptions& options) {
  auto run = platform::run_capture(spec, options.time_limit);
  if (!run.ok()) return std::nullopt;
  const auto& outcome = run->outcome;
  // A run killed at the time limit ends other than Exited, so it gives nothing.
  if (outcome.end != platform::RunOutcome::End::Exited) return std::nullopt;
  ProbeOutput p;
  p.exit_code = outcome.status.exited() ? outcome.status.code : -1;
  p.out = base::lossy_utf8(run->out);
  p.err = base::lossy_utf8(run->err);
  return p;
}

}  // namespace

std::optional<ProbeOutput> run_probe(const std::vector<std::string>& argv,
                                     const std::filesystem::path& cwd,
                                     const ProbeOptions& options) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  // An empty cwd leaves the spec's directory unset.
  if (!cwd.empty()) spec.cwd = cwd;
  return run_with(std::move(spec), options);
}

}  // namespace kavrin::context
