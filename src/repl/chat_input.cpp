#include "repl/chat_input.h"

#include "base/utf8.h"
#include "platform/std_output.h"
#include "platform/terminal.h"
#include "repl/command_output.h"
#include "repl/repl_helper.h"
#include "repl/slash_command.h"

namespace kavrin::repl {

ChatInput::ChatInput(const std::filesystem::path& work_dir, const std::filesystem::path& config_dir,
                     bool styled)
    : styled_(styled),
      editor_(std::make_shared<ReplHelper>(work_dir, config_dir, styled)),
      history_path_(config_dir / "history.txt") {
  (void)editor_.history().load(history_path_);
}

ChatInput::~ChatInput() = default;

ReadOutcome ChatInput::read_line(const EditorPrompt& prompt) {
  // The editor's raw mode lies over the held keys for the line and gives them back at its end:
  // what is typed or pasted before the prompt or after the Enter is never echoed or cut into
  // lines, and waits for the next prompt instead of showing in an answer or across the card.
  ReadOutcome read = editor_.read_line(prompt);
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
  platform::HeldKeys::lend(use);
}

}  // namespace kavrin::repl
