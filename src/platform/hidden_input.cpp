/*
 * Turns terminal bytes into an edited answer. type appends them to pending_, decode_key takes
 * whole keys off its front, and feed applies each key to line_, gathering any echo in show, until
 * a key ends the answer. Bytes of an unfinished key wait in pending_ for the next call.
 */
#include "platform/hidden_input.h"

#include "base/utf8.h"
#include "platform/answer_editor.h"
#include "platform/std_output.h"

namespace kavrin::platform {

base::Result<std::string> read_hidden_line(std::string_view prompt) {
  return read_terminal_line(prompt, false);
}

AnswerEditor::Step AnswerEditor::feed(const Key& key, std::string& show) {
  switch (key.code) {
    case KeyCode::Enter:
      return Step::Done;
    case KeyCode::Interrupt:
      return Step::Cancelled;
    case KeyCode::EndOfInput:
      // Ctrl+D on a line with text does nothing.
      return line_.empty() ? Step::Closed : Step::More;
    case KeyCode::Backspace: {
      bool dropped = !line_.empty();
      // Drops one whole UTF-8 character: for "é" (C3 A9) the continuation byte A9 goes, then the
      // lead byte C3 ends the loop.
      while (!line_.empty()) {
        unsigned char last = static_cast<unsigned char>(line_.back());
        line_.pop_back();
        if ((last & 0xC0) != 0x80) break;
      }
      if (echo_ && dropped) show += "\b \b";
      return Step::More;
    }
    case KeyCode::Control:
      if (key.ch == 'u') {
        // Returns to the line start, clears it and writes the prompt again.
        if (echo_ && !line_.empty()) show += "\r\x1b[K" + prompt_;
        line_.clear();
      }
      return Step::More;
    case KeyCode::Char:
    case KeyCode::Tab: {
      std::string typed;
      base::append_utf8(typed, key.code == KeyCode::Tab ? U'\t' : key.ch);
      line_ += typed;
      if (echo_) show += typed;
      return Step::More;
    }
    default:
      return Step::More;
  }
}

base::Result<std::string> AnswerEditor::outcome(Step step) {
  if (step == Step::Cancelled) return base::Error("input cancelled");
  if (step == Step::Closed) return base::Error("input closed");
  return std::move(line_);
}

std::optional<base::Result<std::string>> AnswerEditor::type(std::string_view bytes, bool complete) {
  pending_.append(bytes);
  std::string show;
  Step step = Step::More;
  while (step == Step::More) {
    auto key = decode_key(pending_, complete);
    if (!key) break;
    pending_.erase(0, key->used);
    step = feed(key->key, show);
  }
  if (!show.empty()) write_stderr(show);
  if (step == Step::More) return std::nullopt;
  // Any ending, a cancel too, moves the terminal to a new line.
  write_stderr("\n");
  return outcome(step);
}

}  // namespace kavrin::platform
