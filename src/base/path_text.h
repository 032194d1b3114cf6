// The one conversion between paths and text. A path's native form is bytes on Linux but UTF-16
// on Windows, where a path built from a narrow string would read it in the ANSI code page:
// every conversion goes through these two, which read and write UTF-8 on both.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kavrin::base {

// The path as text: its bytes on Linux (not necessarily valid UTF-8), UTF-8 on Windows.
inline std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return p.native();
#endif
}

// A path from UTF-8 text (from the model, a setting, a command line).
inline std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace kavrin::base
