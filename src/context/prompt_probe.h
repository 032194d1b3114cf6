// Child processes of a system-prompt build: the tool version probes (git goes through the tools'
// git runner). Each runs with the work dir as its directory, stdin from /dev/null, and a time
// limit after which its whole process group is killed, so a hanging probe never blocks the
// prompt.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavrin::context {

inline constexpr std::chrono::milliseconds PROBE_TIME_LIMIT{5'000};

struct ProbeOptions {
  std::chrono::milliseconds time_limit = PROBE_TIME_LIMIT;
};

struct ProbeOutput {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  std::string out;     // decoded as UTF-8, invalid sequences replaced
  std::string err;
};

// Nothing when the program cannot be started or did not end within the limit.
std::optional<ProbeOutput> run_probe(const std::vector<std::string>& argv,
                                     const std::filesystem::path& cwd, const ProbeOptions& options);

}  // namespace kavrin::context
