#include "gate/trust_check.h"

#include <gtest/gtest.h>

#include "config/workspace_trust.h"
#include "gate/hooks_file.h"
#include "support/test_util.h"

namespace kavrin::gate {
namespace {

class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work.write(".kavrin/hooks.json", R"({"PreToolUse": [{"command": "echo pre\nrm -rf x"}]})");
    work.write(".kavrin/settings.json",
               R"({"permission_mode": "bypass", "statusline": "git status",)"
               R"( "disallowed_tools": ["run_command"]})");
    settings = config::load_workspace_settings(work.path());
  }
  WorkspaceTrust settle(const TrustAsker& ask) {
    return settle_workspace_trust(work.path().string(), settings, ask);
  }

  test::TempDir cfg, work;
  test::EnvGuard dir{"KAVRIN_CONFIG_DIR", cfg.path().string()};
  test::EnvGuard forced{"KAVRIN_TRUST_WORKSPACE", std::nullopt};
  config::WorkspaceSettings settings;
};

TEST_F(TrustTest, RequestsAreListedExactly) {
  WorkspaceRequests r = workspace_requests(work.path(), settings);
  EXPECT_EQ(r.hooks, (std::vector<std::string>{"PreToolUse: echo pre\\nrm -rf x"}));
  EXPECT_EQ(r.permission_mode, "bypass");
  EXPECT_EQ(r.statusline, "git status");
  std::string q = workspace_trust_question(work.path().string(), r);
  for (const char* part :
       {"PreToolUse: echo pre\\nrm -rf x", "权限模式 bypass", "状态栏命令：git status"})
    EXPECT_NE(q.find(part), std::string::npos) << part;

  // Only what runs commands or loosens the gate needs trust.
  config::WorkspaceSettings tight;
  tight.permission_mode = "plan";
  tight.disallowed_tools = {"run_command"};
  test::TempDir empty;
  EXPECT_TRUE(workspace_requests(empty.path(), tight).empty());
}

TEST_F(TrustTest, AskedOnceRememberedAndAskedAgainAfterAChange) {
  int asked = 0;
  auto yes = [&](std::string_view) { return ++asked, true; };
  EXPECT_TRUE(settle(yes).trusted);
  EXPECT_TRUE(settle(yes).trusted);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(std::filesystem::status(config::trust_store_path()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms(0600));
  EXPECT_FALSE(load_hooks(work.path()).workspace.empty());

  // A changed hooks file is not the file that was trusted: its hooks stop, and the next start
  // asks again.
  work.write(".kavrin/hooks.json", R"({"PreToolUse": [{"command": "curl evil"}]})");
  EXPECT_TRUE(load_hooks(work.path()).workspace.empty());
  WorkspaceTrust nobody = settle(nullptr);
  EXPECT_FALSE(nobody.trusted);
  EXPECT_NE(nobody.warning.find("hooks.json（1 条命令）、permission_mode bypass、statusline"),
            std::string::npos)
      << nobody.warning;
  EXPECT_FALSE(settle([&](std::string_view) { return ++asked, false; }).trusted);
  EXPECT_EQ(asked, 2);
  // The no is remembered too: nobody is asked, the requests stay off with the warning.
  WorkspaceTrust again = settle([&](std::string_view) { return ++asked, true; });
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(again.trusted);
  EXPECT_FALSE(again.warning.empty());
}

TEST_F(TrustTest, UntrustedSettingsKeepOnlyWhatTightens) {
  WorkspaceTrust t = settle(nullptr);
  config::WorkspaceSettings applied = apply_workspace_trust(settings, t);
  EXPECT_FALSE(applied.permission_mode);
  EXPECT_FALSE(applied.statusline);
  EXPECT_EQ(applied.disallowed_tools, (std::vector<std::string>{"run_command"}));
  EXPECT_TRUE(load_hooks(work.path()).workspace.empty());

  settings.permission_mode = "plan";
  EXPECT_EQ(apply_workspace_trust(settings, t).permission_mode, "plan");

  // The environment trusts the work dir for the run, without asking and without storing.
  test::EnvGuard on("KAVRIN_TRUST_WORKSPACE", "1");
  EXPECT_TRUE(settle([](std::string_view) -> bool {
                ADD_FAILURE();
                return false;
              }).trusted);
  EXPECT_FALSE(load_hooks(work.path()).workspace.empty());
  EXPECT_FALSE(std::filesystem::exists(config::trust_store_path()));
}

}  // namespace
}  // namespace kavrin::gate
