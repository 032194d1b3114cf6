// Starting applications by name: an absolute path, a name of the system's table or a program
// the system finds. Linux (launch_start.cpp): the table is "browser", "terminal", "editor",
// "files", other names are looked up on PATH, and the argument list is passed as it is (no
// shell). Windows (win/launch_start.cpp): the table is "cmd", "calc", "paint", "notepad",
// "excel", other names go to the shell as "{name}.exe", and the arguments are joined with
// blanks into one parameter text. The application outlives the call and Kavrin.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_api.h"
#include "desktop/outcome.h"

namespace kavrin::desktop {

// The program a name stands for; nullopt when nothing is found (the start then fails with
// "file not found").
std::optional<std::filesystem::path> resolve_app(const std::string& name);

// The windows listed now; a launch looks for a titled one that was not listed when it started.
using WindowLister = std::function<std::vector<WindowEntry>()>;

// "Launched {}{}" and what became of the program within kLaunchWatch, with the duration; or the
// failure "Could not launch {}: {}". The watch ends early once a window that was not there
// before appears, and once the program has ended and no window is awaited (`windows` empty, or
// the program failed). A program that ended with success (a launcher that handed the work on)
// is watched for a new window until the watch ends. Windows: the shell's answer only.
Outcome launch_app(const std::string& name, const std::vector<std::string>& args,
                   const WindowLister& windows = {});

// Long enough for a launcher that fails slowly (xdg-open as root gives up after about 7 s).
inline constexpr std::chrono::milliseconds kLaunchWatch{10000};

// "Launched {name}", with " with args: {joined}" when the joined arguments are not empty.
std::string launched_text(const std::string& name, const std::vector<std::string>& args);
// The failure "Could not launch {name}: {reason}".
Outcome launch_failure(const std::string& name, const std::string& reason);

}  // namespace kavrin::desktop
