#include "desktop/launch.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/utf8.h"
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

}  // namespace

std::optional<std::filesystem::path> resolve_app(const std::string& name) {
  if (base::starts_with(name, "/") && is_regular_file(name)) return std::filesystem::path(name);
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
  if (!program) return failure("Could not launch " + name + ": " + platform::start_error_reason(ENOENT));
  std::vector<std::string> argv{program->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::DetachedStart started = platform::start_detached(program->string(), argv);
  if (started.error != 0)
    return failure("Could not launch " + name + ": " + platform::start_error_reason(started.error));
  std::string shown;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) shown += ' ';
    shown += args[i];
  }
  std::string text = "Launched " + name;
  if (!shown.empty()) text += " with args: " + shown;
  return with_duration(success(std::move(text)), start);
}

}  // namespace kavrin::desktop
