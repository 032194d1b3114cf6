/*
 * Tests custom slash commands read from markdown files. parse_command_file splits an optional
 * front-matter block from the template body, and substitute_arguments fills that template with
 * what was typed. load_custom_commands merges a user folder with a project folder, and
 * find_custom_command and custom_commands_help look up and list the merged result.
 */
#include "repl/custom_commands.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::repl {
namespace {

// Keys match case-sensitively and need the colon right after the key, so "Description" and
// "argument-hint :x" are ignored; indentation before a key is allowed and values are trimmed.
TEST(CustomCommands, FrontMatterCases) {
  CustomCommand c =
      parse_command_file("deploy",
                         "---\n  description:   Ship it  \nargument-hint: <env>\nDescription: no\n"
                         "argument-hint :x\n---\nDeploy to $ARGUMENTS now.\n");
  EXPECT_EQ(c.description, "Ship it");
  EXPECT_EQ(c.argument_hint, "<env>");
  EXPECT_EQ(c.template_text, "Deploy to $ARGUMENTS now.");

  CustomCommand empty_block = parse_command_file("e", "---\n---\nbody\n");
  EXPECT_EQ(empty_block.template_text, "body");
  EXPECT_EQ(empty_block.argument_hint, std::nullopt);

  // Front matter counts only at the very start: after a leading blank line the whole text is the
  // template, trimmed of its outer newlines.
  CustomCommand late = parse_command_file("l", "\n---\nx\n---\n");
  EXPECT_EQ(late.template_text, "---\nx\n---");

  // With no closing marker nothing is read as front matter, so the description stays empty.
  CustomCommand unclosed = parse_command_file("u", "---\ndescription: d\nbody");
  EXPECT_EQ(unclosed.template_text, "---\ndescription: d\nbody");
  EXPECT_EQ(unclosed.description, "");
}

// With $ARGUMENTS present it is replaced, even by nothing; without it, non-blank arguments go
// after a blank line, with the template's trailing spaces trimmed, and blank arguments leave the
// template as it is.
TEST(CustomCommands, SubstitutesArguments) {
  CustomCommand with{"d", "", std::nullopt, "Deploy to $ARGUMENTS now"};
  EXPECT_EQ(substitute_arguments(with, "prod"), "Deploy to prod now");
  EXPECT_EQ(substitute_arguments(with, ""), "Deploy to  now");
  CustomCommand without{"r", "", std::nullopt, "Review this.  "};
  EXPECT_EQ(substitute_arguments(without, "file a"), "Review this.\n\nfile a");
  EXPECT_EQ(substitute_arguments(without, "   "), "Review this.  ");
}

// Project b replaces user b; "x.MD" is skipped for its upper-case suffix, and "notes.md.md" loses
// only one ".md". The expected order puts the project-only Deploy after the user names.
TEST(CustomCommands, MergesUserAndProjectFolders) {
  test::TempDir config;
  test::TempDir work;
  config.write("commands/b.md", "user b");
  config.write("commands/a.md", "user a");
  config.write("commands/x.MD", "upper");
  config.write("commands/notes.md.md", "notes");
  work.write(".claude/commands/b.md", "---\ndescription: project b\n---\nproject b");
  work.write(".claude/commands/Deploy.md", "deploy");
  auto list = load_custom_commands(config.path(), work.path());
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "notes", "Deploy"}));
  EXPECT_EQ(list[1].template_text, "project b");
  // Typed names arrive lower-cased: a capitalised file is still found.
  ASSERT_NE(find_custom_command(list, "deploy"), nullptr);
  EXPECT_EQ(find_custom_command(list, "deploy")->name, "Deploy");
  EXPECT_EQ(find_custom_command(list, "zzz"), nullptr);
  // Each help line holds the name with the hint right after it and no space, then the description,
  // or a default label when it is empty; an empty list gives an empty string.
  EXPECT_EQ(
      custom_commands_help({{"deploy", "Ship", "<env>", ""}, {"x", "", std::nullopt, ""}}),
      "\n  自定义命令（.claude/commands/*.md）：\n  /deploy<env>    Ship\n  /x    自定义命令\n");
  EXPECT_EQ(custom_commands_help({}), "");
}

}  // namespace
}  // namespace kavrin::repl
