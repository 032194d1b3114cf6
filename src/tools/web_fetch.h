// The web_fetch tool: one GET of an http:// or https:// address with the model's headers, and
// "Status: {}\nContent-Type: {}\n\n{body}" back, an HTML body turned into plain text. Only the
// first 500,000 bytes of the body are kept; the rest is counted for the truncation note, so a
// huge body costs no memory. HTTP error statuses are a successful fetch.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

inline constexpr size_t kWebFetchBodyCap = 500'000;
inline constexpr const char* kWebFetchUserAgent = "Kavrin/0.1 (Tarnwhistle Agent)";

// "url" (string, required, used as given); "headers" (object; its string members are sent in
// ascending name order). A header name that is no HTTP field name, a value with a control byte
// other than tab, or a Host or Content-Length header makes the request fail before anything is
// sent: "Request failed: …". An empty value is sent as an empty header.
base::Result<ToolResult> web_fetch_tool(const base::Json& args);

}  // namespace kavrin::tools
