#include "platform/hidden_input.h"

#include "platform/answer_editor.h"
#include "platform/std_output.h"

namespace kavrin::platform {

base::Result<std::string> read_hidden_line(std::string_view prompt) {
  return read_terminal_line(prompt, false);
}

AnswerEditor::Step AnswerEditor::feed(char c, std::string& show) {
  if (in_escape_) {
    // The sequence ends with its final byte; "[" only opens its parameters.
    in_escape_ = !(c >= 0x40 && c <= 0x7e && c != '[');
    return Step::More;
  }
  if (c == '\r' || c == '\n') return Step::Done;
  if (c == 0x03) return Step::Cancelled;
  if (c == 0x04) return line_.empty() ? Step::Closed : Step::More;
  if (c == 0x1b) {
    in_escape_ = true;
    return Step::More;
  }
  if (c == 0x7f || c == 0x08) {
    bool dropped = !line_.empty();
    while (!line_.empty()) {
      unsigned char last = static_cast<unsigned char>(line_.back());
      line_.pop_back();
      if ((last & 0xC0) != 0x80) break;
    }
    if (echo_ && dropped) show += "\b \b";
    return Step::More;
  }
  if (c == 0x15) {
    if (echo_ && !line_.empty()) show += "\r\x1b[K" + prompt_;
    line_.clear();
    return Step::More;
  }
  if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Step::More;
  line_ += c;
  if (echo_) show += c;
  return Step::More;
}

base::Result<std::string> AnswerEditor::outcome(Step step) {
  if (step == Step::Cancelled) return base::Error("input cancelled");
  if (step == Step::Closed) return base::Error("input closed");
  return std::move(line_);
}

std::optional<base::Result<std::string>> AnswerEditor::type(char c) {
  std::string show;
  Step step = feed(c, show);
  if (!show.empty()) write_stderr(show);
  if (step == Step::More) return std::nullopt;
  write_stderr("\n");
  return outcome(step);
}

}  // namespace kavrin::platform
