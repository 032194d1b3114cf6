// The command lines CreateProcessW is given on Windows: ordinary quoting, `cmd /C` lines as
// typed, batch files through cmd.exe with their arguments kept as text.
#include "platform/win/command_line.h"

#include <gtest/gtest.h>

namespace kavrin::platform::win {
namespace {

TEST(WinCommandLine, OrdinaryArgumentsAndCmdLines) {
  struct Case {
    std::vector<std::string> argv;
    std::wstring line;
  } cases[] = {
      {{"prog", "plain", "a b", "", "c\"d"}, LR"(prog plain "a b" "" "c\"d")"},
      // Backslashes are doubled only before a quote, and before the closing one.
      {{"prog", "e\\", "f\\\"g", "h i\\"}, LR"(prog e\ "f\\\"g" "h i\\")"},
      {{"cmd", "/C", "echo \"a b\" & dir"}, LR"(cmd /C echo "a b" & dir)"},
      {{"C:\\Windows\\System32\\cmd.exe", "/c", "x \"y\""},
       LR"(C:\Windows\System32\cmd.exe /c x "y")"},
      // Another interpreter's switches: every argument quoted as usual.
      {{"cmd.exe", "/D", "/C", "npx", "a b"}, LR"(cmd.exe /D /C npx "a b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_command_line(c.argv), c.line);
}

TEST(WinCommandLine, BatchFilesTakeArgumentsAsText) {
  auto plain = launch_line(L"C:\\t\\x.cmd", {"x", "a&b", "plain", "", "k=v"});
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->command_line, LR"(cmd.exe /d /e:on /v:off /c C:\t\x.cmd "a&b" plain "" "k=v")");
  EXPECT_GT(plain->application.size(), 8u);
  EXPECT_EQ(plain->application.substr(plain->application.size() - 8), L"\\cmd.exe");

  auto spaced = launch_line(L"C:\\a b\\x.BAT", {"x", "q"});
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->command_line, LR"(cmd.exe /d /e:on /v:off /c ""C:\a b\x.BAT" q")");

  for (std::string bad : std::vector<std::string>{"a\"b", "%OS%", "a\nb", "a\rb"})
    EXPECT_FALSE(launch_line(L"C:\\t\\x.cmd", {"x", bad}).ok()) << bad;

  auto exe = launch_line(L"C:\\t\\x.exe", {"x", "a b"});
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->application, L"C:\\t\\x.exe");
  EXPECT_EQ(exe->command_line, LR"(x "a b")");
}

}  // namespace
}  // namespace kavrin::platform::win
