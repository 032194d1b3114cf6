// The --model-config file: sampling values that replace what model requests would carry, kept
// in a process-wide slot that every request builder reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kavrin::config {

struct ModelParams {
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<uint64_t> max_tokens;

  bool operator==(const ModelParams&) const = default;
};

// Reads and checks the file (a relative path is taken from the current directory): one JSON
// object with "temperature" (0.0 to 2.0), "top_p" (0.0 to 1.0) and "max_tokens" (an unsigned
// integer), each optional and null meaning not given; at least one must be given.
base::Result<ModelParams> parse_model_params(std::string_view path);

void set_model_params_override(ModelParams params);
// A copy of what was stored; nullopt when nothing was.
std::optional<ModelParams> model_params_override();

// A 32-bit value in its shortest decimal form without exponent: 2.5, 3, -0.5.
std::string format_f32(float value);

}  // namespace kavrin::config
