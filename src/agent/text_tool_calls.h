// The post-processing of every completed model reply: thinking blocks removed, the text
// trimmed, and, when the reply has no structured tool calls, calls written into the text
// (`read_file("hello.py")`) recognised, turned into ordinary tool calls and cut out.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/collected_reply.h"
#include "tools/tool_definition.h"

namespace kavrin::agent {

// Tool name -> parameter names: the schema's "required" strings in order, then the other
// "properties" names in byte order. A later definition of the same name wins.
std::map<std::string, std::vector<std::string>> schema_required_and_properties(
    const std::vector<tools::ToolDefinition>& definitions);

// One left-to-right pass: \" \n \t \r \\ become their characters; any other escape stays
// as written.
std::string unescape_text_call_argument(std::string_view text);

// The reply text without thinking blocks (closed ones only) and trimmed.
std::string strip_thinking_blocks(std::string_view text);

// Never fails. A text call to a tool without any parameter name stays in the text.
ReplyOutcome extract_text_tool_calls(CollectedReply reply,
                                     const std::vector<tools::ToolDefinition>& definitions);

}  // namespace kavrin::agent
