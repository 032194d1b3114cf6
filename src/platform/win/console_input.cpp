#include "platform/win/console_input.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/key_reader.h"
#include "platform/pasted_batch.h"

namespace kavrin::platform::win {

namespace {

std::atomic<bool> g_console_resized{false};
// The console's one input stream is read by one reader at a time (the line editor, a question,
// a hidden answer), each going on where the last stopped.
PasteBatches g_console_pastes;

const char* sequence_for(WORD vk) {
  switch (vk) {
    case VK_UP:
      return "\x1b[A";
    case VK_DOWN:
      return "\x1b[B";
    case VK_RIGHT:
      return "\x1b[C";
    case VK_LEFT:
      return "\x1b[D";
    case VK_HOME:
      return "\x1b[H";
    case VK_END:
      return "\x1b[F";
    case VK_PRIOR:
      return "\x1b[5~";
    case VK_NEXT:
      return "\x1b[6~";
    case VK_DELETE:
      return "\x1b[3~";
    case VK_INSERT:
      return "\x1b[2~";
    default:
      return nullptr;
  }
}

// UTF-16 of typed characters, with a high surrogate kept until its partner arrives.
void append_unit(std::string& out, wchar_t unit, wchar_t& high) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high = unit;
    return;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high) base::append_utf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00));
    high = 0;
    return;
  }
  high = 0;
  base::append_utf8(out, unit);
}

// The key events available within `timeout_ms` (-1: without limit) as bytes: the keys that
// came in one go, between paste markers when they were pasted (PasteBatches).
InputRead read_console_batch(HANDLE in, std::string& out, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t before = out.size();
  wchar_t high = 0;
  while (true) {
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = static_cast<DWORD>(std::max<int64_t>(0, left.count()));
    }
    DWORD r = ::WaitForSingleObject(in, wait);
    if (r == WAIT_TIMEOUT && out.size() > before) {
      g_console_pastes.mark(out, before);
      return InputRead::Bytes;
    }
    if (r == WAIT_TIMEOUT) return InputRead::Timeout;
    if (r != WAIT_OBJECT_0) return InputRead::Failed;
    INPUT_RECORD recs[64];
    DWORD n = 0;
    if (!::ReadConsoleInputW(in, recs, 64, &n)) return InputRead::Failed;
    for (DWORD i = 0; i < n; ++i) {
      const INPUT_RECORD& rec = recs[i];
      if (rec.EventType == WINDOW_BUFFER_SIZE_EVENT) g_console_resized.store(true);
      if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
      for (WORD rep = 0; rep < std::max<WORD>(k.wRepeatCount, 1); ++rep) {
        if (const char* seq = sequence_for(k.wVirtualKeyCode)) {
          out += seq;
        } else if (k.uChar.UnicodeChar) {
          append_unit(out, k.uChar.UnicodeChar, high);
        }
      }
    }
    // Keys typed in one go arrive together; what has arrived is handed out once nothing more
    // is waiting, as one batch: a paste is told by it.
    DWORD pending = 0;
    if (out.size() > before && !high &&
        (!::GetNumberOfConsoleInputEvents(in, &pending) || pending == 0)) {
      g_console_pastes.mark(out, before);
      return InputRead::Bytes;
    }
  }
}

// Keys typed while the keys are held and no reader has the console (a turn runs, a command
// works) are read as they come, batch by batch, as the line editor reads them: a person's keys
// come one by one and stay typed keys, a paste comes in one batch and is marked as one. Left
// queued in the console instead, they would all reach the next prompt in one read, as a paste.
// What is read waits, as bytes, for the next reader, who takes it before the console's own.
class ConsoleHolder {
 public:
  void hold(HANDLE in) {
    std::lock_guard lock(mu_);
    in_ = in;
    holding_ = true;
    if (!wake_) wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_ && !started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    if (wake_) ::SetEvent(wake_);
  }
  // Returns once no read of the holder's is under way.
  void release() {
    std::lock_guard lock(mu_);
    holding_ = false;
    if (wake_) ::SetEvent(wake_);
  }
  void reader_begins() {
    std::lock_guard lock(mu_);
    ++readers_;
  }
  void reader_ends() {
    std::lock_guard lock(mu_);
    if (readers_ > 0) --readers_;
    if (wake_) ::SetEvent(wake_);
  }
  // Moves what was held to `out`; false when nothing was.
  bool take(std::string& out) {
    std::lock_guard lock(mu_);
    if (held_.empty()) return false;
    out += held_;
    held_.clear();
    if (wake_) ::SetEvent(wake_);
    return true;
  }

 private:
  // Past this the keys wait in the console's own queue until a reader takes what is held.
  static constexpr size_t kHeldCap = 1 << 20;

  // Callers hold mu_.
  bool may_read() const { return holding_ && readers_ == 0 && held_.size() < kHeldCap; }

  void run() {
    while (true) {
      HANDLE waits[2] = {wake_, nullptr};
      {
        std::lock_guard lock(mu_);
        if (may_read()) waits[1] = in_;
      }
      DWORD r = ::WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) continue;
      std::lock_guard lock(mu_);
      // A console that cannot be waited on or read is left alone until it is held again.
      if (r != WAIT_OBJECT_0 + 1) {
        holding_ = false;
        continue;
      }
      if (!may_read()) continue;
      std::string batch;
      InputRead got = read_console_batch(in_, batch, 0);
      if (got == InputRead::Failed) holding_ = false;
      if (batch.empty()) continue;
      KLOG_DEBUG("kavrin::platform::console", "console keys held", {"bytes", batch.size()},
                 {"pasted", batch.starts_with(kPasteStart)});
      held_ += batch;
    }
  }

  std::mutex mu_;
  HANDLE in_ = nullptr;
  HANDLE wake_ = nullptr;  // auto-reset: something the holder looks at changed
  bool holding_ = false;
  bool started_ = false;
  int readers_ = 0;
  std::string held_;
};

// Never destroyed: its thread may still wait when the process ends.
ConsoleHolder& console_holder() {
  static auto* holder = new ConsoleHolder;
  return *holder;
}

}  // namespace

ConsoleKeys::ConsoleKeys(HANDLE in) : in_(in) {
  if (!::GetConsoleMode(in_, &saved_)) return;
  apply();
}

void ConsoleKeys::apply() {
  if (set_) return;
  DWORD mode = (saved_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                             ENABLE_PROCESSED_INPUT)) |
               ENABLE_WINDOW_INPUT;
  // The holder of typed-ahead keys reads nothing while a reader has the console.
  console_holder().reader_begins();
  // Virtual-terminal input, where the console has it, brings the keys as a terminal's bytes
  // and a bracketed paste with its markers; an older console refuses it and gives key events.
  set_ = ::SetConsoleMode(in_, mode | ENABLE_VIRTUAL_TERMINAL_INPUT) != 0 ||
         ::SetConsoleMode(in_, mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT)) != 0;
  if (!set_) console_holder().reader_ends();
}

void ConsoleKeys::restore() {
  if (!set_) return;
  ::SetConsoleMode(in_, saved_);
  set_ = false;
  console_holder().reader_ends();
}

InputRead read_console_bytes(HANDLE in, std::string& out, int timeout_ms) {
  // Keys held while no reader had the console came first.
  if (console_holder().take(out)) return InputRead::Bytes;
  return read_console_batch(in, out, timeout_ms);
}

void hold_console_keys(HANDLE in) {
  console_holder().hold(in);
}

void release_console_keys() {
  console_holder().release();
}

bool take_console_resized() {
  return g_console_resized.exchange(false);
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

bool write_std_handle(HANDLE h, std::string_view text, DWORD& err) {
  if (text.empty()) return true;
  if (is_console(h)) {
    std::wstring wide = widen(text);
    size_t off = 0;
    while (off < wide.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - off, 8192));
      if (!::WriteConsoleW(h, wide.data() + off, chunk, &n, nullptr) || n == 0) {
        err = ::GetLastError();
        return false;
      }
      off += n;
    }
    return true;
  }
  size_t off = 0;
  while (off < text.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - off, 1 << 20));
    if (!::WriteFile(h, text.data() + off, chunk, &n, nullptr) || n == 0) {
      err = ::GetLastError();
      return false;
    }
    off += n;
  }
  return true;
}

}  // namespace kavrin::platform::win
