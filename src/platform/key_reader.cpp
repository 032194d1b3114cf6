#include "platform/key_reader.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/process.h"

namespace kavrin::platform {

namespace {

std::mutex g_owed_rest_mutex;
std::optional<std::chrono::steady_clock::time_point> g_owed_rest;

}  // namespace

bool stall_cuts_paste(StalledPaste verdict, bool rest_owed) {
  return verdict == StalledPaste::Ends && !rest_owed;
}

void owe_paste_rest(std::chrono::steady_clock::time_point heard) {
  std::lock_guard lock(g_owed_rest_mutex);
  g_owed_rest = heard;
}

std::optional<std::chrono::steady_clock::time_point> take_owed_paste_rest() {
  std::lock_guard lock(g_owed_rest_mutex);
  return std::exchange(g_owed_rest, std::nullopt);
}

void TerminalKeyReader::take_owed_rest() {
  auto heard = take_owed_paste_rest();
  if (!heard) return;
  in_paste_ = true;
  rest_owed_ = true;
  paste_heard_ = *heard;
}

void TerminalKeyReader::hand_on_owed_rest() {
  if (!tty_) return;  // moved from
  if (cut_) owe_paste_rest(std::chrono::steady_clock::now());
  if (in_paste_) owe_paste_rest(paste_heard_);
}

base::Result<Key> TerminalKeyReader::next() {
  while (true) {
    auto key = KV_TRY(next_within(-1));
    if (key) return *key;
  }
}

void TerminalKeyReader::drop_pastes() {
  drop_pastes_ = true;
  if (!marks_) marks_ = std::make_unique<PasteMarks>();
}

std::optional<Key> TerminalKeyReader::next_held() {
  while (true) {
    if (in_paste_) {
      size_t end = pending_.find(kPasteEnd);
      if (end == std::string::npos) {
        // Only what may be the start of the end marker is kept.
        size_t keep = std::min(pending_.size(), kPasteEnd.size() - 1);
        pending_.erase(0, pending_.size() - keep);
        return std::nullopt;
      }
      pending_.erase(0, end + kPasteEnd.size());
      in_paste_ = false;
      rest_owed_ = false;
    }
    auto k = decode_key(pending_, false);
    if (!k) return std::nullopt;
    pending_.erase(0, k->used);
    if (drop_pastes_ && k->key.code == KeyCode::PasteStart) {
      in_paste_ = true;
      rest_owed_ = false;
      paste_heard_ = std::chrono::steady_clock::now();
      continue;
    }
    return taken(k->key);
  }
}

Key TerminalKeyReader::taken(Key key) {
  if (cut_) {
    // The key that cut a stalled paste is read: whatever comes next, up to the paste's end
    // marker, is its rest.
    cut_ = false;
    in_paste_ = true;
    rest_owed_ = true;
    paste_heard_ = std::chrono::steady_clock::now();
  }
  return key;
}

void TerminalKeyReader::drop_typed_ahead() {
  while (true) {
    while (next_held()) {
    }
    auto more = read_more(0);
    if (!more.ok() || hung_up_) return;
    if (*more) continue;
    // Nothing more is held. A lone ESC left over is a key typed before as well, unless the
    // rest of a sequence follows at once.
    if (in_paste_ || !ends_by_time(pending_)) return;
    more = read_more(kEscapeWaitMs);
    if (!more.ok() || hung_up_) return;
    if (*more) continue;
    pending_.clear();
    return;
  }
}

base::Result<void> TerminalKeyReader::read_pasted(int timeout_ms) {
  using std::chrono::milliseconds;
  auto quiet = std::chrono::steady_clock::now() - paste_heard_;
  bool stalled = quiet >= milliseconds(kPasteQuietMs);
  int wait = timeout_ms;
  if (!stalled) {
    auto left = std::chrono::duration_cast<milliseconds>(milliseconds(kPasteQuietMs) - quiet);
    int until_stalled = static_cast<int>(std::max<int64_t>(1, left.count()));
    wait = timeout_ms < 0 ? until_stalled : std::min(timeout_ms, until_stalled);
  }
  size_t held = pending_.size();
  if (!KV_TRY(read_more(wait))) return base::ok();
  if (stalled && KV_TRY(stall_ends_paste(held))) {
    // The paste's end marker was lost, or its rest is late: what it left held goes, the key
    // stays. The rest of a paste cut here is owed; a rest given up cuts nothing.
    pending_.erase(0, held);
    in_paste_ = false;
    cut_ = stall_cuts_paste(StalledPaste::Ends, rest_owed_);
    rest_owed_ = false;
    return base::ok();
  }
  paste_heard_ = std::chrono::steady_clock::now();
  return base::ok();
}

base::Result<bool> TerminalKeyReader::stall_ends_paste(size_t first) {
  // Bytes right behind the first ones: the paste goes on in a run.
  if (KV_TRY(read_more(0)) || hung_up_) return false;
  auto came = [&] { return std::string_view(pending_).substr(first); };
  StalledPaste verdict = after_paste_stall(came(), false);
  if (verdict == StalledPaste::TimeTells) {
    if (KV_TRY(read_more(kEscapeWaitMs)) || hung_up_) return false;
    verdict = after_paste_stall(came(), true);
  }
  return verdict == StalledPaste::Ends;
}

base::Result<std::optional<Key>> TerminalKeyReader::next_within(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (hung_up_ || termination_requested()) return std::optional<Key>(Key{KeyCode::Stop});
    if (interrupt_requested()) return std::optional<Key>(Key{KeyCode::Interrupt});
    if (auto key = next_held()) return key;
    if (in_paste_) {
      int left = -1;
      if (timeout_ms >= 0) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return std::optional<Key>();
        left = static_cast<int>(rest.count());
      }
      KV_TRY_VOID(read_pasted(left));
      continue;
    }
    // A lone ESC waits briefly for more; anything else waits as long as asked (the rest of a
    // sequence or a character is on its way).
    bool by_time = ends_by_time(pending_);
    bool more = KV_TRY(read_more(by_time ? kEscapeWaitMs : timeout_ms));
    if (more || hung_up_) continue;
    if (!by_time) return std::optional<Key>();
    auto k = decode_key(pending_, true);
    pending_.erase(0, k->used);
    return std::optional<Key>(taken(k->key));
  }
}

}  // namespace kavrin::platform
