/*
 * Reads one line typed at the console while its key mode is held, editing the answer as keys
 * arrive and echoing it only when asked. Input comes in batches of bytes, and each byte ends,
 * cancels, edits or extends the line. Every way out writes a newline to standard error, so the
 * next output starts on a fresh line.
 */
#include "platform/hidden_input.h"

#include "platform/win/console_input.h"

namespace kavrin::platform {

namespace {

void write_console_err(std::string_view text) {
  DWORD err = 0;
  (void)win::write_std_handle(::GetStdHandle(STD_ERROR_HANDLE), text, err);
}

}  // namespace

base::Result<std::string> read_hidden_line(std::string_view prompt) {
  return read_terminal_line(prompt, false);
}

base::Result<std::string> read_terminal_line(std::string_view prompt, bool echo) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!win::is_console(in)) return base::Error("standard input is not a terminal");
  // The mode is set before the prompt shows: nothing typed in answer to it is ever echoed.
  win::ConsoleKeys keys(in);
  if (!keys.ok()) return base::Error(win::error_text(::GetLastError()));
  write_console_err(prompt);
  std::string line, bytes;
  while (true) {
    bytes.clear();
    InputRead r = win::read_console_bytes(in, bytes, -1);
    if (r == InputRead::Failed) {
      write_console_err("\n");
      return base::Error(win::error_text(::GetLastError()));
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\r' || c == '\n') {
        write_console_err("\n");
        return line;
      }
      if (c == 0x03) {
        write_console_err("\n");
        return base::Error("input cancelled");
      }
      if (c == 0x04 || c == 0x1a) {  // Ctrl+D, or Ctrl+Z as the console's end of input
        // On a line already begun, end of input is ignored.
        if (line.empty()) {
          write_console_err("\n");
          return base::Error("input closed");
        }
        continue;
      }
      if (c == 0x1b) {  // an arrow or paging key: not part of an answer
        // Skips an escape sequence through its final byte, from 0x40 to 0x7e but not '['. For ESC
        // [ A, the '[' is passed over, the A stops the scan, and the ++i after it steps over the
        // A.
        while (i + 1 < bytes.size() &&
               !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7e && bytes[i + 1] != '['))
          ++i;
        ++i;
        continue;
      }
      if (c == 0x7f || c == 0x08) {
        bool dropped = !line.empty();
        // Drops one whole UTF-8 character: continuation bytes (10xxxxxx) are popped until a lead
        // byte goes, so for é, C3 A9, both bytes leave.
        while (!line.empty()) {
          unsigned char last = static_cast<unsigned char>(line.back());
          line.pop_back();
          if ((last & 0xC0) != 0x80) break;
        }
        if (echo && dropped) write_console_err("\b \b");
        continue;
      }
      // Ctrl+U clears the answer; the echo returns to column one, erases to the line's end and
      // shows the prompt again.
      if (c == 0x15) {
        if (echo && !line.empty()) write_console_err("\r\x1b[K" + std::string(prompt));
        line.clear();
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') continue;
      line += c;
      if (echo) write_console_err(std::string_view(&c, 1));
    }
  }
}

}  // namespace kavrin::platform
