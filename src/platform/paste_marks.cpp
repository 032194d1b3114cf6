/*
 * Keeps one process-wide switch for bracketed paste behind a holder count guarded by
 * g_marks_mutex. The constructor and destructor count holders, pause and resume override them, and
 * switch_marks writes the on or off sequence only when the state changes. The atomic g_marks_on
 * records which stream got the on sequence, so the off sequence goes to that same stream and
 * paste_marks_shown_on can read it without the mutex.
 */
#include "platform/paste_marks.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "platform/std_output.h"

namespace kavrin::platform {

namespace {

constexpr int kMarksOffState = -1;

std::mutex g_marks_mutex;
int g_marks_holders = 0;
bool g_marks_paused = false;
// The StdStream the marks are on through, or kMarksOffState.
std::atomic<int> g_marks_on{kMarksOffState};
static_assert(std::atomic<int>::is_always_lock_free);

void write_marks(StdStream stream, std::string_view text) {
  if (stream == StdStream::Out)
    write_raw_stdout(text);
  else
    write_stderr(text);
}

// Callers hold g_marks_mutex.
void switch_marks(bool on) {
  int now = g_marks_on.load();
  if (!on) {
    if (now == kMarksOffState) return;
    write_marks(static_cast<StdStream>(now), kPasteMarksOff);
    g_marks_on.store(kMarksOffState);
    return;
  }
  if (now != kMarksOffState) return;
  std::optional<StdStream> stream;
  if (is_terminal(StdStream::Out))
    stream = StdStream::Out;
  else if (is_terminal(StdStream::Err))
    stream = StdStream::Err;
  if (!stream) return;
  write_marks(*stream, kPasteMarksOn);
  g_marks_on.store(static_cast<int>(*stream));
}

}  // namespace

PasteMarks::PasteMarks() {
  std::lock_guard lock(g_marks_mutex);
  // Only the first holder switches the marks on; while paused the count still rises, so resume
  // knows holders are waiting.
  if (g_marks_holders++ == 0 && !g_marks_paused) switch_marks(true);
}

PasteMarks::~PasteMarks() {
  std::lock_guard lock(g_marks_mutex);
  if (--g_marks_holders == 0) switch_marks(false);
}

void PasteMarks::pause() {
  std::lock_guard lock(g_marks_mutex);
  g_marks_paused = true;
  switch_marks(false);
}

void PasteMarks::resume() {
  std::lock_guard lock(g_marks_mutex);
  g_marks_paused = false;
  if (g_marks_holders > 0) switch_marks(true);
}

std::optional<StdStream> paste_marks_shown_on() {
  int now = g_marks_on.load();
  if (now == kMarksOffState) return std::nullopt;
  return static_cast<StdStream>(now);
}

}  // namespace kavrin::platform
