#include "platform/terminal.h"

#include <cstdint>
#include <optional>

#include "base/text.h"
#include "platform/env.h"
#include "platform/terminal_os.h"

namespace kavrin::platform {

namespace {

constexpr int kFallbackColumns = 80;

}  // namespace

bool no_color_requested() {
  auto nc = env_var_unicode("NO_COLOR");
  return nc && !nc->empty();
}

bool color_enabled(StdStream s) {
  return !no_color_requested() && os_escapes_understood(s);
}

int terminal_columns() {
  if (auto cols = os_window_columns()) return *cols;
  if (auto c = env_var("COLUMNS")) {
    auto v = base::parse_u64(*c);
    if (v && *v > 0 && *v <= INT32_MAX) return static_cast<int>(*v);
  }
  return kFallbackColumns;
}

}  // namespace kavrin::platform
