#include "platform/key_reader.h"

namespace kavrin::platform {

base::Result<Key> TerminalKeyReader::next() {
  while (true) {
    auto key = KV_TRY(next_within(-1));
    if (key) return *key;
  }
}

base::Result<std::optional<Key>> TerminalKeyReader::next_within(int timeout_ms) {
  while (true) {
    if (in_paste_) {
      size_t end = pending_.find(kPasteEnd);
      if (end != std::string::npos) {
        pending_.erase(0, end + kPasteEnd.size());
        in_paste_ = false;
        continue;
      }
      // Only what may be the start of the end marker is kept.
      size_t keep = std::min(pending_.size(), kPasteEnd.size() - 1);
      pending_.erase(0, pending_.size() - keep);
      if (!KV_TRY(read_more(timeout_ms))) return std::optional<Key>();
      continue;
    }
    if (auto k = decode_key(pending_, false)) {
      pending_.erase(0, k->used);
      if (drop_pastes_ && k->key.code == KeyCode::PasteStart) {
        in_paste_ = true;
        continue;
      }
      return std::optional<Key>(k->key);
    }
    // A lone ESC waits briefly for more; anything else waits as long as asked (the rest of a
    // sequence or a character is on its way).
    bool by_time = ends_by_time(pending_);
    bool more = KV_TRY(read_more(by_time ? kEscapeWaitMs : timeout_ms));
    if (more) continue;
    if (!by_time) return std::optional<Key>();
    auto k = decode_key(pending_, true);
    pending_.erase(0, k->used);
    return std::optional<Key>(k->key);
  }
}

}  // namespace kavrin::platform
