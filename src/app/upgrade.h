// The version check before a chat and the self-upgrade: both read the version manifest at the
// downloads base; the upgrade downloads this platform's executable, checks its SHA-256 against
// the manifest and only then renames it over the running executable. On Windows, where a
// running executable cannot be replaced, the verified file waits beside it as "<exe>.upgrade"
// and a batch script started hidden swaps it in once the program has exited.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::net {
class HttpClient;
}

namespace kavrin::app {

inline constexpr const char* kDownloadsBase = "https://downloads.tarnwhistle.com/";
inline constexpr const char* kManifestName = "kavrin-cli-version.json";
#ifdef _WIN32
inline constexpr const char* kManifestPlatformKey = "windows";
inline constexpr const char* kAssetName = "kavrin-x86_64-pc-windows-gnu.exe";
#else
inline constexpr const char* kManifestPlatformKey = "linux";
inline constexpr const char* kAssetName = "kavrin-linux-x86_64";
#endif
// A release executable is tens of MB; a download past this is refused.
inline constexpr uint64_t kAssetLimit = 256u << 20;

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "v1.2.3", "vv1.2", "7", "+1.0.0"; pieces after the third are ignored; none for anything else.
std::optional<Version> parse_version(std::string_view text);

// The base the product uses: KAVRIN_DOWNLOADS_BASE when it is set to an https:// address (a
// mirror, or a test server), else the built-in one. Always ends in "/".
std::string downloads_base();

// Prints a grey one-line notice when the manifest names a newer version; silent on any failure.
void check_latest_version(const std::string& base,
                          std::chrono::milliseconds limit = std::chrono::seconds(3),
                          net::HttpClient* http = nullptr);

struct UpgradeTarget {
  std::string base;                  // ends in "/"
  std::filesystem::path executable;  // the file to replace
  net::HttpClient* http = nullptr;   // null: the process-wide client
  uint64_t asset_limit = kAssetLimit;
};

// The deferred swap's batch script (CR LF lines): while a program named `exe_name` runs it
// waits, then moves `download_name` over it in the script's own folder, and deletes itself.
// Both names stand in quotes, and a "%" in them is doubled, so no name changes what it does.
std::string deferred_swap_script(std::string_view exe_name, std::string_view download_name);

// The upgrade; its texts go to standard output, its failures are the error's message.
base::Result<void> self_upgrade(const UpgradeTarget& target);

}  // namespace kavrin::app
