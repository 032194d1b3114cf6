#include <system_error>

#include "desktop/cdp_connection.h"

namespace kavrin::desktop {

std::optional<std::filesystem::path> find_browser() {
  // Chrome where its installer puts it, for all users or the older 32-bit build; Edge, the
  // same engine, is on every Windows 10 and 11.
  static const wchar_t* const kInstalled[] = {
      L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
      L"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
      L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
      L"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
  };
  for (const wchar_t* path : kInstalled) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status)) return std::filesystem::path(path);
  }
  return std::nullopt;
}

}  // namespace kavrin::desktop
