// Starting applications on Linux: a program found on PATH, started detached and watched for a
// moment.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/path_text.h"
#include "base/terminal_text.h"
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

// "after {n} ms", from the launch's start.
std::string ms_since(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start);
  return std::to_string(ms.count()) + " ms";
}

std::string ended_text(const platform::ExitStatus& end,
                       std::chrono::steady_clock::time_point start) {
  std::string how = end.signal ? "was killed by signal " + std::to_string(end.signal)
                               : "exited with status " + std::to_string(end.code);
  return how + " after " + ms_since(start);
}

// Tells whether a titled window that was not listed when the launch began has appeared.
struct NewWindowWatch {
  explicit NewWindowWatch(const WindowLister& lister) : list(lister) {
    if (list)
      for (const auto& w : list()) before.push_back(w.id);
  }
  bool appeared(std::chrono::steady_clock::time_point start) {
    if (found || !list) return found.has_value();
    for (const auto& w : list()) {
      if (w.title.empty() || std::find(before.begin(), before.end(), w.id) != before.end())
        continue;
      found = base::strip_terminal_controls_one_line(w.title);
      found_after = ms_since(start);
      return true;
    }
    return false;
  }
  std::string found_text() const {
    return "a new window appeared after " + found_after + ": \"" + *found + "\"";
  }
  std::string none_text() const {
    if (!list) return "no window was looked for";
    return "no new window appeared within " + std::to_string(kLaunchWatch.count()) + " ms";
  }

  const WindowLister& list;
  std::vector<uint64_t> before;
  std::optional<std::string> found;
  std::string found_after;
};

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

Outcome launch_app(const std::string& name, const std::vector<std::string>& args,
                   const WindowLister& windows) {
  auto start = std::chrono::steady_clock::now();
  std::optional<std::filesystem::path> program = resolve_app(name);
  if (!program) return launch_failure(name, platform::start_error_reason(ENOENT));
  std::vector<std::string> argv{base::path_text(*program)};
  argv.insert(argv.end(), args.begin(), args.end());
  NewWindowWatch watch(windows);
  platform::DetachedStart started = platform::start_detached(
      base::path_text(*program), argv, kLaunchWatch, [&] { return watch.appeared(start); });
  if (started.error != 0) return launch_failure(name, platform::start_error_reason(started.error));
  std::string pid = "pid " + std::to_string(started.pid);
  if (!started.early_exit) {
    std::string state = watch.found ? pid + " is running; " + watch.found_text()
                                    : pid + " is still running; " + watch.none_text();
    return with_duration(success(launched_text(name, args) + "\n" + state), start);
  }
  const platform::ExitStatus& end = *started.early_exit;
  std::string how = pid + " " + ended_text(end, start);
  std::string output = launch_output_text(started.early_output);
  if (!end.success()) return launch_failure(name, how + output);
  // Launchers (xdg-open, an editor that hands the file to its running instance) end at once
  // with success; the window, if any, comes from the program they handed the work to.
  if (windows) {
    while (!watch.appeared(start) && std::chrono::steady_clock::now() - start < kLaunchWatch)
      pause_ms(static_cast<int>(platform::kDetachedWatchSlice.count()));
  }
  std::string after = !windows      ? ""
                      : watch.found ? "; " + watch.found_text()
                                    : "; " + watch.none_text();
  return with_duration(success(launched_text(name, args) + "\n" + how +
                               " (a launcher hands the work on)" + after + output),
                       start);
}

}  // namespace kavrin::desktop
