/*
 * Turns the warnings taken from the log into chat lines, each under a yellow label, plus a count
 * of any left out.
 */
#include "repl/warning_lines.h"

#include "base/path_text.h"
#include "config/config_dir.h"
#include "repl/command_output.h"

namespace kavrin::repl {

std::string warning_lines(const base::HeldWarnings::Taken& taken, bool styled) {
  std::string lines;
  const std::string label = paint(styled, sgr::kBoldYellow, "[警告]");
  for (const auto& text : taken.texts) lines += label + " " + outside_text(text) + "\n";
  // For the ones left out, only their number and the log file's path are shown.
  if (taken.left_out > 0)
    lines += label + " 另有 " + std::to_string(taken.left_out) + " 条警告未显示，见 " +
             outside_text(base::path_text(config::log_file_path())) + "\n";
  return lines;
}

}  // namespace kavrin::repl
