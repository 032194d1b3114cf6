// What the chat tells its line editor: colouring of the line, the grey hint after the cursor
// (slash-command names) and Tab completion (slash-command names, or names in the work dir).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "repl/line_editor.h"

namespace kavrin::repl {

class ReplHelper final : public EditorHelper {
 public:
  ReplHelper(std::filesystem::path work_dir, std::filesystem::path config_dir, bool styled)
      : work_dir_(std::move(work_dir)), config_dir_(std::move(config_dir)), styled_(styled) {}

  std::string highlight(std::string_view line) const override;
  std::optional<std::string> hint(std::string_view line, size_t cursor) const override;
  Completion complete(std::string_view line, size_t cursor) const override;

 private:
  std::filesystem::path work_dir_;
  std::filesystem::path config_dir_;
  bool styled_;
};

// The colouring alone (control characters left out, every other character kept as typed).
std::string highlight_repl_input(std::string_view line);

}  // namespace kavrin::repl
