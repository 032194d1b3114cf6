// The terminal facts' portable rules: NO_COLOR and COLUMNS read the same way on both systems
// (this suite also runs under wine).
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::platform {
namespace {

bool any_stream_is_a_terminal() {
  return is_terminal(StdStream::In) || is_terminal(StdStream::Out) || is_terminal(StdStream::Err);
}

// Without a terminal the width is COLUMNS when it is a plain number, else 80.
TEST(TerminalColumns, ColumnsIsTakenOnlyAsAPlainNumber) {
  if (any_stream_is_a_terminal()) GTEST_SKIP() << "a standard stream is a terminal";
  struct Case {
    std::optional<std::string> columns;
    int want;
  };
  for (const Case& c :
       {Case{std::nullopt, 80}, Case{"120", 120}, Case{"12abc", 80}, Case{" 120", 80},
        Case{"0", 80}, Case{"-5", 80}, Case{"99999999999", 80}, Case{"", 80}}) {
    SCOPED_TRACE(c.columns.value_or("(unset)"));
    test::EnvGuard env("COLUMNS", c.columns);
    EXPECT_EQ(terminal_columns(), c.want);
    EXPECT_EQ(stream_columns(StdStream::Out), c.want);
  }
}

TEST(TerminalColors, NoColorOrNoTerminalMeansNoStyles) {
  {
    test::EnvGuard env("NO_COLOR", "1");
    EXPECT_FALSE(color_enabled(StdStream::Out));
    EXPECT_FALSE(color_enabled(StdStream::Err));
  }
  if (any_stream_is_a_terminal()) GTEST_SKIP() << "a standard stream is a terminal";
  test::EnvGuard env("NO_COLOR", "");
  EXPECT_FALSE(color_enabled(StdStream::Out));
}

}  // namespace
}  // namespace kavrin::platform
