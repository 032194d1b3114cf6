// Starting applications by name: an absolute path, a name of the table ("browser", "terminal",
// "editor", "files") or any program on PATH, with an argument list passed as it is (no shell).
// The application is detached and outlives the call and Kavrin.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/outcome.h"

namespace kavrin::desktop {

// The program a name stands for; nullopt when nothing is found (the start then fails with
// "file not found").
std::optional<std::filesystem::path> resolve_app(const std::string& name);

// "Launched {}{}" with the duration, or the failure "Could not launch {}: {}". A program that
// ends within kLaunchWatch is reported with its status and output: a failure unless it ended
// with success (a launcher that handed the work on).
Outcome launch_app(const std::string& name, const std::vector<std::string>& args);

inline constexpr std::chrono::milliseconds kLaunchWatch{1000};

}  // namespace kavrin::desktop
