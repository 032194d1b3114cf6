// Starting applications on Linux: a program found on PATH, started detached and watched for a
// moment.
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/path_text.h"
#include "base/utf8.h"
#include "desktop/launch.h"
#include "platform/detached_process.h"
#include "platform/env.h"

namespace kavrin::desktop {

namespace {

struct KnownApp {
  std::string_view name;
  std::initializer_list<std::string_view> candidates;  // "$EDITOR" reads the variable
};

const KnownApp kKnownApps[] = {
    {"browser", {"xdg-open"}},
    {"terminal", {"x-terminal-emulator", "xterm"}},
    {"editor", {"$EDITOR", "gedit", "mousepad"}},
    {"files", {"xdg-open"}},
};

bool is_regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// What an ended program wrote, cut, for the model.
std::string launch_output_text(const std::string& output) {
  constexpr size_t kShownChars = 2000;
  std::string_view trimmed = base::trim(output);
  if (trimmed.empty()) return " (no output)";
  std::string shown(base::take_chars(trimmed, kShownChars));
  if (shown.size() < trimmed.size()) shown += "...";
  return ". Output:\n" + shown;
}

}  // namespace

std::optional<std::filesystem::path> resolve_app(const std::string& name) {
  if (base::starts_with(name, "/")) {
    std::filesystem::path given = base::path_from_text(name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(given, ec)) return given;
  }
  std::string key = base::ascii_lower(name);
  for (const auto& app : kKnownApps) {
    if (app.name != key) continue;
    for (std::string_view c : app.candidates) {
      std::string program(c);
      if (c == "$EDITOR") {
        auto editor = platform::env_var("EDITOR");
        if (!editor || editor->empty()) continue;
        program = *editor;
      }
      if (auto found = platform::find_program(program)) return found;
    }
  }
  if (name.empty() || base::starts_with(name, "/")) return std::nullopt;
  return platform::find_program(name);
}

Outcome launch_app(const std::string& name, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  std::optional<std::filesystem::path> program = resolve_app(name);
  if (!program) return launch_failure(name, platform::start_error_reason(ENOENT));
  std::vector<std::string> argv{base::path_text(*program)};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::DetachedStart started =
      platform::start_detached(base::path_text(*program), argv, kLaunchWatch);
  if (started.error != 0) return launch_failure(name, platform::start_error_reason(started.error));
  std::string text = launched_text(name, args);
  if (!started.early_exit) return with_duration(success(std::move(text)), start);
  // A program that has already ended opened no window of its own: say how it ended.
  const platform::ExitStatus& end = *started.early_exit;
  std::string how = end.signal ? "was killed by signal " + std::to_string(end.signal)
                               : "exited with status " + std::to_string(end.code);
  std::string within = " within " + std::to_string(kLaunchWatch.count()) + " ms";
  std::string output = launch_output_text(started.early_output);
  // Launchers (xdg-open, an editor that hands the file to its running instance) end at once
  // with success.
  if (end.success())
    return with_duration(
        success(text + " (it " + how + within +
                "; any window comes from a program it handed the work to)" + output),
        start);
  return launch_failure(name, "it " + how + within + output);
}

}  // namespace kavrin::desktop
