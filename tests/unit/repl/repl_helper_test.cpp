/*
 * Tests ReplHelper's inline hints and tab completion over built-in slash commands, custom commands
 * in the config directory and names in the working directory. It also covers the colouring done by
 * highlight_repl_input.
 */
#include "repl/repl_helper.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::repl {
namespace {

class Helper : public ::testing::Test {
 protected:
  Helper() : helper_(work_.path(), config_.path(), true) {}
  test::TempDir work_;
  test::TempDir config_;
  ReplHelper helper_;
};

TEST_F(Helper, HintsSlashCommandsInTableOrder) {
  config_.write("commands/deploy.md", "deploy");
  struct Case {
    std::string line;
    size_t cursor;
    std::optional<std::string> hint;
  } cases[] = {
      {"/co", 3, "st"},  {"/", 1, "help"},   {"/cost", 5, std::nullopt}, {"/co", 2, std::nullopt},
      {"/d", 2, "raft"}, {"/de", 3, "ploy"}, {"co", 2, std::nullopt},    {"", 0, std::nullopt},
  };
  // A hint appears only with the cursor at the end of the line and completes the first matching
  // command. "/" gives "help", "/d" gives "draft" ahead of the custom "deploy", and "/de" reaches
  // "deploy".
  for (const auto& c : cases) EXPECT_EQ(helper_.hint(c.line, c.cursor), c.hint) << c.line;
}

TEST_F(Helper, CompletesSlashCommandsFromTheWholePrefix) {
  config_.write("commands/help.md", "custom help");
  Completion co = helper_.complete("/co", 3);
  EXPECT_EQ(co.start, 0u);
  // Completion candidates come back sorted, unlike the table order that hints follow.
  EXPECT_EQ(co.candidates, (std::vector<std::string>{"/compact", "/config", "/context", "/cost"}));
  // A custom help.md adds no second "/help".
  EXPECT_EQ(helper_.complete("/help", 5).candidates, (std::vector<std::string>{"/help"}));
  // Once arguments follow a command word, no candidates are offered.
  EXPECT_TRUE(helper_.complete("/mcp a", 6).candidates.empty());
}

TEST_F(Helper, CompletesWorkDirNames) {
  work_.write("README.md", "");
  work_.write("REAL/x", "");
  work_.write(".hidden", "");
  work_.write("src/main.cpp", "");
  Completion words = helper_.complete("see REA", 7);
  EXPECT_EQ(words.start, 4u);
  // Directories get a trailing '/', and the dot file is left out.
  EXPECT_EQ(words.candidates, (std::vector<std::string>{"README.md", "REAL/"}));
  // After white space the word is empty and starts at the cursor.
  Completion fresh = helper_.complete("see ", 4);
  EXPECT_EQ(fresh.start, 4u);
  EXPECT_EQ(fresh.candidates, (std::vector<std::string>{"README.md", "REAL/", "src/"}));
  // Only top-level names are offered, so a word with a path gets nothing.
  EXPECT_TRUE(helper_.complete("src/ma", 6).candidates.empty());
  // A word starting with '@' gets no candidates.
  EXPECT_TRUE(helper_.complete("@RE", 3).candidates.empty());
}

TEST_F(Helper, ColoursByTheFirstCharacter) {
  EXPECT_EQ(highlight_repl_input("!ls"), "\x1b[1;33m!ls\x1b[0m");
  EXPECT_EQ(highlight_repl_input("@a"), "\x1b[1;36m@a\x1b[0m");
  EXPECT_EQ(highlight_repl_input("@@a"), "@@a");
  EXPECT_EQ(highlight_repl_input("/model x"), "\x1b[1;36m/model\x1b[0m\x1b[90m x\x1b[0m");
  // A command word followed only by white space keeps that white space as typed.
  EXPECT_EQ(highlight_repl_input("/model "), "\x1b[1;36m/model\x1b[0m\x1b[90m \x1b[0m");
  // U+3000 separates the command word from the rest just as a space does.
  EXPECT_EQ(highlight_repl_input("/a\u3000b"), "\x1b[1;36m/a\x1b[0m\x1b[90m\u3000b\x1b[0m");
  // Control characters are dropped from the highlighted text.
  EXPECT_EQ(highlight_repl_input("hi\x01there"), "hithere");
}

}  // namespace
}  // namespace kavrin::repl
