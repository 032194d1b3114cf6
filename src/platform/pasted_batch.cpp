/*
 * Decides whether one read of keys was typed or pasted, and wraps a pasted batch in the terminal's
 * paste markers. mark first scans for the terminal's own markers, keeping in_terminal_paste_
 * across calls. Only when no marker applies does it ask batch_is_typed, which decodes the batch
 * key by key.
 */
#include "platform/pasted_batch.h"

#include "platform/key_reader.h"

namespace kavrin::platform {

namespace {

// Keys a paste cannot hold: held down, their repeats come in one read.
bool repeats_when_held(KeyCode code) {
  switch (code) {
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::Left:
    case KeyCode::Right:
    case KeyCode::WordLeft:
    case KeyCode::WordRight:
    case KeyCode::PageUp:
    case KeyCode::PageDown:
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::Delete:
    case KeyCode::Backspace:
    case KeyCode::Escape:
    case KeyCode::Interrupt:
    case KeyCode::EndOfInput:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool batch_is_typed(std::string_view batch) {
  if (batch == "\r\n") return true;
  auto first = decode_key(batch, true);
  // Bytes that decode as no key are left as they came.
  if (!first) return true;
  // Every later key must equal the first and be one that repeats when held: "aa" is two keys of
  // text and so pasted, while three Left arrows read together count as typed.
  for (size_t at = first->used; at < batch.size();) {
    auto next = decode_key(batch.substr(at), true);
    if (!next || !(next->key == first->key) || !repeats_when_held(first->key.code)) return false;
    at += next->used;
  }
  return true;
}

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
  if (was_in_paste || has_marker || batch_is_typed(batch)) return;
  bytes.insert(from, kPasteStart);
  bytes += kPasteEnd;
}

}  // namespace kavrin::platform
