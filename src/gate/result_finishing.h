// What the model reads of a tool call: failed or empty results get an "[Agent hint] " for the
// model, and the finished result is cut down to the tool message's text.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/process.h"

namespace kavrin::gate {

// Rewrites a failed or empty result; a cancelled result comes back unchanged. A null result
// counts as an object without keys.
base::Json finish_tool_result(std::string_view tool_name, base::Json result);

// Where a stop met a call: before its tool started (at a question or a check, which then
// decided nothing), or while the tool ran, which it cut short.
enum class StoppedAt { BeforeStart, WhileRunning };

// The result of a call that a stop kept from starting or cut short: a refusal that says by what
// (the user's Ctrl+C, or the SIGTERM or SIGHUP that ends Kavrin) and when, with no hint to run
// it again. A call that ran to its end keeps its own result, whenever the stop came. What the
// tool itself reported of a call cut short (`tool_text`: its error or the output of its failed
// result, a count of what it did) follows the stop's text.
base::Json stopped_call_result(platform::StopCause cause, StoppedAt at,
                               std::string_view tool_text = {});
// The text a failed result reports: its "error", else its "output"; empty when it has neither.
std::string failed_result_text(const base::Json& result);
// The answer recorded for a question whose answer a stop cut short, said the same way.
std::string stopped_answer_text(platform::StopCause cause);

// The hint (without its "[Agent hint] " prefix) for a failure text.
std::string tool_failure_hint(std::string_view tool_name, std::string_view failure_text);

// The tool message text of a finished result given as JSON text: its output (the last 20000
// bytes when longer, behind a marker), "Error: " and at most 2000 bytes of its error,
// "Cancelled: " and the reason of a refused call, or "Done". Also the tool_done summary.
std::string tool_output_to_result(std::string_view result_json);

}  // namespace kavrin::gate
