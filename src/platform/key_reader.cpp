#include "platform/key_reader.h"

namespace kavrin::platform {

namespace {

// How long the bytes after an ESC may take to arrive before the ESC counts as a key.
constexpr int kEscapeWaitMs = 50;

}  // namespace

base::Result<Key> TerminalKeyReader::next() {
  while (true) {
    auto key = KV_TRY(next_within(-1));
    if (key) return *key;
  }
}

base::Result<std::optional<Key>> TerminalKeyReader::next_within(int timeout_ms) {
  while (true) {
    if (auto k = decode_key(pending_, false)) {
      pending_.erase(0, k->used);
      return std::optional<Key>(k->key);
    }
    // An incomplete sequence waits briefly for its rest; a fresh read waits as long as asked.
    bool incomplete = !pending_.empty();
    bool more = KV_TRY(read_more(incomplete ? kEscapeWaitMs : timeout_ms));
    if (more) continue;
    if (!incomplete) return std::optional<Key>();
    auto k = decode_key(pending_, true);
    pending_.erase(0, k->used);
    return std::optional<Key>(k->key);
  }
}

}  // namespace kavrin::platform
