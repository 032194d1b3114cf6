#include "platform/win/console_input.h"

#include <atomic>
#include <chrono>

#include "base/utf8.h"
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

}  // namespace

ConsoleKeys::ConsoleKeys(HANDLE in) : in_(in) {
  if (!::GetConsoleMode(in_, &saved_)) return;
  apply();
}

void ConsoleKeys::apply() {
  DWORD mode = (saved_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                             ENABLE_PROCESSED_INPUT)) |
               ENABLE_WINDOW_INPUT;
  // Virtual-terminal input, where the console has it, brings the keys as a terminal's bytes
  // and a bracketed paste with its markers; an older console refuses it and gives key events.
  set_ = ::SetConsoleMode(in_, mode | ENABLE_VIRTUAL_TERMINAL_INPUT) != 0 ||
         ::SetConsoleMode(in_, mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT)) != 0;
}

void ConsoleKeys::restore() {
  if (set_) ::SetConsoleMode(in_, saved_);
  set_ = false;
}

InputRead read_console_bytes(HANDLE in, std::string& out, int timeout_ms) {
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
