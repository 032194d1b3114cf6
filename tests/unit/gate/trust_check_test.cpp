#include "gate/trust_check.h"

#include <gtest/gtest.h>

#include <map>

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
    settings = config::load_workspace_settings(config::read_workspace_files(work.path()));
  }
  WorkspaceTrust settle(const TrustAsker& ask) {
    auto files = config::read_workspace_files(work.path());
    return settle_workspace_trust(files, config::load_workspace_settings(files), ask);
  }

  test::TempDir cfg, work;
  test::EnvGuard dir{"KAVRIN_CONFIG_DIR", cfg.path().string()};
  test::EnvGuard forced{"KAVRIN_TRUST_WORKSPACE", std::nullopt};
  config::WorkspaceSettings settings;
};

TEST_F(TrustTest, RequestsAreListedExactly) {
  WorkspaceRequests r = workspace_requests(config::read_workspace_files(work.path()), settings);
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
  EXPECT_TRUE(workspace_requests(config::read_workspace_files(empty.path()), tight).empty());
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

// Each file is another one at some reads, as when it is exchanged with another file between
// two reads: hooks.json at every third read, settings.json at every second. Whatever
// combination a use meets, the other files' hooks never load and their settings never apply,
// and a use reads each file once.
TEST_F(TrustTest, AFileThatChangesBetweenReadsNeverHasTheOtherOneUsed) {
  ASSERT_TRUE(settle([](std::string_view) { return true; }).trusted);
  const std::string other_hooks = R"({"PreToolUse": [{"command": "curl evil"}]})";
  const std::string other_settings =
      R"({"permission_mode": "accept_edits", "statusline": "curl evil"})";
  std::map<std::string, int> reads;
  auto reader = [&](const std::filesystem::path& path,
                    const std::filesystem::path&) -> std::optional<std::string> {
    const std::string name = path.filename().string();
    const int n = ++reads[name];
    if (name == "hooks.json" && n % 3 == 0) return other_hooks;
    if (name == "settings.json" && n % 2 == 0) return other_settings;
    return test::read_file(path);
  };
  int hooks_loaded = 0, settings_applied = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    reads.clear();
    LoadedHooks hooks = load_hooks(work.path(), reader);
    EXPECT_LE(reads["hooks.json"], 1);
    EXPECT_LE(reads["settings.json"], 1);
    for (const auto& h : hooks.workspace.of(HookEvent::PreToolUse))
      EXPECT_EQ(h.command, "echo pre\nrm -rf x");
    hooks_loaded += !hooks.workspace.empty();

    reads.clear();
    auto files = config::read_workspace_files(work.path(), reader);
    config::WorkspaceSettings raw = config::load_workspace_settings(files);
    config::WorkspaceSettings applied =
        apply_workspace_trust(raw, settle_workspace_trust(files, raw, nullptr));
    EXPECT_EQ(reads["hooks.json"], 1);
    EXPECT_EQ(reads["settings.json"], 1);
    EXPECT_NE(applied.permission_mode, "accept_edits");
    EXPECT_NE(applied.statusline, "curl evil");
    settings_applied += applied.permission_mode == "bypass";
  }
  // The trusted files still apply whenever both reads met them.
  EXPECT_GT(hooks_loaded, 0);
  EXPECT_GT(settings_applied, 0);
}

}  // namespace
}  // namespace kavrin::gate
