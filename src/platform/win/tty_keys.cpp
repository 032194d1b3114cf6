/*
 * Shows a prompt on the console and passes each typed byte to `done` until it accepts one. It
 * returns true then, false once `still_wanted` turns false, or an error when output is not a
 * console or reading fails or ends. The input stays in win::ConsoleKeys' single-key mode while
 * `keys` lives, and bytes arrive from win::read_console_bytes in batches.
 */
#include "platform/tty_keys.h"

#include "platform/win/console_input.h"

namespace kavrin::platform {

namespace {

// How often, in milliseconds, a read wakes to ask still_wanted again; without still_wanted the
// read waits with no limit (-1).
constexpr int kWinStillWantedPollMs = 200;

}  // namespace

base::Result<bool> read_terminal_keys(std::string_view prompt,
                                      const std::function<bool(unsigned char)>& done,
                                      StdStream shown_on,
                                      const std::function<bool()>& still_wanted) {
  HANDLE out = ::GetStdHandle(shown_on == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // Only the output stream is tested here; the input handle is tested by keys.ok() below.
  if (!win::is_console(out))
    return base::Error(shown_on == StdStream::Out ? "standard output is not a terminal"
                                                  : "standard error is not a terminal");
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  win::ConsoleKeys keys(in);
  if (!keys.ok())
    return base::Error("cannot open the terminal: " + win::error_text(::GetLastError()));
  // Keys typed before the question is shown never answer it.
  ::FlushConsoleInputBuffer(in);
  DWORD err = 0;
  (void)win::write_std_handle(out, prompt, err);
  std::string bytes;
  while (true) {
    // Asked before every read, so a question no longer wanted is dropped within about one poll
    // period, as false and not as an error.
    if (still_wanted && !still_wanted()) return false;
    InputRead r = win::read_console_bytes(in, bytes, still_wanted ? kWinStillWantedPollMs : -1);
    // A timeout only means nothing was typed in the period.
    if (r == InputRead::Timeout) continue;
    if (r == InputRead::Failed)
      return base::Error("cannot read the terminal: " + win::error_text(::GetLastError()));
    if (r == InputRead::End) return base::Error("end of terminal input");
    // Bytes typed after the one `done` accepts are never seen by it.
    for (size_t i = 0; i < bytes.size(); ++i)
      if (done(static_cast<unsigned char>(bytes[i]))) return true;
    bytes.clear();
  }
}

}  // namespace kavrin::platform
