// Splits a stream of byte chunks into lines, keeping a partial last line until more
// arrives or the stream ends. With a hold limit, a line is kept only up to that many bytes:
// the rest is dropped as it streams and only counted, so an endless line costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kavrin::base {

class LineSplitter {
 public:
  LineSplitter() = default;
  explicit LineSplitter(size_t hold_limit) : hold_limit_(hold_limit) {}

  // Calls `on_line` with each complete line, without its "\n" (a "\r" before it is kept):
  // `on_line(line)`, or `on_line(line, length)` where `line` is at most the hold limit's
  // first bytes and `length` the whole line's.
  template <class F>
  void feed(std::string_view chunk, F&& on_line) {
    size_t start = 0;
    while (true) {
      size_t nl = chunk.find('\n', start);
      if (nl == std::string_view::npos) break;
      std::string_view piece = chunk.substr(start, nl - start);
      if (pending_.empty() && dropped_ == 0 && piece.size() <= hold_limit_) {
        deliver(on_line, piece, piece.size());
      } else {
        hold(piece);
        end_line(on_line);
      }
      start = nl + 1;
    }
    hold(chunk.substr(start));
  }
  // At the end of the stream: the partial last line, if any.
  template <class F>
  void finish(F&& on_line) {
    if (!pending_.empty() || dropped_ > 0) end_line(on_line);
  }
  size_t pending_size() const { return pending_.size(); }

 private:
  template <class F>
  static void deliver(F& on_line, std::string_view line, size_t length) {
    if constexpr (std::is_invocable_v<F&, std::string_view, size_t>) {
      on_line(line, length);
    } else {
      on_line(line);
    }
  }
  void hold(std::string_view piece) {
    size_t room = hold_limit_ - pending_.size();
    if (piece.size() > room) {
      dropped_ += piece.size() - room;
      piece = piece.substr(0, room);
    }
    pending_.append(piece);
  }
  template <class F>
  void end_line(F& on_line) {
    std::string line = std::move(pending_);
    size_t length = line.size() + dropped_;
    pending_.clear();
    dropped_ = 0;
    deliver(on_line, std::string_view(line), length);
  }

  size_t hold_limit_ = SIZE_MAX;
  std::string pending_;
  size_t dropped_ = 0;  // bytes of the current line past the hold limit
};

}  // namespace kavrin::base
