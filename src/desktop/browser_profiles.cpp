#include "desktop/browser_profiles.h"

#include <climits>
#include <system_error>

#include "base/log.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/time_util.h"
#include "platform/dir_entry.h"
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

// A run profile left alone for this long after its last change is no longer being made.
constexpr auto kStaleAfter = std::chrono::minutes(1);

// The socket folder the profile's browser made, when the profile's link names one of the
// browser's own ("org.chromium.Chromium.…", "com.google.Chrome.…", with or without a leading
// dot) lying directly in the temporary folder and belonging to this user: a link planted to
// lead anywhere else names nothing to remove.
std::optional<std::filesystem::path> socket_folder(const std::filesystem::path& profile,
                                                   const std::filesystem::path& temp_folder) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(profile / "SingletonSocket", ec);
  if (ec || !target.is_absolute()) return std::nullopt;
  std::filesystem::path folder = target.lexically_normal().parent_path();
  std::filesystem::path temp = temp_folder.lexically_normal();
  if (!temp.has_filename()) temp = temp.parent_path();  // "/tmp/"
  if (folder.parent_path() != temp) return std::nullopt;
  std::string name = base::path_text(folder.filename());
  if (name.starts_with(".")) name.erase(0, 1);
  if (!name.starts_with("org.chromium.") && !name.starts_with("com.google.Chrome."))
    return std::nullopt;
  if (!platform::is_own_dir(folder)) return std::nullopt;
  return folder;
}

void remove_socket_folder(const std::filesystem::path& profile,
                          const std::filesystem::path& temp_folder) {
  auto folder = socket_folder(profile, temp_folder);
  if (!folder) return;
  (void)platform::remove_tree(*folder);
}

bool changed_lately(const std::filesystem::path& dir) {
  std::error_code ec;
  auto changed = std::filesystem::last_write_time(dir, ec);
  return ec || std::filesystem::file_time_type::clock::now() - changed < kStaleAfter;
}

void remove_profile_held(const std::filesystem::path& dir, platform::DirLock lock,
                         const std::filesystem::path& temp_folder) {
  remove_socket_folder(dir, temp_folder);
  if (auto removed = std::move(lock).remove_dir_and_unlock(dir); !removed.ok())
    KLOG_WARN(kProfilesTarget, "Could not remove the browser profile " + base::path_text(dir) +
                                   ": " + removed.error().message());
}

}  // namespace

bool profile_held_by_live_browser(const std::filesystem::path& profile) {
  std::error_code ec;
  std::string mark = base::path_text(std::filesystem::read_symlink(profile / "SingletonLock", ec));
  if (ec) return false;
  size_t dash = mark.rfind('-');
  if (dash == std::string::npos) return true;  // a mark of another form: left alone
  auto pid = base::parse_u64(std::string_view(mark).substr(dash + 1));
  if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(INT_MAX)) return true;
  if (mark.substr(0, dash) != platform::host_name()) return true;
  return platform::process_exists(static_cast<int>(*pid));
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

void remove_run_profile(RunProfile profile) {
  remove_profile_held(profile.dir, std::move(profile.lock), browser_temp_folder());
}

std::filesystem::path browser_temp_folder() {
  if (auto tmp = platform::env_var("TMPDIR"); tmp && !tmp->empty()) {
    std::filesystem::path dir = base::path_from_text(*tmp);
    if (dir.is_absolute()) return dir;
  }
  return base::path_from_text("/tmp");
}

void sweep_stale_profiles(const std::filesystem::path& shared,
                          const std::filesystem::path& temp_folder) {
  std::error_code ec;
  // A browser of the shared profile that was killed left its marks and its socket folder.
  if (platform::is_link(shared / "SingletonLock") && !profile_held_by_live_browser(shared)) {
    remove_socket_folder(shared, temp_folder);
    for (const char* mark : kSingletonMarks)
      std::filesystem::remove(shared / base::path_from_text(mark), ec);
  }
  const std::string prefix = run_prefix(shared);
  for (const auto& entry : std::filesystem::directory_iterator(shared.parent_path(), ec)) {
    if (!base::path_text(entry.path().filename()).starts_with(prefix)) continue;
    // Another user's folder (the parent may be shared), a link, or one a run is still making.
    if (!platform::is_own_dir(entry.path()) || changed_lately(entry.path())) continue;
    // Held by its run, or used by a browser that outlived it: not ours to remove.
    auto lock = platform::DirLock::acquire(entry.path(), std::chrono::milliseconds(0));
    if (!lock.ok() || profile_held_by_live_browser(entry.path())) continue;
    remove_profile_held(entry.path(), std::move(*lock), temp_folder);
    KLOG_INFO(kProfilesTarget,
              "Removed the browser profile of a stopped run: " + base::path_text(entry.path()));
  }
}

}  // namespace kavrin::desktop
