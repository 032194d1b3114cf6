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

// Watches for titled windows that were not listed when the launch began, and tells whose they
// are: the launched program's (its pid or a process it started, as the window names it), one
// that names no process, or another program's that opened meanwhile.
class NewWindowWatch {
 public:
  explicit NewWindowWatch(const WindowLister& lister) : list_(lister) {
    if (list_)
      for (const auto& w : list_()) seen_.push_back(w.id);
  }

  bool watching() const { return static_cast<bool>(list_); }
  bool found() const { return found_.has_value(); }

  // Looks once. True when the watch can end: a window of the program's own appeared, or one that
  // names no process; once the program has ended (`ended`), any new window.
  bool settled(int pid, std::chrono::steady_clock::time_point start, bool ended) {
    if (found_ || !list_) return found_.has_value();
    for (const auto& w : list_()) {
      if (w.title.empty() || std::find(seen_.begin(), seen_.end(), w.id) != seen_.end()) continue;
      seen_.push_back(w.id);
      std::string title = "\"" + base::strip_terminal_controls_one_line(w.title) + "\"";
      std::string after = "after " + ms_since(start);
      if (w.pid > 0 && platform::started_by(w.pid, pid)) {
        found_ = "a new window appeared " + after + ": " + title;
      } else if (w.pid <= 0) {
        found_ = "a new window appeared " + after + (ended ? "" : " while the program ran") +
                 ", not known to be its own (the window names no process): " + title;
      } else if (ended) {
        found_ = "a window of another process (pid " + std::to_string(w.pid) + ") appeared " +
                 after + ": " + title;
      } else if (!other_) {
        other_ = "a window of another process (pid " + std::to_string(w.pid) +
                 ") appeared meanwhile: " + title;
      }
      if (found_) return true;
    }
    return false;
  }

  // What was found, or what was not.
  std::string text() const {
    if (found_) return *found_;
    if (!list_) return "no window was looked for";
    std::string within = " within " + std::to_string(kLaunchWatch.count()) + " ms";
    if (!other_) return "no new window appeared" + within;
    return "no window of its own appeared" + within + "; " + *other_;
  }

 private:
  const WindowLister& list_;
  std::vector<uint64_t> seen_;
  std::optional<std::string> found_;
  std::optional<std::string> other_;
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
  platform::DetachedStart started =
      platform::start_detached(base::path_text(*program), argv, kLaunchWatch,
                               [&](int pid) { return watch.settled(pid, start, false); });
  if (started.error != 0) return launch_failure(name, platform::start_error_reason(started.error));
  std::string pid = "pid " + std::to_string(started.pid);
  if (!started.early_exit) {
    std::string state = watch.found() ? pid + " is running; " + watch.text()
                                      : pid + " is still running; " + watch.text();
    return with_duration(success(launched_text(name, args) + "\n" + state), start);
  }
  const platform::ExitStatus& end = *started.early_exit;
  std::string how = pid + " " + ended_text(end, start);
  std::string output = launch_output_text(started.early_output);
  if (!end.success()) return launch_failure(name, how + output);
  // Launchers (xdg-open, an editor that hands the file to its running instance) end at once
  // with success; the window, if any, comes from the program they handed the work to.
  if (watch.watching()) {
    while (!watch.settled(started.pid, start, true) &&
           std::chrono::steady_clock::now() - start < kLaunchWatch)
      pause_ms(static_cast<int>(platform::kDetachedWatchSlice.count()));
  }
  std::string after = watch.watching() ? "; " + watch.text() : "";
  return with_duration(success(launched_text(name, args) + "\n" + how +
                               " (a launcher hands the work on)" + after + output),
                       start);
}

}  // namespace kavrin::desktop
