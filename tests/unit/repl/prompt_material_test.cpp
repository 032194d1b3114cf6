/*
 * Tests how shell output and file references become prompt text. compose_shell_output builds text
 * from an exit code and both streams, and compose_shell_prompt wraps it, filling failure only for
 * a non-zero exit. run_shell_prompt runs a command in a given directory, and
 * expand_file_references inlines files found under the given roots.
 */
#include "repl/prompt_material.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::repl {
namespace {

TEST(ShellLine, ComposesTheOutputText) {
  // Exit code zero with both streams empty gives a fixed marker. A non-zero code is prefixed even
  // with no output, trailing space included. stdout and stderr are joined by a newline only when
  // both are non-empty.
  EXPECT_EQ(compose_shell_output(0, "", ""), "(无输出)");
  EXPECT_EQ(compose_shell_output(1, "", ""), "(退出码 1) ");
  EXPECT_EQ(compose_shell_output(0, "a", "b"), "a\nb");
  EXPECT_EQ(compose_shell_output(0, "", "b"), "b");
  EXPECT_EQ(compose_shell_output(130, "x", ""), "(退出码 130) x");
  std::string big(40000, 'x');
  std::string cut = compose_shell_output(2, big, "");
  // The limit bounds the composed text, exit-code prefix included, and the truncation note is
  // added beyond it.
  EXPECT_EQ(cut.size(), kShellOutputLimit + std::string("\n…(输出过长已截断)").size());
  EXPECT_TRUE(cut.starts_with("(退出码 2) xxx"));
  EXPECT_TRUE(cut.ends_with("x\n…(输出过长已截断)"));
  // A cut never splits a character.
  std::string wide;
  while (wide.size() < 40000) wide += "汉";
  std::string wcut = compose_shell_output(0, wide, "");
  // Each "汉" is three bytes, so the cut backs off to 32766 bytes, 10922 whole characters, rather
  // than splitting one.
  EXPECT_EQ(wcut.size(), 32766 + std::string("\n…(输出过长已截断)").size());
}

TEST(ShellLine, FailureIsKeptForFix) {
  ShellPrompt ok = compose_shell_prompt("ls", 0, "a\n", "");
  EXPECT_EQ(ok.prompt, "用户执行了命令 `ls`，以下是输出（失败时含错误信息）：\n\na\n");
  EXPECT_FALSE(ok.failure);
  // A non-zero exit fills failure with its own wording, while ok.failure stays empty for exit code
  // zero.
  ShellPrompt bad = compose_shell_prompt("false", 1, "", "");
  EXPECT_EQ(bad.failure, "用户执行了命令 `false` 但失败了，输出如下：\n\n(退出码 1) ");
}

TEST(ShellLine, RunsInTheWorkDir) {
  test::TempDir dir;
  dir.write("marker.txt", "");
  auto p = run_shell_prompt("ls; echo oops >&2; exit 3", dir.path(), nullptr);
  ASSERT_TRUE(p.ok());
  // stdout "marker.txt\n" and stderr "oops" follow the exit-code prefix, joined by one more
  // newline.
  EXPECT_NE(p->prompt.find("(退出码 3) marker.txt\n\noops"), std::string::npos) << p->prompt;
  // A working directory that does not exist gives an error, not a prompt.
  auto missing = run_shell_prompt("true", dir.path() / "nope", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("命令执行失败："));
}

TEST(FileReferences, ExpandsOnlyReadableFilesInsideTheRoots) {
  test::TempDir work;
  test::TempDir outside;
  work.write("a.txt", "  alpha\n");
  work.write("sub/b.md", "beta");
  work.write("big.txt", std::string(65537, 'x'));
  work.write("bad.bin", std::string("\xff\xfe", 2));
  outside.write("o.txt", "outside");
  std::vector<std::filesystem::path> roots{work.path()};
  // The expansion trims the file's surrounding white space, so "  alpha\n" becomes "alpha", and
  // fences it under a header naming the path as typed.
  const std::string a = "\n[文件引用 a.txt]\n```\nalpha\n```\n";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"see @a.txt", "see " + a},
      {"（看@a.txt。）", "（看" + a + "。）"},
      {"(@a.txt)", "(" + a + ")"},
      {"@a.txt,@a.txt", a + "," + a},
      {"@sub/b.md", "\n[文件引用 sub/b.md]\n```\nbeta\n```\n"},
      {"@ a.txt", "@ a.txt"},
      {"mail me@", "mail me@"},
      {"@@a.txt", "@" + a},
      {"@sub", "@sub"},
      {"@big.txt", "@big.txt"},
      {"@bad.bin", "@bad.bin"},
      {"@" + (outside.path() / "o.txt").string(), "@" + (outside.path() / "o.txt").string()},
      {"@../x", "@../x"},
      {"a@b.com", "a@b.com"},
  };
  // Each of these is left as typed: '@' with no path, a directory, the 65537-byte file, non-UTF-8
  // bytes, a path outside the roots or one climbing out with "..", and an '@' inside a word. After
  // "@@" only the second '@' expands.
  for (const auto& c : cases) EXPECT_EQ(expand_file_references(c.in, roots), c.out) << c.in;
}

}  // namespace
}  // namespace kavrin::repl
