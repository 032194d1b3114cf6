#include "mcp/sse_reader.h"

namespace kavrin::mcp {

void SseReader::feed(std::string_view chunk) {
  for (char c : chunk) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;  // the LF of a CRLF
    }
    if (c == '\r' || c == '\n') {
      after_cr_ = c == '\r';
      std::string l = std::move(line_);
      line_.clear();
      line(l);
    } else {
      line_.push_back(c);
    }
  }
}

void SseReader::line(std::string_view l) {
  if (l.empty()) {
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
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_ = std::string(value);
  } else if (field == "id") {
    id_ = std::string(value);
  }
}

}  // namespace kavrin::mcp
