/*
 * Formats what a one-shot run prints: the text header and closing lines, the json result, error,
 * stream-start and plan documents, and the helpers that write lines to the standard streams. The
 * formatters only build text or Json values; write_stdout_line reports whether standard output
 * took the line, so each caller decides what a failed write means.
 */
#include "app/oneshot_output.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/std_output.h"

namespace kavrin::app {

namespace {

// Fixed notation with four decimals, e.g. 1.5 gives "1.5000".
std::string four_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

// Truncating percentage: hit 3, miss 1 gives 300/4 = "75%"; hit 1, miss 2 gives 100/3 = "33%";
// with no tokens at all the dash is shown.
std::string cache_hit_text(uint64_t hit, uint64_t miss) {
  // Wide arithmetic: a saturated product would give nonsense percentages for huge counts.
  unsigned __int128 total = static_cast<unsigned __int128>(hit) + miss;
  if (total == 0) return "—";
  auto percent = static_cast<uint64_t>(static_cast<unsigned __int128>(hit) * 100 / total);
  return std::to_string(percent) + "%";
}

std::string run_header_line(std::string_view model) {
  return "---- kavrin (" + std::string(model) + ") ----";
}

// The iteration and cost lines are always there; the verbose line adds model, api base and context
// use, and the tool-error line names exit 1 to match the status the caller returns in that case.
std::string run_end_lines(const events::AgentRunResult& r, const EndLineFacts& facts) {
  std::string out = "---- done (" + std::to_string(r.iterations) + " iterations) ----\n";
  out += "---- 成本 ¥" + four_decimals(facts.cost) + " · 缓存命中 " +
         cache_hit_text(r.cache_hit_tokens, r.cache_miss_tokens) + " · 输入 " +
         std::to_string(r.input_tokens) + " tokens / 输出 " + std::to_string(r.output_tokens) +
         " tokens ----\n";
  if (facts.verbose) {
    out += "---- verbose: model=" + facts.model + " · api=" + facts.api_base + " · 上下文 " +
           std::to_string(r.context_tokens) + " / " + std::to_string(r.context_limit) +
           " tokens（缓存命中 " + std::to_string(r.cache_hit_tokens) + " / 未命中 " +
           std::to_string(r.cache_miss_tokens) + "）----\n";
  }
  if (r.tool_errors > 0) {
    out += "---- 有 " + std::to_string(r.tool_errors) +
           " 个工具调用失败（exit 1）——用 --json 看 tool_errors 明细 ----\n";
  }
  return out;
}

base::Json run_summary_json(const events::AgentRunResult& r, double cost) {
  base::Json j = base::Json::object();
  j["cache_hit_tokens"] = r.cache_hit_tokens;
  j["cache_miss_tokens"] = r.cache_miss_tokens;
  // JSON has no NaN or infinity, so a non-finite cost becomes null.
  j["cost"] = std::isfinite(cost) ? base::Json(cost) : base::Json(nullptr);
  j["input_tokens"] = r.input_tokens;
  j["iterations"] = r.iterations;
  j["output_tokens"] = r.output_tokens;
  j["response"] = r.response;
  j["tool_errors"] = r.tool_errors;
  return j;
}

base::Json run_error_json(std::string_view message) {
  base::Json j = base::Json::object();
  j["error"] = std::string(message);
  j["type"] = "error";
  return j;
}

base::Json stream_init_json(std::string_view model, std::string_view session_id,
                            const std::vector<std::string>& tool_names, std::string_view work_dir) {
  base::Json j = base::Json::object();
  j["model"] = std::string(model);
  j["session_id"] = std::string(session_id);
  j["subtype"] = "init";
  j["tools"] = tool_names;
  j["type"] = "system";
  j["work_dir"] = std::string(work_dir);
  return j;
}

base::Json plan_json(const events::Plan& plan) {
  base::Json steps = base::Json::array();
  for (const auto& step : plan.steps) steps.push_back(step.description);
  base::Json j = base::Json::object();
  j["steps"] = std::move(steps);
  // null when the plan has no title.
  j["title"] = plan.title ? base::Json(*plan.title) : base::Json(nullptr);
  j["type"] = "plan";
  return j;
}

std::string pretty_json(const base::Json& value) {
  return base::dump_json_pretty(value);
}
std::string compact_json(const base::Json& value) {
  return base::dump_json(value);
}

// Nanoseconds since the epoch as decimal text; a clock set before the epoch gives "0".
std::string run_session_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return "0";
  return std::to_string(ns);
}

// Text and newline go out in one write; false when that write fails.
bool write_stdout_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  return platform::write_stdout(line).ok();
}

void write_stderr_text(std::string_view text) {
  platform::write_stderr(text);
}

}  // namespace kavrin::app
