/*
 * These tests pin down how allow rules match tool calls, and when the gate must ask before a call
 * runs. Command rules match the rule word by word. Path rules are normalized and resolved against
 * the work dir. A separate Windows form folds case and treats backslash as a separator. Rule
 * lookup needs the exact tool name and argument scope. The confirmation checks consult either the
 * shared session rules or a console policy.
 */
#include <gtest/gtest.h>

#include "gate/allow_rules.h"
#include "gate/approval.h"

using namespace kavrin;
using gate::AllowRules;

// A rule covers a command only at a word or '/' boundary, so "git" misses "gitk", with case folded
// even for non-ASCII letters. Any separator, pipe, substitution, redirect, newline or carriage
// return leaves the command uncovered. A rule with a leading space covers nothing here.
TEST(RuleMatching, Commands) {
  struct Case {
    const char* rule;
    const char* command;
    bool covered;
  } cases[] = {
      {"git", "git status", true},
      {"git", "GIT LOG", true},
      {"git", "gitk", false},
      {"git status", "git status --short", true},
      {"git status", "GIT STATUS", true},
      {"git status", "git statuses", false},
      {"cd src", "cd src2", false},
      {"cd src", "cd src/x", true},
      {"npm", "npm run build", true},
      {"git status", "git status; rm x", false},
      {"git status", "git status && rm x", false},
      {"git status", "git status | sh", false},
      {"git status", "git status $(rm x)", false},
      {"git status", "git status `rm x`", false},
      {"git status", "git status\nrm x", false},
      {"git status", "git status > out", false},
      {"git", "git log < in", false},
      {"git", "git status\r", false},
      {" git", "git", false},
      {"ÄRGER", "ärger machen", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gate::command_rule_covers(c.rule, c.command), c.covered)
        << c.rule << " / " << c.command;
}

// Relative rules and paths are read against wd before comparing. So "/home/u/proj/docs" covers
// "docs/a.md", while "docs/../src/a" normalizes out of docs. Matching is case-sensitive and takes
// backslash literally. "." covers everything under wd and nothing outside it.
TEST(RuleMatching, LinuxPaths) {
  const char* wd = "/home/u/proj";
  struct Case {
    const char* rule;
    const char* path;
    bool covered;
  } cases[] = {
      {"docs", "docs/a.md", true},
      {"docs", "docs", true},
      {"docs", "./docs/sub/../b.md", true},
      {"docs", "docs2/a.md", false},
      {"docs", "Docs/a.md", false},
      {"docs", "docs/../src/a", false},
      {"docs", "docs\\b.md", false},
      {"docs/", "docs//a.md", true},
      {"docs", "/home/u/proj/docs/a.md", true},
      {"/home/u/proj/docs", "docs/a.md", true},
      {"docs", "/etc/docs/a", false},
      {"/etc", "/etc/passwd", true},
      {"/etc", "/etcx", false},
      {".", "src/a", true},
      {".", "../outside", false},
      {".", "/etc/passwd", false},
      {"", "docs", false},
      {" docs", "docs", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gate::path_rule_covers(c.rule, c.path, wd), c.covered) << c.rule << " / " << c.path;
  // "a/./b/../../c//" drops ".", pops b then a, and loses the trailing slashes, giving "c". A
  // leading ".." survives in a relative path, ".." at root stays at root, and an empty path
  // becomes ".".
  EXPECT_EQ(gate::normalize_rule_path("a/./b/../../c//"), "c");
  EXPECT_EQ(gate::normalize_rule_path("../a/.."), "..");
  EXPECT_EQ(gate::normalize_rule_path("/../x"), "/x");
  EXPECT_EQ(gate::normalize_rule_path(""), ".");
}

// An empty rule in this form covers any path, even " x" and "".
TEST(RuleMatching, WindowsFormKeepsCaseFoldingAndBackslash) {
  EXPECT_TRUE(gate::windows_rule_covers("src", "SRC\\lib.rs"));
  EXPECT_TRUE(gate::windows_rule_covers("src", "src/main.rs"));
  EXPECT_FALSE(gate::windows_rule_covers("src", "src2/a.txt"));
  EXPECT_TRUE(gate::windows_rule_covers("", " x"));
  EXPECT_TRUE(gate::windows_rule_covers("", ""));
}

TEST(RuleMatching, FindNeedsExactToolAndScope) {
  AllowRules rules{{{"run_command", "command", "git"}, {"write_file", "path", "docs"}}};
  EXPECT_TRUE(gate::find_allow_rule(rules, "run_command", "command", "git log"));
  EXPECT_FALSE(gate::find_allow_rule(rules, "Run_Command", "command", "git log"));
  EXPECT_FALSE(gate::find_allow_rule(rules, "run_command", "path", "git"));
  EXPECT_TRUE(gate::find_allow_rule(rules, "write_file", "path", "docs/x"));
  EXPECT_TRUE(gate::find_allow_rule(rules, "write_file", "path", "/w/docs/x", "/w"));
  EXPECT_FALSE(gate::find_allow_rule(rules, "write_file", "path", "/w/docs/x"));
  EXPECT_FALSE(gate::find_allow_rule(std::vector<gate::AllowRule>{}, "write_file", "path", "docs"));
}

// The shared rule set is read at each call, so a rule pushed later takes effect at once. A null
// rule set means the gate asks.
TEST(RuleMatching, NeedsConfirmationReadsTheSessionRules) {
  auto shared = gate::make_shared_allow_rules();
  auto run = tools::Tool::work_dir_tool(tools::ToolKind::RunCommand, "/w");
  base::Json args{{"command", "npm test"}};
  EXPECT_TRUE(gate::needs_confirmation(shared, run, args, "/w"));
  shared->value.rules.push_back({"run_command", "command", "npm"});
  EXPECT_FALSE(gate::needs_confirmation(shared, run, args, "/w"));
  EXPECT_TRUE(gate::needs_confirmation(nullptr, run, args, "/w"));
}

// The first argument to new_permission_policy skips every question, even for a read outside the
// work dir. Without it, a saved read_file rule for "/etc" spares the question.
TEST(RuleMatching, ConsolePolicy) {
  auto read = tools::Tool::path_tool(tools::ToolKind::ReadFile, tools::PathToolPayload{"/w", {}});
  base::Json outside{{"path", "/etc/passwd"}};
  EXPECT_FALSE(gate::console_needs_confirmation(gate::new_permission_policy(true, std::nullopt),
                                                read, outside, "/w"));
  EXPECT_TRUE(gate::console_needs_confirmation(gate::new_permission_policy(false, std::nullopt),
                                               read, outside, "/w"));
  AllowRules rules{{{"read_file", "path", "/etc"}}};
  EXPECT_FALSE(gate::console_needs_confirmation(gate::new_permission_policy(false, rules), read,
                                                outside, "/w"));
}
