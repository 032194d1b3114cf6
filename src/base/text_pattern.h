// A compiled PCRE2 pattern (UTF, Unicode classes, JIT when available, bounded matching): the
// one regular-expression dialect of Kavrin, for fixed patterns over outside text (model
// replies, result pages) and for the model's own search patterns. Compiled once; matching is
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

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
  // A pattern given at run time (the model's): the compiler's message when it does not
  // compile ("quantifier does not follow a repeatable item at offset 0"). Subjects need not be
  // valid UTF-8: an invalid sequence matches nothing. `literal`: the pattern is plain text.
  static Result<std::unique_ptr<TextPattern>> compile(std::string_view pattern,
                                                      bool literal = false);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  // Non-overlapping matches left to right over valid UTF-8, at most `max_matches` of them. A
  // search that exceeds the match limit ends the list there.
  std::vector<PatternMatch> find_all(std::string_view subject, size_t max_matches = SIZE_MAX) const;
  // The leftmost match, if any.
  std::optional<PatternMatch> find_first(std::string_view subject) const;

  // Whether `subject`, a piece of one line, holds a match. `line_start`/`line_end`: whether
  // the piece begins or ends its line (for "^" and "$"). None when the match limit ended the
  // search undecided.
  std::optional<bool> matches_piece(std::string_view subject, bool line_start, bool line_end) const;

 private:
  TextPattern() = default;
  void* code_ = nullptr;
};

}  // namespace kavrin::base
