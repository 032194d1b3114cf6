#include "platform/loopback_listener.h"

namespace kavrin::platform {

// The owner of a listening socket is not read on Windows yet: every listener counts as foreign
// here, so a client that trusts only its own user's port never connects to another user's.
LoopbackListener loopback_listener(uint16_t) {
  return LoopbackListener::Foreign;
}

}  // namespace kavrin::platform
