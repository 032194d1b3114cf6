/*
 * Finds the user's roaming application data folder through the shell's known-folder lookup.
 */
#include "platform/known_folders.h"

#include <shlobj.h>

#include "platform/win/win_util.h"

namespace kavrin::platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw && *raw)
    out = std::filesystem::path(raw);
  if (raw) ::CoTaskMemFree(raw);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  // The roaming folder is given only when the local one resolves as well; an empty answer counts
  // as none.
  if (!roaming || !known_folder(FOLDERID_LocalAppData)) return std::nullopt;
  return roaming;
}

}  // namespace kavrin::platform
