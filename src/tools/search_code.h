// search_code: lines holding a pattern below a directory of the workspace, from rg, else
// grep, else the built-in walk.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>

#include "base/error.h"
#include "base/json.h"
#include "tools/search_backends.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

// What search_code_tool passes to the back ends for these arguments: the resolved directory
// ("path", "." when missing or blank; unscoped with the gate's outside-read marker), its shown
// form, the roots links may lead into and the work dir's ignore rules.
base::Result<SearchScope> search_scope_for(const base::Json& args, const PathToolPayload& payload);

// How long one search may take in all: rg, grep, their second searches and the built-in walk
// share it, each given what the steps before it left (KAVRIN_SEARCH_TIMEOUT_MS sets another).
inline constexpr std::chrono::milliseconds SEARCH_TIME_LIMIT{60000};

// The search_code executor: the first answer of rg, grep and the built-in walk. Setting
// `cancel` (the caller's Ctrl+C) stops the running searcher; the call is then the error
// SEARCH_CANCELLED_TEXT.
inline constexpr std::string_view SEARCH_CANCELLED_TEXT = "Search cancelled";
base::Result<ToolResult> search_code_tool(const base::Json& args, const PathToolPayload& payload,
                                          const std::atomic<bool>* cancel = nullptr);

// The search of a resolved scope, as search_code_tool runs it, within `time_limit` in all. A
// search the limit cut short says at which step it stopped, gives what that step found until
// then, and says what was not searched and which steps did not run.
base::Result<ToolResult> search_code_in(SearchScope scope, const std::string& pattern,
                                        std::chrono::milliseconds time_limit);

}  // namespace kavrin::tools
