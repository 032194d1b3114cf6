#include "base/text_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrin::base {
namespace {

// The model's patterns: compiled or refused with the compiler's own words; matched over pieces
// of a line, whose ends are told, and over bytes that are not UTF-8.
TEST(TextPattern, CompilesPatternsGivenAtRunTime) {
  auto bad = TextPattern::compile("compute(1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "missing closing parenthesis at offset 9");
  auto literal = TextPattern::compile("compute(1", true);
  ASSERT_TRUE(literal.ok());
  EXPECT_EQ((*literal)->matches_piece("x = compute(1)", true, true), true);
  EXPECT_EQ((*literal)->matches_piece("x = compute 1", true, true), false);

  struct Case {
    const char* pattern;
    const char* subject;
    bool line_start, line_end, matches;
  };
  const Case cases[] = {
      {"a|b", "xbx", true, true, true},           {"x\\s+y", "x \t y", true, true, true},
      {"[0-9]+", "no digits", true, true, false}, {"^start", "start", false, true, false},
      {"^start", "start", true, false, true},     {"end$", "the end", true, false, false},
      {"end$", "the end", false, true, true},     {"é+", "caf\xc3\xa9", true, true, true},
      {"\\d", "\xff\xfe 7", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " over " + c.subject);
    auto p = TextPattern::compile(c.pattern);
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ((*p)->matches_piece(c.subject, c.line_start, c.line_end), c.matches);
  }
  // Past the match limit the answer is undecided, not "no".
  auto costly = TextPattern::compile("(a+)+$");
  ASSERT_TRUE(costly.ok());
  EXPECT_EQ((*costly)->matches_piece(std::string(40, 'a') + "b", true, true), std::nullopt);
}

}  // namespace
}  // namespace kavrin::base
