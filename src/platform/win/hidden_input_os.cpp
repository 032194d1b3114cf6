#include "platform/answer_editor.h"
#include "platform/hidden_input.h"
#include "platform/win/console_input.h"

namespace kavrin::platform {

namespace {

void write_console_err(std::string_view text) {
  DWORD err = 0;
  (void)win::write_std_handle(::GetStdHandle(STD_ERROR_HANDLE), text, err);
}

}  // namespace

base::Result<std::string> read_terminal_line(std::string_view prompt, bool echo) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!win::is_console(in)) return base::Error("standard input is not a terminal");
  // The mode is set before the prompt shows: nothing typed in answer to it is ever echoed.
  win::ConsoleKeys keys(in);
  if (!keys.ok()) return base::Error(win::error_text(::GetLastError()));
  write_console_err(prompt);
  AnswerEditor editor(prompt, echo);
  std::string bytes, show;
  while (true) {
    bytes.clear();
    if (win::read_console_bytes(in, bytes, -1) == InputRead::Failed) {
      write_console_err("\n");
      return base::Error(win::error_text(::GetLastError()));
    }
    for (char c : bytes) {
      // Ctrl+Z is the console's end of input, as Ctrl+D is a terminal's.
      if (c == 0x1a) c = 0x04;
      show.clear();
      AnswerEditor::Step step = editor.feed(c, show);
      if (!show.empty()) write_console_err(show);
      if (step == AnswerEditor::Step::More) continue;
      write_console_err("\n");
      if (step == AnswerEditor::Step::Cancelled) return base::Error("input cancelled");
      if (step == AnswerEditor::Step::Closed) return base::Error("input closed");
      return std::move(editor.line());
    }
  }
}

}  // namespace kavrin::platform
