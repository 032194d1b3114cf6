// The chat's keyboard: the line editor (colouring, hints and completion for the work dir, the
// history kept in `<config>/history.txt`), bracketed paste on for as long as the input lives, and
// the keys held between prompts: from a line's Enter until the next prompt reads keys, what is
// typed or pasted waits for that prompt, whole and unshown (a paste made during a turn reaches it
// marked, as one paste). The destructor gives the terminal back as the user had it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/paste_marks.h"
#include "platform/raw_input.h"
#include "repl/line_editor.h"

namespace kavrin::repl {

class ChatInput {
 public:
  ChatInput(const std::filesystem::path& work_dir, const std::filesystem::path& config_dir,
            bool styled);
  ~ChatInput();
  ChatInput(const ChatInput&) = delete;
  ChatInput& operator=(const ChatInput&) = delete;

  // The next line as typed, kept in the history unless it sets a secret; or why none came.
  ReadOutcome read_line(const EditorPrompt& prompt);
  // The lines of a `{` block up to one that holds "}" alone, joined; none when cancelled or
  // empty.
  std::optional<std::string> read_block();
  // Runs `use` with the terminal as the user had it (unmarked pastes, keys not held), for a
  // program that takes it over; only that program, never a question of ours, may run in it.
  void lend_terminal(const std::function<void()>& use);

 private:
  bool styled_;
  // Pastes marked wherever the chat is (at the prompt, in a turn, in a command), so a paste
  // reaches the prompt as one paste and is never typed line by line.
  platform::PasteMarks paste_marks_;
  platform::HeldKeys held_;
  LineEditor editor_;
  std::filesystem::path history_path_;
};

}  // namespace kavrin::repl
