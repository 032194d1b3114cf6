// Values that start-up hands to code running later in the process: the --setting status-line
// command and the user-added instructions for the system prompt. Each is written once at
// start-up and may be read from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrin::config {

// Replaces the status-line override; nullopt clears it.
void set_statusline_override(std::optional<std::string> command);

// The override when set, else the workspace value, else the configured one.
std::optional<std::string> effective_statusline(const std::optional<std::string>& workspace,
                                                const std::optional<std::string>& configured);

// Replaces the user-added instructions.
void set_user_added_instructions(std::vector<std::string> instructions);
// A copy of them (empty until set).
std::vector<std::string> user_added_instructions();

}  // namespace kavrin::config
