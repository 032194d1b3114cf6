/*
 * Counts nested HeldKeys holders under one mutex so the first takes the terminal and the last
 * gives it back, lends it to a callback in between, toggles RawInput's saved mode, and reads plain
 * lines byte by byte.
 */
#include "platform/raw_input.h"

#include <mutex>

#include "platform/paste_marks.h"
#include "platform/process.h"
#include "platform/stdin_read.h"

namespace kavrin::platform {

namespace {

// Serializes the holder count and every take or give_back call made here.
std::mutex g_held_mutex;
int g_held_count = 0;

}  // namespace

HeldKeys::HeldKeys() {
  std::lock_guard lock(g_held_mutex);
  if (g_held_count++ == 0) take();
}

HeldKeys::~HeldKeys() {
  std::lock_guard lock(g_held_mutex);
  if (--g_held_count == 0) give_back();
}

void HeldKeys::lend(const std::function<void()>& use) {
  bool held = false;
  {
    std::lock_guard lock(g_held_mutex);
    held = g_held_count > 0;
    if (held) give_back();
  }
  PasteMarks::pause();
  use();
  PasteMarks::resume();
  std::lock_guard lock(g_held_mutex);
  // A holder may have ended while use ran: take again only if keys were held before and a holder
  // remains.
  if (held && g_held_count > 0) take();
}

// The moved-from object drops the saved mode, so its destructor neither restores nor frees it.
RawInput::RawInput(RawInput&& other) noexcept : saved_(other.saved_), raw_(other.raw_) {
  other.saved_ = nullptr;
  other.raw_ = false;
}

RawInput::~RawInput() {
  suspend();
  forget(saved_);
}

void RawInput::suspend() {
  if (!saved_ || !raw_) return;
  put_back(*saved_);
  raw_ = false;
}

void RawInput::resume() {
  if (!saved_ || raw_) return;
  raw_ = make_raw(*saved_);
}

base::Result<std::optional<std::string>> read_plain_line() {
  std::string line;
  bool any = false;
  while (true) {
    char c = 0;
    StdinChunk r = read_stdin_chunk(&c, 1);
    // A termination signal ends the wait for a line the way the end of input does.
    if (r.kind == StdinChunk::Kind::Interrupted && !termination_requested()) continue;
    if (r.kind == StdinChunk::Kind::Interrupted) return std::optional<std::string>();
    if (r.kind == StdinChunk::Kind::NotReady || r.kind == StdinChunk::Kind::Failed)
      return base::Error("cannot read standard input: " + r.error);
    if (r.kind == StdinChunk::Kind::End) {
      if (!any) return std::optional<std::string>();
      break;
    }
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  // A carriage return before the line feed is dropped: "ab\r\n" gives "ab".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

}  // namespace kavrin::platform
