/*
 * Both helpers query platform::current_dir on every call and fall back to "." when it fails; the
 * text form passes through lossy_utf8.
 */
#include "cli/workdir.h"

#include "base/path_text.h"
#include "base/utf8.h"
#include "platform/env.h"

namespace kavrin::cli {

std::filesystem::path current_dir_or_dot() {
  if (auto dir = platform::current_dir()) return *dir;
  return ".";
}

std::string current_dir_text() {
  if (auto dir = platform::current_dir()) return base::lossy_utf8(base::path_text(*dir));
  return ".";
}

}  // namespace kavrin::cli
