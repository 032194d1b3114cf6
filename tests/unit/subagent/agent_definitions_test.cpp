/*
 * These tests check how agent definition text is parsed, and how definitions are gathered from a
 * config directory and a working directory. The text must start with a front-matter block between
 * "---" lines that holds name, description, model and tools, and the body after it becomes the
 * system prompt. Parser tests pass strings straight to parse_agent_definition. Loader tests write
 * files into test::TempDir folders and compare the sorted list that load_agent_definitions
 * returns.
 */
#include "agent/agent_definitions.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace kavrin::agent {
namespace {

using Tools = std::optional<std::vector<std::string>>;

TEST(AgentDefinitionText, ReadsKeysValuesAndBody) {
  // Keys match whatever their case. A value is split only at the first colon, so "Looks: closely"
  // stays whole. A bare "model:" gives an empty string rather than no value. Blank comma entries
  // are dropped, and the body loses its leading blank lines and outer spaces.
  auto def = parse_agent_definition(
      "---\r\nName: reviewer\r\nDESCRIPTION: Looks: closely\r\nmodel:\r\n"
      "tools: read_file, , git_diff,\r\n---\r\n\r\n  Review the diff.  \r\n");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->name, "reviewer");
  EXPECT_EQ(def->description, "Looks: closely");
  EXPECT_EQ(def->model, std::optional<std::string>(""));
  EXPECT_EQ(def->tools, Tools(std::vector<std::string>{"read_file", "git_diff"}));
  EXPECT_EQ(def->system_prompt, "Review the diff.");
}

TEST(AgentDefinitionText, ListModeAndCommaListAgree) {
  // In list mode, items start with "- ", blank lines and outer spaces are ignored, and an empty "-
  // " item is dropped.
  auto listed =
      parse_agent_definition("---\nname: a\ntools:\n- read_file\n\n  - git_diff  \n- \n---\nbody");
  auto comma = parse_agent_definition("---\nname: a\ntools: read_file,git_diff\n---\nbody");
  ASSERT_TRUE(listed && comma);
  EXPECT_EQ(listed->tools, comma->tools);
  EXPECT_EQ(listed->tools, Tools(std::vector<std::string>{"read_file", "git_diff"}));
}

TEST(AgentDefinitionText, CrlfParsesLikeLf) {
  std::string lf = "---\nname: x\ndescription: d\ntools:\n- a\n- b\n---\nline one\nline two\n";
  std::string crlf;
  // Puts a '\r' before every '\n', so each line ending becomes CRLF.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto a = parse_agent_definition(lf);
  auto b = parse_agent_definition(crlf);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, b->name);
  EXPECT_EQ(a->tools, b->tools);
  EXPECT_EQ(a->system_prompt, "line one\nline two");
  // The front matter reads the same either way, but the body keeps its inner CRLF and loses only
  // the trailing one.
  EXPECT_EQ(b->system_prompt, "line one\r\nline two");
}

TEST(AgentDefinitionText, ToolsTable) {
  struct Case {
    const char* front;
    Tools tools;
  } cases[] = {
      {"tools:\n", std::nullopt},                                 // empty list: every tool
      {"tools: , ,\n", std::vector<std::string>{}},               // commas only: no tools
      {"tools: [a, b]\n", std::vector<std::string>{"[a", "b]"}},  // brackets kept
      {"tools:\n-a\n", std::nullopt},                             // no space: not an item
      {"tools: a\n- b\n", std::vector<std::string>{"a"}},         // items after a value
      {"tools:\n- a\ndescription: x\n- b\n", std::vector<std::string>{"a"}},
      {"tools: a\ntools: b, c\n", std::vector<std::string>{"b", "c"}},  // later value wins
      {"tools: a\ntools:\n", std::vector<std::string>{"a"}},            // empty list keeps value
  };
  for (const auto& c : cases) {
    // Each case sits in a minimal block with a name and no body, so only the tools line varies.
    auto def = parse_agent_definition(std::string("---\nname: n\n") + c.front + "---\n");
    ASSERT_TRUE(def) << c.front;
    EXPECT_EQ(def->tools, c.tools) << c.front;
  }
}

TEST(AgentDefinitionText, RejectedTexts) {
  // The opening "---" must be the very first bytes, and a block that is never closed or has no
  // name is refused.
  const char* texts[] = {
      "\xEF\xBB\xBF---\nname: a\n---\n",  // byte-order mark
      "\n---\nname: a\n---\n",            // blank line first
      " ---\nname: a\n---\n",             // white space first
      "---\nname: a\n",                   // never closed
      "---\ndescription: no name\n---\n",
      "no front matter",
  };
  for (const char* t : texts) EXPECT_FALSE(parse_agent_definition(t)) << t;
}

TEST(AgentDefinitionText, EdgeForms) {
  // The rest of the opening line is read as front matter. Keys that are absent leave model and
  // tools as empty optionals.
  auto first_line = parse_agent_definition("---name: inline\n---");
  ASSERT_TRUE(first_line);
  EXPECT_EQ(first_line->name, "inline");
  EXPECT_EQ(first_line->system_prompt, "");
  EXPECT_FALSE(first_line->model);
  EXPECT_FALSE(first_line->tools);

  // Quotes are kept as written, and "----" still closes the block.
  auto quoted = parse_agent_definition("---\nname: \"q\"\n----\nbody");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->name, "\"q\"");
  EXPECT_EQ(quoted->system_prompt, "-\nbody");  // the rest of the closing line belongs to it
}

TEST(AgentDefinitionLoad, MergesSortsAndSkips) {
  test::TempDir config;
  test::TempDir work;
  config.write("agents/b.md", "---\nname: shared\ndescription: user\n---\n");
  config.write("agents/c.md", "---\nname: alpha\n---\n");
  config.write("agents/upper.MD", "---\nname: upper\n---\n");
  config.write("agents/long.markdown", "---\nname: long\n---\n");
  config.write("agents/.md", "---\nname: hidden\n---\n");
  config.write("agents/bad.md", std::string("---\nname: bad\xff\n---\n"));
  work.write(".claude/agents/s.md", "---\nname: shared\ndescription: project\n---\n");
  work.write(".claude/agents/z.md", "---\nname: Alpha\n---\n");
  work.write(".claude/agents/p.md", "---\nname: alphabet\n---\n");

  // The result drops upper.MD, long.markdown, ".md" and the name holding byte 0xFF. The project
  // "shared" replaces the user one. Sorting is by bytes, so "Alpha" comes before "alpha", and
  // "alpha" before "alphabet".
  auto defs = load_agent_definitions(config.path(), work.path());
  std::vector<std::string> names;
  for (const auto& d : defs) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "alphabet", "shared"}));
  EXPECT_EQ(defs.back().description, "project");

  // With no working directory, only the user files load: "alpha" and "shared", the latter with the
  // user description.
  auto user_only = load_agent_definitions(config.path(), std::nullopt);
  ASSERT_EQ(user_only.size(), 2u);
  EXPECT_EQ(user_only[1].description, "user");
}

TEST(AgentDefinitionLoad, MissingDirectoriesGiveNothing) {
  test::TempDir config;
  // A config folder with no agents subfolder and a working directory that doesn't exist both give
  // an empty list.
  EXPECT_TRUE(load_agent_definitions(config.path(), config.path() / "none").empty());
}

}  // namespace
}  // namespace kavrin::agent
