#include "platform/key_reader.h"

namespace kavrin::platform {

namespace {

// How long the bytes after an ESC may take to arrive before the ESC counts as a key.
constexpr int kEscapeWaitMs = 50;

}  // namespace

base::Result<Key> TerminalKeyReader::next() {
  while (true) {
    if (auto k = decode_key(pending_, false)) {
      pending_.erase(0, k->used);
      return k->key;
    }
    // An incomplete sequence waits briefly for its rest; a fresh read waits without limit.
    bool more = KV_TRY(read_more(pending_.empty() ? -1 : kEscapeWaitMs));
    if (!more) {
      auto k = decode_key(pending_, true);
      pending_.erase(0, k->used);
      return k->key;
    }
  }
}

}  // namespace kavrin::platform
