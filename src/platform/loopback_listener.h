// Who listens on a loopback TCP port: a local debugging port is only as private as the account
// whose process holds it, so a client that trusts such a port asks this before it connects.
#pragma once

#include <cstdint>

namespace kavrin::platform {

enum class LoopbackListener {
  None,     // nothing listens where a connection to 127.0.0.1 at the port would arrive
  Ours,     // only sockets of the user this process runs as
  Foreign,  // a socket of another user, or the owner could not be read
};

// The listeners a connection to 127.0.0.1 at `port` could reach (bound to 127.0.0.1 or to
// every address, IPv4 or IPv6) and whose they are.
LoopbackListener loopback_listener(uint16_t port);

}  // namespace kavrin::platform
