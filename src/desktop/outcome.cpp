/*
 * Builds desktop outcomes as success or failure with no duration, stamps a duration measured from
 * a start time, and blocks the calling thread for the operations' fixed pacing.
 */
#include "desktop/outcome.h"

#include <thread>

namespace kavrin::desktop {

Outcome success(std::string output) {
  return Outcome{true, std::move(output), std::nullopt};
}

Outcome failure(std::string output) {
  return Outcome{false, std::move(output), std::nullopt};
}

Outcome with_duration(Outcome outcome, std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  outcome.duration_ms = std::chrono::duration<double, std::milli>(elapsed).count();
  return outcome;
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kavrin::desktop
