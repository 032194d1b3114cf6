#include "tools/mcp_names.h"

#include "base/utf8.h"

namespace kavrin::tools {

std::string sanitize_tool_name_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = base::next_code_point(text, i);
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                cp == '-' || cp == '_';
    out.push_back(keep ? static_cast<char>(cp) : '_');
  }
  return out;
}

std::string mcp_tool_name(std::string_view server_id, std::string_view tool_name) {
  return "mcp__" + sanitize_tool_name_part(server_id) + "__" + sanitize_tool_name_part(tool_name);
}

}  // namespace kavrin::tools
