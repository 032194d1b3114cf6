// What the prompt tells the model about how the project in the work dir is built, tested and
// linted: marker files of the ecosystems known here, --version probes of their tools, and the
// configuration files that matter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "context/prompt_probe.h"

namespace kavrin::context {

struct ProjectProfile {
  std::vector<std::string> types;
  std::vector<std::string> versions;
  std::vector<std::string> build;
  std::vector<std::string> test;
  std::vector<std::string> lint;
  std::vector<std::string> configs;
  bool operator==(const ProjectProfile&) const = default;
};

// Never fails; at most five probes, each bounded by the probe time limit. No rustc probe when a
// `rust-toolchain` or `rust-toolchain.toml` file lies in the work dir or above it: rustup would
// run the toolchain it names, which may be the repository's own program. A run detects this
// once (see SystemPromptOptions::project_summary).
ProjectProfile detect_project_profile(const std::filesystem::path& work_dir,
                                      const ProbeOptions& options = {});

// "- Project type: ...\n- Versions: ..." for the non-empty lists, trimmed; empty when all are.
std::string format_project_summary(const ProjectProfile& profile);

// `program --version`: stdout when it exited 0 (stderr when stdout is empty), stdout only
// otherwise; trimmed; nothing when empty or when it could not run.
std::optional<std::string> probe_tool_version(const std::string& program,
                                              const std::filesystem::path& work_dir,
                                              const ProbeOptions& options = {});

// The 13 marker files of the prompt's one-line project type, in table order.
std::vector<std::string> project_marker_labels(const std::filesystem::path& work_dir);

}  // namespace kavrin::context
