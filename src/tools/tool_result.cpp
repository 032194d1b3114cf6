/*
 * Builds tool results, stamps a call's duration onto one, and serializes a result to JSON. The
 * constructors leave metrics unset, so tool_result_to_json omits the metrics key until
 * with_duration_metric or a tool adds one.
 */
#include "tools/tool_result.h"

namespace kavrin::tools {

ToolResult tool_result_success(std::string output) {
  return ToolResult{true, std::move(output), std::nullopt};
}

ToolResult tool_result_failure(std::string output) {
  return ToolResult{false, std::move(output), std::nullopt};
}

ToolResult with_duration_metric(ToolResult result, std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Splitting the elapsed time into whole seconds and a nanosecond remainder keeps precision, e.g.
  // 1.5 s elapsed gives 1 s plus 500000000 ns, which is 1500.0 ms.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  double ms =
      (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
  if (!result.metrics) result.metrics.emplace();
  (*result.metrics)["duration_ms"] = ms;
  return result;
}

base::Json tool_result_to_json(const ToolResult& result) {
  base::Json j = base::Json::object();
  j["success"] = result.success;
  j["output"] = result.output;
  if (result.metrics) {
    base::Json m = base::Json::object();
    for (const auto& [k, v] : *result.metrics) m[k] = v;
    j["metrics"] = std::move(m);
  }
  return j;
}

}  // namespace kavrin::tools
