/*
 * Tests the /permissions command. The fixture swaps the process-wide permission settings for empty
 * ones and restores a snapshot afterwards. It sends printed text into a string stream and points
 * the config and allow-rules files into a temporary folder. It also replaces config saving with a
 * recorder that can be told to fail. Each test runs permissions_command with a word list, then
 * checks the printed text, the global settings, the shared rules object and the files on disk.
 */
#include "repl/permissions_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/log.h"
#include "gate/permission_settings.h"
#include "support/log_capture.h"
#include "support/test_util.h"

using namespace kavrin;
using namespace kavrin::gate;
using namespace kavrin::repl;

namespace {

class PermissionsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global, so without this snapshot and the restore in TearDown one test's
    // mode or denied tools would leak into the next.
    saved_ = permission_settings_snapshot();
    set_permission_settings({});
    io_.print = [this](std::string_view text) { out_ << text; };
    io_.config_file = dir_ / "config.toml";
    io_.allow_rules_file = allow_rules_path(dir_.path());
    // Each call is counted and the config is copied before the failure flag is checked, so a
    // failed save is still recorded.
    io_.save_config = [this](const config::KavrinConfig& c) -> base::Result<void> {
      ++config_saves_;
      saved_config_ = c;
      if (fail_config_save_) return base::Error("disk full");
      return base::ok();
    };
  }
  void TearDown() override { set_permission_settings(saved_); }

  std::string run(std::vector<std::string> words) {
    // Clearing first makes each call return only its own output.
    out_.str("");
    permissions_command(rules_, config_, words, io_);
    return out_.str();
  }

  kavrin::test::LogCapture quiet_;
  test::TempDir dir_;
  PermissionSettings saved_;
  std::ostringstream out_;
  PermissionsCommandIo io_;
  SharedAllowRules rules_ = make_shared_allow_rules();
  config::KavrinConfig config_;
  config::KavrinConfig saved_config_;
  int config_saves_ = 0;
  bool fail_config_save_ = false;
};

// Printed in full for an unknown subcommand, a wrongly cased one, or an add with fewer than three
// words.
const char* kUsage =
    "  用法：/permissions（列出）\n"
    "        /permissions mode <default|accept_edits|plan|bypass>\n"
    "        /permissions deny <tool>   /   undeny <tool>\n"
    "        /permissions add <tool> <scope> <value>\n"
    "        /permissions remove <tool> <scope> <value>\n"
    "        /permissions clear\n";

TEST_F(PermissionsCommandTest, Listing) {
  EXPECT_EQ(run({}),
            "  权限模式：default\n"
            "  禁用工具：无\n"
            "  暂无允许规则（对话确认卡勾选「记住此规则」后出现）\n");
  // The second list, read_file, does not appear in the listing. In the rule value only the ESC
  // byte is dropped, so "\x1b[2J" shows as "[2J".
  set_permission_settings({{"web_fetch", "git_diff"}, {"read_file"}, PermissionMode::Plan});
  rules_->value.rules = {{"run_command", "command", "npm\x1b[2J test"}};
  EXPECT_EQ(run({}),
            "  权限模式：plan\n"
            "  禁用工具：web_fetch, git_diff\n"
            "  run_command command npm[2J test\n");
}

// Mode names ignore case and accept a hyphen for the underscore, and they are stored with the
// underscore. The invalid, missing and extra-argument cases print their own messages and do not
// save, so only the two real changes count. The subcommand word itself is case-sensitive.
TEST_F(PermissionsCommandTest, Mode) {
  EXPECT_EQ(run({"mode", "PLAN"}), "[权限模式] → plan\n");
  EXPECT_EQ(permission_settings_snapshot().mode, PermissionMode::Plan);
  EXPECT_EQ(saved_config_.permission_mode, "plan");
  EXPECT_EQ(run({"mode", "accept-edits"}), "[权限模式] → accept_edits\n");
  EXPECT_EQ(saved_config_.permission_mode, "accept_edits");
  EXPECT_EQ(run({"mode", "nope"}), "[无效模式] 可选：default / accept_edits / plan / bypass\n");
  EXPECT_EQ(run({"mode"}), "[用法] /permissions mode <default|accept_edits|plan|bypass>\n");
  EXPECT_EQ(run({"mode", "plan", "bypass"}),
            "[用法] /permissions mode <default|accept_edits|plan|bypass>\n");
  EXPECT_EQ(run({"Mode", "plan"}), kUsage);
  EXPECT_EQ(config_saves_, 2);
}

// A repeated deny reports the duplicate without saving, so there is one save after two denies. An
// undeny of a tool that was never denied still reports and saves, and "allow" acts like undeny.
TEST_F(PermissionsCommandTest, DenyAndUndeny) {
  EXPECT_EQ(run({"deny", "run_command"}),
            "[已禁用] run_command（该工具将始终被拒绝，含 bypass 模式）\n");
  EXPECT_EQ(run({"deny", "run_command"}), "[已存在] run_command 已在禁用列表\n");
  EXPECT_EQ(permission_settings_snapshot().disallowed_tools,
            std::vector<std::string>{"run_command"});
  EXPECT_EQ(config_.disallowed_tools, std::vector<std::string>{"run_command"});
  EXPECT_EQ(config_saves_, 1);
  EXPECT_EQ(run({"undeny", "web_fetch"}), "[已解禁] web_fetch\n");
  EXPECT_EQ(config_saves_, 2);
  EXPECT_EQ(run({"allow", "run_command"}), "[已解禁] run_command\n");
  EXPECT_TRUE(permission_settings_snapshot().disallowed_tools.empty());
  EXPECT_TRUE(config_.disallowed_tools.empty());
  EXPECT_EQ(run({"deny"}), "[用法] /permissions deny <tool>   /   /permissions undeny <tool>\n");
}

// Words after the value are ignored: "npm test" stores "npm". Removing the last rule rewrites the
// file with an empty list. Clear ignores extra words and writes the file again even after it was
// deleted.
TEST_F(PermissionsCommandTest, Rules) {
  EXPECT_EQ(run({"add", "run_command", "command"}), kUsage);
  EXPECT_EQ(run({"add", "run_command", "command", "npm", "test"}),
            "[已添加] run_command command npm\n");
  EXPECT_EQ(run({"add", "run_command", "command", "npm"}), "[已存在] 同规则已记住\n");
  EXPECT_EQ(load_allow_rules(io_.allow_rules_file),
            (AllowRules{{{"run_command", "command", "npm"}}}));
  EXPECT_EQ(run({"remove", "run_command", "command", "git"}), "[未找到] 该规则不存在\n");
  EXPECT_EQ(run({"remove", "run_command", "command", "npm"}), "[已移除] run_command command npm\n");
  EXPECT_EQ(test::read_file(io_.allow_rules_file), "{\n  \"rules\": []\n}");
  std::filesystem::remove(io_.allow_rules_file);
  EXPECT_EQ(run({"clear", "everything"}), "[已清空] 所有允许规则\n");
  EXPECT_EQ(test::read_file(io_.allow_rules_file), "{\n  \"rules\": []\n}");
  EXPECT_EQ(run({"frobnicate"}), kUsage);
}

TEST_F(PermissionsCommandTest, FailedSavesKeepTheChangeAndWarn) {
  fail_config_save_ = true;
  // A regular file named blocker makes the rules path's parent something other than a folder, so
  // writing the rules file fails.
  dir_.write("blocker", "");
  io_.allow_rules_file = dir_ / "blocker/allow_rules.json";
  std::string out = run({"mode", "bypass"});
  // The change is applied in memory first; each failed save adds a warning line naming the file
  // and giving the error text.
  EXPECT_EQ(out, "[权限模式] → bypass\n[警告] 未能保存 " + (dir_ / "config.toml").string() +
                     "：disk full\n");
  EXPECT_EQ(permission_settings_snapshot().mode, PermissionMode::Bypass);
  out = run({"add", "write_file", "path", "docs"});
  EXPECT_TRUE(out.starts_with("[已添加] write_file path docs\n[警告] 未能保存 ")) << out;
  EXPECT_EQ(rules_->value.rules.size(), 1u);
}

}  // namespace
