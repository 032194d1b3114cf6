#include "desktop/browser_profiles.h"

#include <charconv>
#include <system_error>

#include "base/log.h"
#include "base/path_text.h"
#include "base/time_util.h"
#include "platform/env.h"
#include "platform/private_dir.h"
#include "platform/process_probe.h"

namespace kavrin::desktop {

namespace {

constexpr const char* kProfilesTarget = "kavrin::tools::cdp";
constexpr const char* kRunTag = "-run-";

std::string run_prefix(const std::filesystem::path& shared) {
  return base::path_text(shared.filename()) + kRunTag;
}

// The browser's marks of a live instance in its profile: links into the temporary folder.
constexpr const char* kSingletonMarks[] = {"SingletonLock", "SingletonSocket", "SingletonCookie"};

// The socket folder the profile's browser made in the temporary folder, when the profile's
// link names one of the browser's own ("org.chromium.Chromium.…", "com.google.Chrome.…", with
// or without a leading dot).
std::optional<std::filesystem::path> socket_folder(const std::filesystem::path& profile) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(profile / "SingletonSocket", ec);
  if (ec || !target.is_absolute()) return std::nullopt;
  std::filesystem::path folder = target.parent_path();
  std::string name = base::path_text(folder.filename());
  if (name.starts_with(".")) name.erase(0, 1);
  if (!name.starts_with("org.chromium.") && !name.starts_with("com.google.Chrome."))
    return std::nullopt;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
    return std::nullopt;
  return folder;
}

void remove_socket_folder(const std::filesystem::path& profile) {
  auto folder = socket_folder(profile);
  if (!folder) return;
  std::error_code ec;
  std::filesystem::remove_all(*folder, ec);
}

}  // namespace

bool profile_held_by_live_browser(const std::filesystem::path& profile) {
  std::error_code ec;
  std::string mark = base::path_text(std::filesystem::read_symlink(profile / "SingletonLock", ec));
  if (ec) return false;
  size_t dash = mark.rfind('-');
  if (dash == std::string::npos) return true;  // a mark of another form: left alone
  int pid = 0;
  auto [end, err] = std::from_chars(mark.data() + dash + 1, mark.data() + mark.size(), pid);
  if (err != std::errc() || end != mark.data() + mark.size()) return true;
  if (mark.substr(0, dash) != platform::host_name()) return true;
  return platform::process_exists(pid);
}

base::Result<RunProfile> make_run_profile(const std::filesystem::path& shared) {
  std::filesystem::path dir =
      shared.parent_path() /
      base::path_from_text(run_prefix(shared) + base::uuid_v4().substr(0, 8));
  if (auto made = platform::ensure_private_dir(dir); !made.ok())
    return base::Error("Refusing browser profile directory " + base::path_text(dir) + ": " +
                       made.error().message());
  auto lock = platform::DirLock::acquire(dir, std::chrono::milliseconds(0));
  if (!lock.ok())
    return base::Error("Cannot hold browser profile directory " + base::path_text(dir) + ": " +
                       lock.error().message());
  return RunProfile{std::move(dir), std::move(*lock)};
}

void sweep_stale_profiles(const std::filesystem::path& shared) {
  std::error_code ec;
  // A browser of the shared profile that was killed left its marks and its socket folder.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(shared / "SingletonLock", ec)) &&
      !profile_held_by_live_browser(shared)) {
    remove_socket_folder(shared);
    for (const char* mark : kSingletonMarks)
      std::filesystem::remove(shared / base::path_from_text(mark), ec);
  }
  const std::string prefix = run_prefix(shared);
  for (const auto& entry : std::filesystem::directory_iterator(shared.parent_path(), ec)) {
    if (!base::path_text(entry.path().filename()).starts_with(prefix)) continue;
    std::error_code kind_ec;
    if (!entry.is_directory(kind_ec) || entry.is_symlink(kind_ec)) continue;
    // Held by its run, or used by a browser that outlived it: not ours to remove.
    auto lock = platform::DirLock::acquire(entry.path(), std::chrono::milliseconds(0));
    if (!lock.ok() || profile_held_by_live_browser(entry.path())) continue;
    remove_socket_folder(entry.path());
    std::error_code rm_ec;
    std::filesystem::remove_all(entry.path(), rm_ec);
    KLOG_INFO(kProfilesTarget,
              "Removed the browser profile of a stopped run: " + base::path_text(entry.path()));
  }
}

}  // namespace kavrin::desktop
