/*
 * Splits event-stream bytes into lines in feed and interprets each line in line. feed keeps a
 * partial line in line_ across chunks and remembers a trailing CR. line gathers data, event and id
 * fields and hands a finished event to the handler at each blank line.
 */
#include "mcp/sse_reader.h"

namespace kavrin::mcp {

void SseReader::feed(std::string_view chunk) {
  size_t i = 0;
  while (i < chunk.size()) {
    // A CR ending one chunk and an LF starting the next count as a single line end.
    if (after_cr_) {
      after_cr_ = false;
      if (chunk[i] == '\n') {  // the LF of a CRLF
        ++i;
        continue;
      }
    }
    size_t end = chunk.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      line_.append(chunk.substr(i));
      return;
    }
    line_.append(chunk.substr(i, end - i));
    after_cr_ = chunk[end] == '\r';
    // Moving the line out and clearing it leaves line_ empty for the next line before line() runs.
    std::string l = std::move(line_);
    line_.clear();
    line(l);
    i = end + 1;
  }
}

void SseReader::line(std::string_view l) {
  if (l.empty()) {
    // The last id advances at every blank line, even one that dispatches nothing.
    last_id_ = id_;
    if (has_data_) {
      SseEvent ev{std::move(event_), std::move(data_), id_};
      on_event_(std::move(ev));
    }
    event_.clear();
    data_.clear();
    has_data_ = false;
    return;
  }
  if (l.front() == ':') return;  // a comment (keep-alive)
  std::string_view field = l, value;
  if (size_t colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    // Only one leading space is removed: "data:  x" keeps " x".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // "data: a" then "data: b" gives "a\nb".
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_ = std::string(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_ = std::string(value);
  } else if (field == "retry") {
    // At most nine digits, so stol cannot overflow. Any other value leaves the earlier retry time.
    bool digits = !value.empty() && value.size() <= 9 &&
                  value.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) retry_ = std::chrono::milliseconds(std::stol(std::string(value)));
  }
}

}  // namespace kavrin::mcp
