// Server-sent-event line framing of a model reply: lines end at LF (a CR before it is
// dropped), and only "data: " lines carry payloads. Hand-written: the framing rules (limits,
// lossy UTF-8, trimming) are ours.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::llm {

// The longest unterminated line kept while waiting for its line feed.
inline constexpr size_t SSE_LINE_BUFFER_LIMIT = 1048576;
inline constexpr size_t SSE_BUFFER_INITIAL_CAPACITY = 4096;

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string bytes_to_string_lossy(std::string_view bytes);

// Takes every complete line off the front of `buffer` (bytes after the last LF stay).
std::vector<std::string> split_sse_lines(std::string& buffer);

// The payload of a line: trimmed of Unicode white space, it must begin with "data: ";
// comments, other fields and short lines give nothing.
std::optional<std::string_view> sse_data_payload(std::string_view line);

}  // namespace kavrin::llm
