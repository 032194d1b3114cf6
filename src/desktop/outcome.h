// What a desktop operation reports: a result text with success or failure and, for most
// operations, the time it took. The tool layer turns it into its own result record.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kavrin::desktop {

struct Outcome {
  bool success = false;
  std::string output;
  std::optional<double> duration_ms;

  bool operator==(const Outcome&) const = default;
};

Outcome success(std::string output);
Outcome failure(std::string output);
// Sets the duration to the time since `start` in milliseconds, with its fraction.
Outcome with_duration(Outcome outcome, std::chrono::steady_clock::time_point start);

// The failure every desktop tool reports, after its argument checks, without a session.
inline constexpr const char* kNoDisplayText =
    "Desktop tools need a graphical session (DISPLAY is not set or the X server cannot be "
    "reached)";

// A blocking pause of the operations' fixed pacing.
void pause_ms(int ms);

}  // namespace kavrin::desktop
