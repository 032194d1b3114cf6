// The texts and documents a one-shot run writes: the text mode's header and end lines, the
// json result document, the stream-json init, result and error lines, and the plan object.
// Every JSON object here keeps its members in byte order of their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "events/plan.h"
#include "events/run_record.h"

namespace kavrin::app {

// "—" when nothing was counted, else hit × 100 / (hit + miss) truncated, with "%".
std::string cache_hit_text(uint64_t hit, uint64_t miss);

// "---- kavrin (MODEL) ----"
std::string run_header_line(std::string_view model);

struct EndLineFacts {
  std::string model;
  std::string api_base;
  double cost = 0;
  bool verbose = false;
};
// The lines after a text-mode run, each ending with a line feed: done, cost, the verbose line
// when asked for, the tool-error line when calls failed.
std::string run_end_lines(const events::AgentRunResult& result, const EndLineFacts& facts);

// The eight members of the result document; the cost is null when not finite.
base::Json run_summary_json(const events::AgentRunResult& result, double cost);
// {"error": message, "type": "error"}
base::Json run_error_json(std::string_view message);
// The stream-json init line's object.
base::Json stream_init_json(std::string_view model, std::string_view session_id,
                            const std::vector<std::string>& tool_names, std::string_view work_dir);
// {"steps": [...], "title": string or null, "type": "plan"}
base::Json plan_json(const events::Plan& plan);

// Two-blank indentation, no final line feed.
std::string pretty_json(const base::Json& value);
// One line, no final line feed.
std::string compact_json(const base::Json& value);

// Nanoseconds since the Unix epoch as a decimal text; "0" for a clock before it.
std::string run_session_id();

// Writes the text and a line feed to standard output in one piece and flushes, so a reader
// sees each line whole the moment it is written. False when it could not be written (the
// failure is remembered for the process: see platform/std_output.h).
bool write_stdout_line(std::string_view text);
// The same on standard error.
void write_stderr_text(std::string_view text);

}  // namespace kavrin::app
