// The rules files joined for the system prompt: the global CLAUDE.md of the configuration
// directory, ~/.kavrinrules, and the work dir's .kavrinrules, CLAUDE.md, AGENTS.md and
// CLAUDE.local.md. Each file goes through the capped reader of the tool set; a work dir file
// that leads out of the work dir is not read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kavrin::context {

// The joined, trimmed text; nothing when no file contributed. Reads afresh at every call.
std::optional<std::string> load_rules(const std::filesystem::path& work_dir);

}  // namespace kavrin::context
