/*
 * Line-framing helpers for server-sent events. They turn bytes into UTF-8, take complete lines off
 * a growing buffer and pull out "data: " payloads.
 */
#include "llm/sse.h"

#include "base/utf8.h"

namespace kavrin::llm {

std::string bytes_to_string_lossy(std::string_view bytes) {
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  return base::lossy_utf8(bytes);
}

std::vector<std::string> split_sse_lines(std::string& buffer) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = buffer.find('\n', start);
    if (nl == std::string::npos) break;
    size_t end = nl;
    // Example: the buffer "a\r\nb\nc" yields "a" and "b", and "c" stays for the next read.
    if (end > start && buffer[end - 1] == '\r') --end;
    lines.push_back(bytes_to_string_lossy(std::string_view(buffer).substr(start, end - start)));
    start = nl + 1;
  }
  buffer.erase(0, start);
  return lines;
}

std::optional<std::string_view> sse_data_payload(std::string_view line) {
  line = base::trim(line);
  // A line like "data:x", with no space after the colon, gives nothing.
  if (line.empty() || line.front() == ':' || line.size() < 6) return std::nullopt;
  if (line.substr(0, 6) != "data: ") return std::nullopt;
  return line.substr(6);
}

}  // namespace kavrin::llm
