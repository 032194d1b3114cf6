// Starting applications on Windows: a known application's fixed path, else "{name}.exe" left to
// the shell's own search, opened with ShellExecuteW.

// windows.h (through win_util.h) comes before shellapi.h.
// clang-format off
#include "platform/win/win_util.h"
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "desktop/launch.h"

namespace kavrin::desktop {

namespace {

struct KnownWinApp {
  std::string_view name;
  std::initializer_list<std::string_view> candidates;
};

const KnownWinApp kKnownWinApps[] = {
    {"cmd", {"C:\\Windows\\System32\\cmd.exe"}},
    {"calc", {"C:\\Windows\\System32\\calc.exe"}},
    {"calculator", {"C:\\Windows\\System32\\calc.exe"}},
    {"paint", {"C:\\Windows\\System32\\mspaint.exe"}},
    {"mspaint", {"C:\\Windows\\System32\\mspaint.exe"}},
    {"notepad", {"C:\\Windows\\System32\\notepad.exe", "C:\\Windows\\notepad.exe"}},
    {"excel",
     {"C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE",
      "C:\\Program Files (x86)\\Microsoft Office\\root\\Office16\\EXCEL.EXE"}},
};

bool is_file_win(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::string shell_execute_reason(INT_PTR code) {
  switch (code) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 5:
      return "access denied";
    case 11:
      return "out of memory (invalid exe format)";
    default:
      return "ShellExecuteW returned " + std::to_string(code);
  }
}

}  // namespace

std::optional<std::filesystem::path> resolve_app(const std::string& name) {
  std::filesystem::path given(platform::win::widen(name));
  if (given.is_absolute() && is_file_win(given)) return given;
  std::string key = base::ascii_lower(name);
  for (const auto& app : kKnownWinApps) {
    if (app.name != key) continue;
    for (std::string_view c : app.candidates) {
      std::filesystem::path candidate(platform::win::widen(c));
      if (is_file_win(candidate)) return candidate;
    }
  }
  // The shell searches for a bare name itself.
  if (name.size() > 3 && name.ends_with(".exe")) return given;
  return std::filesystem::path(platform::win::widen(name + ".exe"));
}

Outcome launch_app(const std::string& name, const std::vector<std::string>& args,
                   const WindowLister&) {
  auto start = std::chrono::steady_clock::now();
  std::filesystem::path file = *resolve_app(name);
  std::wstring params = platform::win::widen(base::join(args, " "));
  auto code = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL));
  if (code <= 32) return launch_failure(name, shell_execute_reason(code));
  return with_duration(success(launched_text(name, args)), start);
}

}  // namespace kavrin::desktop
