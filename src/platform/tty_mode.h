// Internal to the platform area: the controlling terminal opened and switched to single keys,
// shared by the readers that take keys from it (yes/no answers, list prompts).
#pragma once

#include <termios.h>

#include "base/error.h"

namespace kavrin::platform::detail {

// The terminal's descriptor and its mode as found; put back and closed by the destructor.
class SingleKeyTty {
 public:
  // Opens /dev/tty and switches it to single keys: no echo, no line buffering, no signal keys,
  // carriage return kept as typed. Keys typed before stay readable.
  static base::Result<SingleKeyTty> open();
  SingleKeyTty(SingleKeyTty&& other) noexcept;
  SingleKeyTty& operator=(SingleKeyTty&&) = delete;
  SingleKeyTty(const SingleKeyTty&) = delete;
  ~SingleKeyTty();

  int fd() const { return fd_; }

 private:
  SingleKeyTty() = default;
  int fd_ = -1;
  struct termios saved_ {};
};

}  // namespace kavrin::platform::detail
