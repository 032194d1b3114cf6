// Splits a stream of byte chunks into lines, keeping a partial last line until more
// arrives or the stream ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavrin::base {

class LineSplitter {
 public:
  // Calls `on_line` with each complete line, without its "\n" (a "\r" before it is kept).
  template <class F>
  void feed(std::string_view chunk, F&& on_line) {
    size_t start = 0;
    while (true) {
      size_t nl = chunk.find('\n', start);
      if (nl == std::string_view::npos) break;
      if (pending_.empty()) {
        on_line(chunk.substr(start, nl - start));
      } else {
        pending_.append(chunk.substr(start, nl - start));
        std::string line = std::move(pending_);
        pending_.clear();
        on_line(std::string_view(line));
      }
      start = nl + 1;
    }
    pending_.append(chunk.substr(start));
  }
  // At the end of the stream: the partial last line, if any.
  template <class F>
  void finish(F&& on_line) {
    if (!pending_.empty()) {
      std::string line = std::move(pending_);
      pending_.clear();
      on_line(std::string_view(line));
    }
  }
  size_t pending_size() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace kavrin::base
