#include "repl/chat_input.h"

#include "base/utf8.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "repl/command_output.h"
#include "repl/repl_helper.h"
#include "repl/slash_command.h"

namespace kavrin::repl {

// Bracketed paste on while it lives, when the chat is at a terminal: a paste is marked wherever
// the chat is (at the prompt, in a turn, in a command), so it reaches the prompt as one paste
// and is never typed line by line. A program handed the terminal gets it unmarked.
class ChatInput::PasteMarks {
 public:
  PasteMarks()
      : at_terminal_(platform::is_terminal(platform::StdStream::In) &&
                     platform::is_terminal(platform::StdStream::Out)) {
    resume();
  }
  ~PasteMarks() { pause(); }
  PasteMarks(const PasteMarks&) = delete;
  PasteMarks& operator=(const PasteMarks&) = delete;

  void pause() {
    if (on_) platform::write_raw_stdout(render::term::kBracketedPasteOff);
    on_ = false;
  }
  void resume() {
    if (at_terminal_ && !on_) platform::write_raw_stdout(render::term::kBracketedPasteOn);
    on_ = at_terminal_;
  }

 private:
  bool at_terminal_;
  bool on_ = false;
};

ChatInput::ChatInput(const std::filesystem::path& work_dir, const std::filesystem::path& config_dir,
                     bool styled)
    : styled_(styled),
      paste_marks_(std::make_unique<PasteMarks>()),
      editor_(std::make_shared<ReplHelper>(work_dir, config_dir, styled)),
      history_path_(config_dir / "history.txt") {
  held_.emplace();
  (void)editor_.history().load(history_path_);
}

ChatInput::~ChatInput() {
  held_.reset();
  paste_marks_.reset();
}

ReadOutcome ChatInput::read_line(const EditorPrompt& prompt) {
  // The editor takes the terminal over from the held keys, so nothing typed or pasted in
  // between is echoed or cut into lines; from the Enter on, keys wait for the next prompt
  // again, instead of showing in an answer or across the prompt card.
  ReadOutcome read = editor_.read_line(prompt);
  if (!held_) held_.emplace();
  if (read.status == ReadStatus::Line && !sets_secret_through_config(read.line))
    (void)editor_.history().add_and_append(read.line, history_path_);
  return read;
}

std::optional<std::string> ChatInput::read_block() {
  print_out(paint(styled_, sgr::kBrightBlack,
                  "  多行输入中：每行回车收集，单独一行 } 结束，Ctrl+C 取消") +
            "\n");
  EditorPrompt prompt{"│ … ", paint(styled_, sgr::kBrightBlack, "│") + " " +
                                  paint(styled_, sgr::kBoldCyan, "…") + " "};
  std::string block;
  bool any = false;
  while (true) {
    ReadOutcome r = editor_.read_line(prompt);
    if (r.status != ReadStatus::Line) {
      print_out("\n");
      return std::nullopt;
    }
    if (base::trim(r.line) == "}") break;
    block += r.line;
    block += "\n";
    any = true;
  }
  if (!any) return std::nullopt;
  return std::string(base::trim_end(block));
}

void ChatInput::lend_terminal(const std::function<void()>& use) {
  held_.reset();
  paste_marks_->pause();
  use();
  paste_marks_->resume();
  held_.emplace();
}

}  // namespace kavrin::repl
