#include "platform/answer_editor.h"
#include "platform/hidden_input.h"
#include "platform/std_output.h"
#include "platform/win/console_input.h"

namespace kavrin::platform {

base::Result<std::string> read_terminal_line(std::string_view prompt, bool echo) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!win::is_console(in)) return base::Error("standard input is not a terminal");
  // The mode is set before the prompt shows: nothing typed in answer to it is ever echoed.
  win::ConsoleKeys keys(in);
  if (!keys.ok()) return base::Error(win::error_text(::GetLastError()));
  write_stderr(prompt);
  AnswerEditor editor(prompt, echo);
  std::string bytes;
  while (true) {
    bytes.clear();
    if (win::read_console_bytes(in, bytes, -1) == InputRead::Failed) {
      DWORD err = ::GetLastError();
      write_stderr("\n");
      return base::Error(win::error_text(err));
    }
    // Ctrl+Z is the console's end of input, as Ctrl+D is a terminal's.
    for (char& c : bytes)
      if (c == 0x1a) c = 0x04;
    // The console hands over each key's bytes whole.
    if (auto answer = editor.type(bytes, true)) return std::move(*answer);
  }
}

}  // namespace kavrin::platform
