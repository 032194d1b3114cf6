/*
 * Tests permission modes and the tool policy built on them. It covers how mode spellings parse,
 * the per-mode decision table of decide_tool_policy together with the disallow and allow lists,
 * and the builder that prefers an explicit mode over a configured one and installs its result as
 * the process-wide settings. It also checks the scoped guard that restores those settings during
 * unwinding, and which settings waive the outside-read check. Tests that change the global
 * settings use PolicyTest, so each test leaves the state as it found it.
 */
#include <gtest/gtest.h>

#include "gate/permission_settings.h"
#include "gate/tool_policy.h"

using namespace kavrin::gate;

namespace {

// Puts the process-wide settings back after each test.
class PolicyTest : public ::testing::Test {
 protected:
  // The snapshot is taken before the test body, and TearDown reinstalls it even when assertions in
  // the body fail.
  void SetUp() override { saved_ = permission_settings_snapshot(); }
  void TearDown() override { set_permission_settings(saved_); }
  PermissionSettings saved_;
};

// The settings value is built directly, in field order disallowed, allowed, mode, so table cases
// never touch the global settings.
PermissionDecision decide(PermissionMode mode, std::vector<std::string> disallowed,
                          std::vector<std::string> allowed, const char* tool) {
  return decide_tool_policy(PermissionSettings{std::move(disallowed), std::move(allowed), mode},
                            tool);
}

TEST(PermissionMode, Spellings) {
  // Parsing trims surrounding whitespace, including the full-width space, and ignores case.
  // Accept-edits may use a hyphen, an underscore or nothing between its words, but not a space.
  // Bypass also accepts "dangerously-skip-permissions" but not "bypass_permissions".
  const std::pair<const char*, std::optional<PermissionMode>> cases[] = {
      {" PLAN ", PermissionMode::Plan},
      {"\u3000plan\t", PermissionMode::Plan},
      {"Accept-Edits", PermissionMode::AcceptEdits},
      {"ACCEPTEDITS", PermissionMode::AcceptEdits},
      {"accept_edits", PermissionMode::AcceptEdits},
      {"default", PermissionMode::Default},
      {"bypass", PermissionMode::Bypass},
      {"Bypass-Permissions", PermissionMode::Bypass},
      {"dangerously-skip-permissions", PermissionMode::Bypass},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"accept edits", std::nullopt},
      {"bypass_permissions", std::nullopt},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(parse_permission_mode(text), mode) << text;
  // The canonical name uses the underscore spelling.
  EXPECT_EQ(permission_mode_name(PermissionMode::AcceptEdits), "accept_edits");
}

TEST(PermissionPolicy, DecisionTable) {
  using M = PermissionMode;
  const std::string plan_reason = "plan 模式只允许只读工具（`web_search` 被拒绝）";
  // The cases show several rules. The disallow list beats bypass and beats the allow list.
  // Disallow matching is case-sensitive, so Run_Command does not block run_command. In plan, an
  // allow list admits only its tools (even write_file) and the denial quotes the list.
  // Accept-edits auto-allows only file edits. Default asks even for read_file.
  struct Case {
    PermissionDecision got;
    PermissionDecision want;
  } cases[] = {
      {decide(M::Bypass, {"run_command"}, {"run_command"}, "run_command"),
       PolicyDeny{"tool `run_command` is disallowed"}},
      {decide(M::Bypass, {}, {}, "delete_path"), PolicyAllow{}},
      {decide(M::Default, {"Run_Command"}, {}, "run_command"), PolicyAsk{}},
      {decide(M::Plan, {}, {"read_file", "git_diff"}, "write_file"),
       PolicyDeny{"tool `write_file` 不在白名单（--allowed-tools 只允许 read_file, git_diff）"}},
      {decide(M::Plan, {}, {"read_file", "git_diff"}, "git_diff"), PolicyAllow{}},
      {decide(M::Plan, {}, {"write_file"}, "write_file"), PolicyAllow{}},
      {decide(M::Plan, {}, {}, "web_search"), PolicyDeny{plan_reason}},
      {decide(M::AcceptEdits, {}, {}, "write_file"), PolicyAllow{}},
      {decide(M::AcceptEdits, {}, {}, "edit_file"), PolicyAllow{}},
      {decide(M::AcceptEdits, {}, {}, "run_command"), PolicyAsk{}},
      {decide(M::AcceptEdits, {}, {}, "delete_path"), PolicyAsk{}},
      {decide(M::Default, {}, {}, "read_file"), PolicyAsk{}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // With no lists, plan admits exactly seven of these thirteen tools.
  int allowed = 0;
  for (const char* t : {"read_file", "find_path", "web_fetch", "git_status", "git_diff",
                        "search_code", "list_directory", "web_search", "write_file", "TodoWrite",
                        "mcp__x__y", "Task", "run_command"}) {
    if (std::holds_alternative<PolicyAllow>(decide(M::Plan, {}, {}, t))) ++allowed;
  }
  EXPECT_EQ(allowed, 7);
}

TEST_F(PolicyTest, BuilderPrecedenceAndErrors) {
  // The explicit "Plan" hides the configured "bypass". The two tool lists are joined in order with
  // duplicates kept to form disallowed_tools. A successful build also installs the result
  // globally, which is why check_tool_policy then denies git_diff.
  auto r = build_permission_settings(std::string("Plan"), std::string("bypass"),
                                     {"web_search", "web_search"}, {"web_search", "git_diff"}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->mode, PermissionMode::Plan);
  EXPECT_EQ(r->disallowed_tools,
            (std::vector<std::string>{"web_search", "web_search", "git_diff"}));
  EXPECT_EQ(permission_settings_snapshot(), *r);
  EXPECT_TRUE(std::holds_alternative<PolicyDeny>(check_tool_policy("git_diff")));

  // An invalid explicit mode fails with its untrimmed text and changes nothing.
  auto bad = build_permission_settings(std::string(" foo"), std::nullopt, {}, {}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "无效权限模式 ` foo`（可选：default / accept_edits / plan / bypass）");
  EXPECT_EQ(permission_settings_snapshot(), *r);
  // An invalid configured mode is never looked at when an explicit one hides it.
  EXPECT_TRUE(
      build_permission_settings(std::string("default"), std::string("nope"), {}, {}, {}).ok());
  // Without an explicit mode, the configured text is parsed, so its error surfaces.
  EXPECT_FALSE(build_permission_settings(std::nullopt, std::string("nope"), {}, {}, {}).ok());
  // An empty explicit text counts as given.
  EXPECT_FALSE(build_permission_settings(std::string(""), std::string("plan"), {}, {}, {}).ok());
  // With neither mode given, the result falls back to Default.
  auto none = build_permission_settings(std::nullopt, std::nullopt, {}, {}, {"a"});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->mode, PermissionMode::Default);
}

TEST_F(PolicyTest, ScopedSettingsComeBackAfterAnError) {
  set_permission_settings({{"x"}, {}, PermissionMode::Plan});
  try {
    // The guard installs its settings for its lifetime and puts back the Plan settings when the
    // throw unwinds it.
    ScopedPermissionSettings scoped({{"x"}, {}, PermissionMode::AcceptEdits});
    EXPECT_EQ(permission_settings_snapshot().mode, PermissionMode::AcceptEdits);
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(permission_settings_snapshot().mode, PermissionMode::Plan);
}

TEST(PermissionPolicy, OnlyBypassWaivesOutsideReads) {
  // Only bypass waives; plan with read_file allowed and accept-edits do not.
  EXPECT_TRUE(policy_waives_outside_read({{}, {}, PermissionMode::Bypass}));
  EXPECT_FALSE(policy_waives_outside_read({{}, {"read_file"}, PermissionMode::Plan}));
  EXPECT_FALSE(policy_waives_outside_read({{}, {}, PermissionMode::AcceptEdits}));
}

}  // namespace
