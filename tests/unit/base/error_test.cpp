/*
 * Checks the error type from the outside. report() lays out a message and its causes, and
 * context() pushes the old message down as the first cause. An error kind outlives context() calls
 * and copies, and KV_TRY returns the first failing Result from the function that uses it.
 */
#include "base/error.h"

#include <gtest/gtest.h>

using kavrin::base::Error;

TEST(ErrorReport, LayoutByNumberOfCauses) {
  // One cause is printed bare and two or more get indexes. Every line of a multi-line cause is
  // indented, and under an index the later lines line up with the text after "0: ".
  struct Case {
    Error err;
    std::string expected;
  } cases[] = {
      {Error("boom"), "Error: boom\n"},
      {Error("top", {"inner"}), "Error: top\n\nCaused by:\n    inner\n"},
      {Error("top", {"a", "b"}), "Error: top\n\nCaused by:\n    0: a\n    1: b\n"},
      {Error("top\nsecond", {"x\ny"}), "Error: top\nsecond\n\nCaused by:\n    x\n    y\n"},
      {Error("t", {"a\nb", "c"}), "Error: t\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.report(), c.expected);
}

TEST(ErrorContext, ChainsOldMessageAsFirstCause) {
  // The old message "read failed" goes in front of its own cause "disk", which gives two causes
  // and a full text joined with ": ".
  Error e = Error("read failed", {"disk"}).context("load config");
  EXPECT_EQ(e.message(), "load config");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.full_text(), "load config: read failed: disk");
}

TEST(ErrorKind, SurvivesContextAndPropagation) {
  using kavrin::base::ErrorKind;
  Error timed(ErrorKind::TimedOut, "no answer");
  EXPECT_TRUE(timed.context("outer").is(ErrorKind::TimedOut));
  EXPECT_TRUE(Error(timed).context("a").context("b").is(ErrorKind::TimedOut));
  EXPECT_TRUE(Error("plain").is(ErrorKind::Other));
  kavrin::base::Result<int> r = Error(ErrorKind::Cancelled, "stopped");
  EXPECT_EQ(std::move(r).error().kind(), ErrorKind::Cancelled);
}

kavrin::base::Result<int> half(int v) {
  if (v % 2) return Error("odd");
  return v / 2;
}
kavrin::base::Result<int> quarter(int v) {
  // quarter(6) gets 3 from the first half(), then half(3) fails on the odd value, and KV_TRY
  // returns that error from quarter() at once.
  int h = KV_TRY(half(v));
  return KV_TRY(half(h));
}

TEST(ResultTry, PropagatesFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().message(), "odd");
}
