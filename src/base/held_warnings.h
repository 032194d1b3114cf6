// Warnings kept for a front end that owns the terminal and says them in its own lines when its
// screen has room (between a chat's turns), instead of letting them land inside an answer.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::base {

class HeldWarnings {
 public:
  // What a front end takes: the texts in the order they came, each once, and how many more did
  // not fit.
  struct Taken {
    std::vector<std::string> texts;
    size_t left_out = 0;
  };

  // Bounded in bytes: a text is cut to its head, and what comes after the hold is full is only
  // counted.
  static constexpr size_t kTextBytes = 2 * 1024;
  static constexpr size_t kHeldBytes = 32 * 1024;

  // Thread-safe: records come from any thread.
  void keep(std::string_view text);
  Taken take();

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
  size_t bytes_ = 0;
  size_t left_out_ = 0;
};

}  // namespace kavrin::base
