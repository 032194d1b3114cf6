// How an MCP tool reaches its server. The MCP client sits above the tools, so the set-up hands
// its caller down as a value, and each registered MCP tool keeps a copy of it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "config/config_record.h"

namespace kavrin::tools {

// Calls one tool of an MCP server (connects, calls, closes) and gives its text or an error;
// a set `cancel` flag (Ctrl+C) ends the call early.
using McpToolCaller = std::function<base::Result<std::string>(
    const config::McpServerProfile& server, const std::string& tool_name,
    const base::Json& arguments, std::shared_ptr<const std::atomic<bool>> cancel)>;

}  // namespace kavrin::tools
