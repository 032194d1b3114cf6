/*
 * Tests parse_slash_command over names, aliases and arguments. It also checks the fixed help text,
 * prefix matching of command names in table order, and recognition of /config lines that set a
 * secret key.
 */
#include "repl/slash_command.h"

#include <gtest/gtest.h>

namespace kavrin::repl {
namespace {

struct ParseCase {
  const char* line;
  SlashKind kind;
  const char* text;
  const char* name;
};

TEST(SlashCommand, ParsesTheTable) {
  // Names match in any case and through aliases. Argument text is trimmed at both ends but keeps
  // its inner spaces and case, and U+3000 separates like a space. Extra leading slashes are
  // dropped and an empty name is Invalid. A name with punctuation, or an unknown one, becomes
  // Custom in lower case, and no name matches by prefix.
  const ParseCase cases[] = {
      {"/HELP", SlashKind::Help, "", ""},
      {"/Help me", SlashKind::Help, "me", ""},
      {"/?", SlashKind::Help, "", ""},
      {"/usage", SlashKind::Context, "", ""},
      {"/new", SlashKind::Clear, "", ""},
      {"/allowed-tools add x", SlashKind::Permissions, "add x", ""},
      {"/undo", SlashKind::Rewind, "", ""},
      {"/quit now", SlashKind::Exit, "now", ""},
      {"/Model GPT-4o", SlashKind::Model, "GPT-4o", ""},
      {"/search   a  b  ", SlashKind::Search, "a  b", ""},
      {"/draft ON", SlashKind::Draft, "ON", ""},
      {"/help\u3000more", SlashKind::Help, "more", ""},
      {"/", SlashKind::Invalid, "", "空命令"},
      {"//", SlashKind::Invalid, "", "空命令"},
      {"///deploy x", SlashKind::Custom, "x", "deploy"},
      {"/exit,", SlashKind::Custom, "", "exit,"},
      {"/statuslinecolors", SlashKind::Custom, "", "statuslinecolors"},
      {"/Deploy Prod", SlashKind::Custom, "Prod", "deploy"},
      {"/output-style concise", SlashKind::Verbosity, "concise", ""},
      {"/plan on", SlashKind::PlanMode, "on", ""},
  };
  for (const auto& c : cases) {
    SlashCommand cmd = parse_slash_command(c.line);
    EXPECT_EQ(cmd.kind, c.kind) << c.line;
    EXPECT_EQ(cmd.text, c.text) << c.line;
    // Only Custom and Invalid commands carry a name worth checking.
    if (c.kind == SlashKind::Custom || c.kind == SlashKind::Invalid) {
      EXPECT_EQ(cmd.name, c.name);
    }
  }
  SlashCommand words = parse_slash_command("/export a b");
  EXPECT_EQ(words.word(), "a");
  EXPECT_EQ(words.words, (std::vector<std::string>{"a", "b"}));
}

TEST(SlashCommand, HelpTextHasItsFixedShape) {
  const std::string& help = slash_help_text();
  ASSERT_TRUE(help.starts_with("\n  /help                    Show this help\n"));
  // The newline count pins the number of help lines, so any added or removed entry changes it.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 46);
  EXPECT_NE(help.find("\n  /exit  (或 /quit)         Quit the session\n"), std::string::npos);
  EXPECT_TRUE(help.ends_with(
      "  Ctrl+C                   Interrupt the current turn (press again when idle to quit)\n"));
}

TEST(SlashCommand, NamesMatchInTableOrder) {
  auto names = matching_command_names("/co");
  // The table order holds here, not the sorted order that completion returns.
  EXPECT_EQ(names, (std::vector<std::string_view>{"/cost", "/context", "/compact", "/config"}));
  EXPECT_EQ(kSlashCommandNames.size(), 36u);
}

TEST(SlashCommand, SecretSettingLinesAreRecognised) {
  struct Case {
    const char* line;
    bool secret;
  } cases[] = {
      {"/config llm_api_key=sk-1", true},   {"/CONFIG llm_api_key = x", true},
      {"  /Config api_token=t", true},      {"/config   api_token   =   t", true},
      {"/config max_iterations=20", false}, {"/config llm_api_key", false},
      {"/config LLM_API_KEY=x", false},     {"config llm_api_key=x", false},
      {"/model llm_api_key=x", false},
  };
  // Only /config counts, in any case and after leading spaces, with a lowercase key and an '='
  // (spaces around it allowed).
  for (const auto& c : cases) EXPECT_EQ(sets_secret_through_config(c.line), c.secret) << c.line;
}

}  // namespace
}  // namespace kavrin::repl
