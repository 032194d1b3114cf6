#include "platform/pasted_batch.h"

#include "platform/key_reader.h"

namespace kavrin::platform {

namespace {

// Whether `batch` holds a line break with more keys behind it (a CR LF at its end is one
// Enter).
bool line_break_before_more(std::string_view batch) {
  size_t brk = batch.find_first_of("\r\n");
  if (brk == std::string_view::npos) return false;
  std::string_view rest = batch.substr(brk + 1);
  if (batch[brk] == '\r' && rest.starts_with('\n')) rest.remove_prefix(1);
  return !rest.empty();
}

}  // namespace

void PasteBatches::mark(std::string& bytes, size_t from) {
  std::string_view batch = std::string_view(bytes).substr(from);
  bool was_in_paste = in_terminal_paste_;
  bool has_marker = false;
  // The last marker in the batch says whether the terminal's paste is still open.
  for (size_t at = batch.find("\x1b[20"); at != std::string_view::npos;
       at = batch.find("\x1b[20", at + 1)) {
    std::string_view here = batch.substr(at);
    if (here.starts_with(kPasteStart)) {
      in_terminal_paste_ = true;
      has_marker = true;
    } else if (here.starts_with(kPasteEnd)) {
      in_terminal_paste_ = false;
      has_marker = true;
    }
  }
  if (was_in_paste || has_marker || !line_break_before_more(batch)) return;
  bytes.insert(from, kPasteStart);
  bytes += kPasteEnd;
}

}  // namespace kavrin::platform
