// The portable rules over the terminal facts: what NO_COLOR asks for, and the width when no
// window says it.
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::platform {
namespace {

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
  }
}

// Only when none of the standard streams is a terminal (as under the test runner) does COLUMNS
// count.
TEST(Terminal, ColumnsFromTheEnvironmentOnlyAsAWholePositiveNumber) {
  if (is_terminal(StdStream::Out) || is_terminal(StdStream::Err) || is_terminal(StdStream::In))
    GTEST_SKIP() << "a terminal gives the width";
  struct Case {
    std::optional<std::string> value;
    int columns;
  };
  const Case cases[] = {{std::nullopt, 80}, {"120", 120}, {"12abc", 80}, {"0", 80},
                        {"-5", 80},         {" 90", 80},  {"", 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    test::EnvGuard columns("COLUMNS", c.value);
    EXPECT_EQ(terminal_columns(), c.columns);
  }
}

}  // namespace
}  // namespace kavrin::platform
