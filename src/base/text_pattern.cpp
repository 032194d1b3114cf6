/*
 * Wraps PCRE2 code behind TextPattern: the constructor or compile builds the code and tries JIT,
 * find_all walks a subject match by match, find_first asks it for one match, and matches_piece
 * answers yes, no or undecided for a piece of a line. Every match call reads the step limit from
 * one process-wide match context; find_all allocates its match data per call, while matches_piece
 * keeps one block per thread.
 */
#include "base/text_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <memory>

namespace kavrin::base {

namespace {

// Enough for any realistic reply or page; a pathological one stops matching instead of spinning.
constexpr uint32_t kMatchLimit = 5'000'000;

struct MatchContext {
  pcre2_match_context* ctx;
  MatchContext() : ctx(pcre2_match_context_create(nullptr)) {
    pcre2_set_match_limit(ctx, kMatchLimit);
  }
  ~MatchContext() { pcre2_match_context_free(ctx); }
};

// A function-local static, so the context is built on first use, and that first construction is
// thread-safe under C++11.
pcre2_match_context* match_context() {
  static MatchContext context;
  return context.ctx;
}

}  // namespace

Result<std::unique_ptr<TextPattern>> TextPattern::compile(std::string_view pattern, bool literal) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // Unicode classes mean nothing to a literal pattern, which refuses the option.
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (literal ? PCRE2_LITERAL : PCRE2_UCP);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &err, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(err, message, sizeof message);
    return Error(std::string(reinterpret_cast<const char*>(message)) + " at offset " +
                 std::to_string(offset));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  // The default constructor is private, which make_unique cannot reach, so plain new is used and
  // the pointer is adopted at once.
  std::unique_ptr<TextPattern> compiled(new TextPattern());
  compiled->code_ = code;
  return compiled;
}

TextPattern::TextPattern(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // No PCRE2_MATCH_INVALID_UTF here: an invalid UTF-8 subject makes pcre2_match return a UTF error
  // code, which find_all takes as the end of the list and matches_piece as undecided.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
  if (!code) std::abort();  // a fixed pattern that does not compile is a build fault
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
  code_ = code;
}

TextPattern::~TextPattern() {
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

std::vector<PatternMatch> TextPattern::find_all(std::string_view subject,
                                                size_t max_matches) const {
  std::vector<PatternMatch> out;
  auto* code = static_cast<pcre2_code*>(code_);
  // Sized from the pattern, so the ovector has room for every group and rc is never 0 for lack of
  // space.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  uint32_t group_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &group_count);

  size_t pos = 0;
  // With `<=` a pattern that can match empty is also tried at the very end, so "x*" on "ab" yields
  // empty matches at 0, 1 and 2.
  while (pos <= subject.size() && out.size() < max_matches) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos, 0,
                         data.get(), match_context());
    if (rc < 0) break;  // no match, or the limit was hit
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    PatternMatch m;
    m.start = ov[0];
    m.end = ov[1];
    m.groups.resize(group_count + 1);
    for (uint32_t g = 1; g <= group_count; ++g) {
      // rc is one more than the highest group that was set, so groups at or beyond it, and unset
      // ones below it, stay nullopt.
      if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) {
        m.groups[g] =
            std::make_pair(static_cast<size_t>(ov[2 * g]), static_cast<size_t>(ov[2 * g + 1]));
      }
    }
    out.push_back(std::move(m));
    if (ov[1] == ov[0]) {
      // An empty match: step over one whole character.
      size_t next = ov[1] + 1;
      // Skipping continuation bytes keeps the next start on a character boundary: after an empty
      // match at 3 before a two-byte "é" at 3..4, next goes from 4 to 5.
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
        ++next;
      pos = next;
    } else {
      pos = ov[1];
    }
  }
  return out;
}

std::optional<PatternMatch> TextPattern::find_first(std::string_view subject) const {
  auto all = find_all(subject, 1);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::optional<bool> TextPattern::matches_piece(std::string_view subject, bool line_start,
                                               bool line_end) const {
  // One small match block per thread: this is called for every line of a searched tree.
  struct Data {
    // One ovector pair is enough, since only whether there was a match is read.
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Data() { pcre2_match_data_free(data); }
  };
  thread_local Data block;
  // NOTBOL and NOTEOL stop "^" and "$" from matching at the cut edges of a piece taken from inside
  // a line.
  uint32_t options = (line_start ? 0 : PCRE2_NOTBOL) | (line_end ? 0 : PCRE2_NOTEOL);
  int rc =
      pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                  subject.size(), 0, options, block.data, match_context());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Any other negative code, such as the match limit or a UTF error, leaves the answer unknown.
  return std::nullopt;
}

}  // namespace kavrin::base
