// What one tool call reports back: the result record, its constructors and its JSON form.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace kavrin::tools {

struct ToolResult {
  bool success = false;
  std::string output;
  // Measurements of the call ("duration_ms"); absent unless a tool sets one.
  std::optional<std::map<std::string, double>> metrics;

  bool operator==(const ToolResult&) const = default;
};

ToolResult tool_result_success(std::string output);
ToolResult tool_result_failure(std::string output);

// Sets "duration_ms" to the time since `start`, keeping any other metric.
ToolResult with_duration_metric(ToolResult result, std::chrono::steady_clock::time_point start);

// {"metrics"?: {...}, "output": text, "success": bool}; "metrics" only when set.
base::Json tool_result_to_json(const ToolResult& result);

}  // namespace kavrin::tools
