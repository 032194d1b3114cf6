// Calling one MCP tool: a connection of its own, tools/call, closed before returning.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "config/config_record.h"
#include "mcp/limits.h"

namespace kavrin::mcp {

// The result's text, or an error: the open errors of open_mcp_client, "tools/call 失败: {}"
// (also for a time-out), or the converted content of an answer marked isError.
base::Result<std::string> call_mcp_tool(const config::McpServerProfile& server,
                                        const std::string& tool_name, base::Json arguments,
                                        const McpOptions& options = {});

// Content items joined by "\n": a text item's text as it is, any other item as its kind
// followed by all its fields (base64 data included). No items: the empty text, or
// "MCP tool reported an error (no content)" when the answer is marked isError.
std::string mcp_result_to_text(const base::Json& result);

// The "arguments" object sent for a call: null gives {}, an object stays, any other value
// becomes {"value": it}.
base::Json mcp_call_arguments(base::Json arguments);

}  // namespace kavrin::mcp
