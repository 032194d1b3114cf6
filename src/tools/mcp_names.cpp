#include "tools/mcp_names.h"

#include <cstdint>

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
  std::string name =
      "mcp__" + sanitize_tool_name_part(server_id) + "__" + sanitize_tool_name_part(tool_name);
  if (name.size() <= kMaxMcpToolNameLength) return name;
  // Model services refuse longer function names. Cut, and tell cut names apart by a hash of
  // the whole name (FNV-1a, the same in every run).
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix = "_";
  for (int shift = 28; shift >= 0; shift -= 4)
    suffix.push_back(kHex[((h ^ (h >> 32)) >> shift) & 0xF]);
  name.resize(kMaxMcpToolNameLength - suffix.size());
  return name + suffix;
}

}  // namespace kavrin::tools
