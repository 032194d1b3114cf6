// A compiled PCRE2 pattern (UTF, Unicode classes, JIT when available, bounded matching) for
// fixed patterns over outside text (model replies, result pages). Compiled once; matching is
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavrin::base {

struct PatternMatch {
  size_t start = 0;
  size_t end = 0;
  // Byte ranges of the capture groups, 1-based groups at index 1..; nullopt when unset.
  std::vector<std::optional<std::pair<size_t, size_t>>> groups;
};

class TextPattern {
 public:
  // The pattern must compile: the patterns are fixed in the source.
  explicit TextPattern(std::string_view pattern);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  // Non-overlapping matches left to right over valid UTF-8, at most `max_matches` of them. A
  // search that exceeds the match limit ends the list there.
  std::vector<PatternMatch> find_all(std::string_view subject, size_t max_matches = SIZE_MAX) const;
  // The leftmost match, if any.
  std::optional<PatternMatch> find_first(std::string_view subject) const;

 private:
  void* code_ = nullptr;
};

}  // namespace kavrin::base
