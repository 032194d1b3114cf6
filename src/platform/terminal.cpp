/*
 * Applies the portable rules over the system's terminal facts: NO_COLOR turns styling off, and a
 * width comes from the first stream with a window, else from COLUMNS, else 80.
 */
#include "platform/terminal.h"

#include <initializer_list>

#include "base/text.h"
#include "platform/env.h"
#include "platform/terminal_os.h"

namespace kavrin::platform {

namespace {

// COLUMNS as the user set it (digits only, within reason), else 80.
int columns_without_terminal() {
  if (auto text = env_var("COLUMNS"))
    if (auto v = base::parse_u64(*text); v && *v > 0 && *v <= 10000) return static_cast<int>(*v);
  return 80;
}

}  // namespace

bool no_color_requested() {
  auto nc = env_var_unicode("NO_COLOR");
  return nc && !nc->empty();
}

bool color_enabled(StdStream s) {
  return !no_color_requested() && os_styles_shown(s);
}

int terminal_columns() {
  for (StdStream s : {StdStream::Out, StdStream::Err, StdStream::In})
    if (auto c = os_stream_columns(s)) return *c;
  return columns_without_terminal();
}

int stream_columns(StdStream s) {
  if (auto c = os_stream_columns(s)) return *c;
  return columns_without_terminal();
}

}  // namespace kavrin::platform
