// Checks of the extra HTTP headers of a remote MCP server, before anything is sent: a name
// must be an HTTP token, a value must hold no control byte other than tab (so no CR/LF can
// split a request).
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace kavrin::mcp {

bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// Lower-cased names to values; a later entry of the same lower-cased name replaces an earlier
// one. Errors: "无效请求头名 {name}: {reason}", "无效请求头值 {name}: {reason}" (never the value).
base::Result<std::map<std::string, std::string>> build_extra_headers(
    const std::map<std::string, std::string>& headers);

}  // namespace kavrin::mcp
