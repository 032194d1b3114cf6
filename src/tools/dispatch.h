// Carrying out one tool call: the executor of the tool's kind runs with the call's arguments
// and the tool's payload, on the caller's thread, and gives a result or an error value.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.h"
#include "base/error.h"
#include "base/json.h"
#include "config/config_record.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// What a call carries besides its arguments; only run_command looks at it. Dropping it
// closes the live-output channel, so a relay on the receiving end ends.
struct ToolRunContext {
  // Where run_command sends output chunks while the command runs.
  std::optional<base::Sender<std::string>> live_output;
  // Set by the caller to stop a running command.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

// Entry point of every caller. A tool's own failure is a result with success false; argument,
// path and I/O errors that stop a tool before it forms a result are error values. MCP calls
// never give an error value. The context is dropped when the call ends.
base::Result<ToolResult> execute_tool(const Tool& tool, base::Json arguments,
                                      ToolRunContext context);
// Same as execute_tool.
base::Result<ToolResult> dispatch_tool(const Tool& tool, base::Json arguments,
                                       ToolRunContext context);

}  // namespace kavrin::tools
