/*
 * Tests how build_system_prompt assembles its sections in a fixed order. The order runs: identity,
 * environment with git and project facts, memory, ignored files, tools, rules, project rules,
 * communication, user-added instructions, and then the desktop guidelines when a desktop tool is
 * present. The fixed prompt texts are pinned by size, and a golden test compares the full prompt
 * for a real git fixture. Helper tests cover tool parameter rendering and time formatting, and one
 * checks that a hanging git probe is killed within its time limit.
 */
#include "context/system_prompt.h"

#include <gtest/gtest.h>

#include "config/session_slots.h"
#include "context/included_files.h"
#include "context/prompt_texts.h"
#include "platform/build_target.h"
#include "platform/env.h"
#include "prompt_fixture.h"
#include "support/test_util.h"
#include "tools/registry.h"

namespace kavrin::context {
namespace {

using testing::PromptFixture;

// Restores the process-wide list after a test that set it.
struct InstructionsGuard {
  // Clears the process-wide list so later tests start without user-added instructions.
  ~InstructionsGuard() { config::set_user_added_instructions({}); }
};

TEST(PromptTexts, SizesAndLineEnds) {
  // Pinning exact sizes makes any edit to the fixed prompt texts show up here.
  EXPECT_EQ(identity_text().size(), 347u);
  EXPECT_TRUE(identity_text().ends_with(".\n\n"));
  EXPECT_EQ(how_to_call_block().size(), 398u);
  EXPECT_EQ(communication_block().size(), 435u);
  // The desktop the build drives: Linux texts here, the Windows ones in a Windows build.
  EXPECT_EQ(desktop_block().size(), platform::kWindowsBuild ? 2225u : 2510u);
  EXPECT_EQ(desktop_block().find("Windows desktop") == std::string_view::npos,
            !platform::kWindowsBuild);
  EXPECT_EQ(desktop_block().find("notepad window") == std::string_view::npos,
            !platform::kWindowsBuild);
  const std::string& rules = rules_block();
  EXPECT_EQ(rules.size(), 6024u);
  // Equal counts of "\r\n" and "\n" mean every line ending in the rules text is CRLF.
  EXPECT_EQ(test::count_of(rules, "\r\n"), 96u);
  EXPECT_EQ(test::count_of(rules, "\n"), 96u);
  EXPECT_TRUE(rules.starts_with("## Safety & Quality\r\n\r\n1. **Stay in the working directory**"));
  EXPECT_TRUE(rules.ends_with("- Never use emoji or emoticons in user-facing replies.\r\n"));
}

TEST(SystemPrompt, GoldenOnAGitFixture) {
  PromptFixture fx;
  fx.write("work/Makefile", "build: deps\n\t@true\n");
  // The memory file is trimmed before it is put in the prompt.
  fx.write("work/.kavrin-memory.md", "  remember the cache  \n");
  fx.write("work/.kavrinignore", "secret/\n!keep.txt\n");
  fx.write("work/CLAUDE.md", "B\n");
  fx.write("work/.kavrinrules", "A");
  // The user's own colour settings put no terminal sequences into the status.
  fx.write("home/.gitconfig", "[color]\n\tui = always\n\tstatus = always\n");
  fx.git({"init", "-q", "-b", "trunk"});
  fx.git({"add", "-A"});
  fx.git({"commit", "-q", "-m", "init"});
  // Twenty-five untracked files are created after the commit, but the status lists only the first
  // 20.
  for (int i = 0; i < 25; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "work/u%02d.txt", i);
    fx.write(name, "x");
  }
  InstructionsGuard restore;
  IncludedFile inc{"notes.md", "hello\n"};
  // The rendered included files ride along as a second user-added instruction, right after "be
  // brief".
  config::set_user_added_instructions({"be brief", render_included_files({inc})});

  tools::ToolRegistry empty;
  SystemPromptOptions opts;
  opts.now_unix_seconds = 951782400;  // 2000-02-29 00:00:00 UTC
  std::string got = build_system_prompt(fx.work(), empty, std::nullopt, opts);

  std::string status;
  for (int i = 0; i < 20; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%s?? u%02d.txt", i ? "\n" : "", i);
    status += line;
  }
  std::string expected =
      std::string(identity_text()) + "## Environment\n" +
      "- Working directory: " + fx.work().string() + "\n" +
      "- All file creates/edits/deletes stay inside this working directory "
      "(relative paths only). Put generated project files here by default.\n" +
      "- OS: linux " + platform::machine_arch() + "\n" + "- Current time: 2000-02-29 00:00 UTC\n" +
      "- Git branch: trunk\n" + "- Git status: " + status + "\n" +
      "- Project type: C/C++ (Make)\n" + "- Build: make build\n- Configs: Makefile\n" +
      "## Workspace Memory\n\n" +
      "Notes saved by previous sessions in this workspace. Read them; update "
      "them with save_memory when you learn something reusable:\n\n" +
      "remember the cache\n\n" + "## Ignored Files\n\n" +
      "工作区 .kavrinignore 声明以下路径不可读、不可搜索（read_file / "
      "搜索工具会拒绝）：\nsecret/ · !keep.txt\n\n" +
      "\n## Available Tools\n\nYou have access to these tools. Use them "
      "wisely:\n\n" +
      "## Rules\n\n" + rules_block() + "\n" +
      "## Project-Specific Rules\n\n## Project Rules\n\nA\n## CLAUDE.md\n\nB\n\n" +
      "## Communication & Output\n\n" + std::string(communication_block()) +
      "\n## User-Added Instructions\n\nbe brief\n" +
      "\n\n## Included Files（始终可见）\n\n### notes.md\n```\nhello\n\n```\n\n";
  EXPECT_EQ(got, expected);
}

TEST(SystemPrompt, ToolsSortedWithParametersAndDesktopSection) {
  PromptFixture fx;
  tools::ToolRegistry reg;
  reg.register_tool(tools::Tool::path_tool(tools::ToolKind::ReadFile, {fx.work(), {}}));
  reg.register_tool(tools::Tool::work_dir_tool(tools::ToolKind::GitStatus, fx.work()));
  std::string got = build_system_prompt(fx.work(), reg, std::string("SKILL BODY"));
  // An active skill goes before the Environment section.
  EXPECT_NE(got.find("## Active Skill\n\nThe user has loaded the following Skill. Follow its steps "
                     "carefully and use the referenced tools to complete the task.\n\nSKILL "
                     "BODY\n\n## Environment\n"),
            std::string::npos);
  // The work dir is not a repository here, so both git lines are left out.
  EXPECT_EQ(got.find("- Git branch:"), std::string::npos);  // no repository
  EXPECT_EQ(got.find("- Git status:"), std::string::npos);
  auto defs = tools::tool_definitions(reg);
  ASSERT_EQ(defs.size(), 2u);
  std::string tools_text;
  for (const auto& d : defs)
    tools_text += "### " + d.name + "\n" + d.description +
                  "\nParameters: " + render_tool_parameters(d.parameters) + "\n\n";
  // Tool entries follow tool_definitions order, and the how-to-call block comes after them.
  EXPECT_NE(got.find("Use them wisely:\n\n" + tools_text + std::string(how_to_call_block()) +
                     "## Rules\n\n"),
            std::string::npos);
  // Tools are sorted by name, so git_status comes before read_file whatever the registration
  // order.
  EXPECT_LT(got.find("### git_status"), got.find("### read_file"));
  EXPECT_EQ(got.find("## Desktop Automation Guidelines"), std::string::npos);
  EXPECT_TRUE(got.ends_with(communication_block()));

  // Registering a desktop tool is enough to append the desktop guidelines after the communication
  // block.
  reg.register_tool(tools::Tool::plain(tools::ToolKind::DesktopClick));
  got = build_system_prompt(fx.work(), reg, std::nullopt);
  EXPECT_TRUE(got.ends_with(std::string(communication_block()) +
                            "\n## Desktop Automation Guidelines\n\n" +
                            std::string(desktop_block())));
}

TEST(SystemPrompt, RenderToolParameters) {
  struct Case {
    const char* schema;
    const char* text;
  };
  // Parameters are sorted in byte order, so "Zeta" comes before "alpha". Optional ones get "?",
  // and a missing or non-string type shows as "any". Properties that are not an object, or are
  // empty, give "none". Non-string entries in "required" are ignored, and a "required" that is not
  // an array makes every parameter optional.
  const Case cases[] = {
      {R"({"properties":{"path":{"type":"string"},"offset":{"type":"integer"}},"required":["path"]})",
       "offset?: integer, path: string"},
      {R"({"properties":{}})", "none"},
      {R"({"properties":[1]})", "none"},
      {R"({"type":"object"})", "none"},
      {R"({"properties":{"alpha":{"type":["string","null"]},"Zeta":{}},"required":["Zeta",5]})",
       "Zeta: any, alpha?: any"},
      {R"({"properties":{"a":{"type":"string"}},"required":"a"})", "a?: string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_tool_parameters(base::Json::parse(c.schema)), c.text) << c.schema;
}

TEST(SystemPrompt, TimeFormat) {
  EXPECT_EQ(format_prompt_time(0), "1970-01-01 00:00 UTC");
  // Negative seconds format the same as zero.
  EXPECT_EQ(format_prompt_time(-5), "1970-01-01 00:00 UTC");
  EXPECT_EQ(format_prompt_time(951782400), "2000-02-29 00:00 UTC");
  EXPECT_EQ(format_prompt_time(951782400 + 86399), "2000-02-29 23:59 UTC");
  EXPECT_EQ(format_prompt_time(4107542400), "2100-03-01 00:00 UTC");  // 2100 is no leap year
}

TEST(SystemPrompt, HangingGitIsKilledWithinItsLimit) {
  PromptFixture fx;
  test::TempDir bin;
  // The fake git sleeps far past the 300 ms probe limit, so only killing it keeps prompt building
  // under 10 seconds.
  auto fake = bin.write("git", "#!/bin/sh\nsleep 30\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  test::EnvGuard path("PATH", bin.path().string() + ":/usr/bin:/bin");
  SystemPromptOptions opts;
  opts.probe.time_limit = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  std::string got = build_system_prompt(fx.work(), tools::ToolRegistry{}, std::nullopt, opts);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  // A git probe that timed out adds no branch line.
  EXPECT_EQ(got.find("- Git branch:"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::context
