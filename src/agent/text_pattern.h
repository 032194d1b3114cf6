// A compiled PCRE2 pattern (UTF, Unicode classes, JIT when available, bounded matching) for
// the reply post-processing. Compiled once; matching is thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kavrin::agent {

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

  // Non-overlapping matches left to right over valid UTF-8. A search that exceeds the match
  // limit ends the list there.
  std::vector<PatternMatch> find_all(std::string_view subject) const;

 private:
  void* code_ = nullptr;
};

}  // namespace kavrin::agent
