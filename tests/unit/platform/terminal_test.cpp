// The portable rules over the terminal facts: what NO_COLOR asks for, and the width when no
// window says it, the same on both systems (this suite also runs under wine).
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::platform {
namespace {

bool any_stream_is_a_terminal() {
  return is_terminal(StdStream::In) || is_terminal(StdStream::Out) || is_terminal(StdStream::Err);
}

TEST(Terminal, NoColorAsksForNoneOnlyWhenSetNonEmptyAndUnicode) {
  struct Case {
    std::optional<std::string> value;
    bool requested;
  };
  std::vector<Case> cases = {{std::nullopt, false}, {"", false}, {"1", true}};
#ifndef _WIN32
  cases.push_back({"\xff", false});  // Windows keeps its environment as UTF-16: always Unicode
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    test::EnvGuard nc("NO_COLOR", c.value);
    EXPECT_EQ(no_color_requested(), c.requested);
    if (c.requested) EXPECT_FALSE(color_enabled(StdStream::Err));
    if (!any_stream_is_a_terminal()) EXPECT_FALSE(color_enabled(StdStream::Out));
  }
}

// Only when none of the standard streams is a terminal (as under the test runner) does COLUMNS
// count, and then only as a plain number.
TEST(Terminal, ColumnsFromTheEnvironmentOnlyAsAWholePositiveNumber) {
  if (any_stream_is_a_terminal()) GTEST_SKIP() << "a terminal gives the width";
  struct Case {
    std::optional<std::string> value;
    int columns;
  };
  for (const Case& c :
       {Case{std::nullopt, 80}, Case{"120", 120}, Case{"12abc", 80}, Case{" 120", 80},
        Case{"0", 80}, Case{"-5", 80}, Case{"99999999999", 80}, Case{"", 80}}) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    test::EnvGuard columns("COLUMNS", c.value);
    EXPECT_EQ(terminal_columns(), c.columns);
    EXPECT_EQ(stream_columns(StdStream::Out), c.columns);
  }
}

}  // namespace
}  // namespace kavrin::platform
