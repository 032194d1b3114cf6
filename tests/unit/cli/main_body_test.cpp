// The main body's start-up steps, seen through the process-wide values they install.
#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/main_async.h"
#include "cli/read_cli.h"
#include "config/session_slots.h"
#include "gate/permission_settings.h"
#include "support/test_util.h"

namespace kavrin::app {
namespace {

using test::EnvGuard;
using test::TempDir;

// Each test gets a temporary dir with a user config.toml (plan mode, tools a and b) and a
// workspace settings.json under work/. It runs from work/ with KAVRIN_CONFIG_DIR pointing at the
// config folder. SetUp resets the process-wide permission settings so one test's run cannot leak
// into the next.
class MainBody : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    dir_.write("config/config.toml",
               "permission_mode = \"plan\"\ndisallowed_tools = [\"a\", \"b\"]\n");
    dir_.write("work/.kavrin/settings.json",
               R"({"disallowed_tools": ["b", "c"], "append_system_prompt": ["ws", "same"]})");
    // Running from work/ is what makes work/.kavrin/settings.json the workspace file, and TearDown
    // moves back to the old directory.
    std::filesystem::current_path(dir_ / "work");
    gate::set_permission_settings({});
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  // Parses the arguments the way the real command line is parsed, then runs main_async. The tests
  // read back the process-wide values it installs.
  base::Result<int> run(const std::vector<std::string>& args) {
    cli::CliParse p = cli::read_cli_matches(args);
    EXPECT_TRUE(p.cli) << p.text;
    return main_async(std::move(*p.cli));
  }

  // dir_ is declared before config_dir_ so that the temporary directory already exists when the
  // guard is built from its path.
  TempDir dir_;
  EnvGuard config_dir_{"KAVRIN_CONFIG_DIR", (dir_ / "config").string()};
  std::filesystem::path old_cwd_;
};

TEST_F(MainBody, StepsMergeEverySourceBeforeTheHandler) {
  auto r = run({"--append-system-prompt", "same", "--append-system-prompt", "same", "--setting",
                "disallowed_tools=d,a", "--setting", "append_system_prompt=ov",
                "--disallowed-tools", "x,a", "--allowed-tools", "y", "stats"});
  ASSERT_TRUE(r.ok());
  gate::PermissionSettings s = gate::permission_settings_snapshot();
  EXPECT_EQ(s.mode, gate::PermissionMode::Plan);  // from config.toml
  // The merged list takes config (a, b), workspace (b, c), --setting (d, a) and flag (x, a), with
  // each name only once.
  EXPECT_EQ(s.disallowed_tools, (std::vector<std::string>{"a", "b", "c", "d", "x"}));
  EXPECT_EQ(s.allowed_tools, (std::vector<std::string>{"y"}));
  // Both flag copies of "same" are kept, then "ov" from --setting, then the workspace "ws", while
  // the workspace's own "same" does not appear again.
  EXPECT_EQ(config::user_added_instructions(),
            (std::vector<std::string>{"same", "same", "ov", "ws"}));
}

TEST_F(MainBody, ModeOrder) {
  struct Case {
    std::vector<std::string> args;
    gate::PermissionMode mode;
  };
  // The config's plan mode loses to --setting, which loses to --permission-mode.
  // --dangerously-skip-permissions beats --permission-mode only together with the allow flag, and
  // the allow flag alone changes nothing.
  const Case cases[] = {
      {{"stats"}, gate::PermissionMode::Plan},
      {{"--setting", "permission_mode=accept_edits", "stats"}, gate::PermissionMode::AcceptEdits},
      {{"--permission-mode", "default", "--setting", "permission_mode=bypass", "stats"},
       gate::PermissionMode::Default},
      {{"--permission-mode", "plan", "--dangerously-skip-permissions",
        "--allow-dangerously-skip-permissions", "stats"},
       gate::PermissionMode::Bypass},
      {{"--allow-dangerously-skip-permissions", "--permission-mode", "accept-edits", "stats"},
       gate::PermissionMode::AcceptEdits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    (void)run(c.args);
    EXPECT_EQ(gate::permission_settings_snapshot().mode, c.mode);
  }
}

TEST_F(MainBody, BrokenConfigStandsInAsDefaultsForTheSteps) {
  // A config file that does not parse still lets the run succeed, but none of its values are used.
  dir_.write("config/config.toml", "permission_mode = [\n");
  auto r = run({"stats"});
  EXPECT_TRUE(r.ok());
  // The workspace list stays; the configuration's own values are gone.
  EXPECT_EQ(gate::permission_settings_snapshot().disallowed_tools,
            (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(gate::permission_settings_snapshot().mode, gate::PermissionMode::Default);
}

TEST(Dispatch, RoutesBySubcommandThenPrintThenChat) {
  struct Case {
    std::vector<std::string> args;
    std::string route;
  };
  // A subcommand wins over -p, -p alone takes the print route, no arguments means chat, and the
  // alias r means run.
  const Case cases[] = {
      {{}, "chat"},
      {{"-p", "task"}, "-p/--print"},
      {{"-p", "task", "chat"}, "chat"},
      {{"-p", "task", "run"}, "run"},
      {{"r"}, "run"},
      {{"completions"}, "completions"},
      {{"mcp", "list"}, "mcp"},
  };
  for (const auto& c : cases) {
    cli::CliParse p = cli::read_cli_matches(c.args);
    ASSERT_TRUE(p.cli);
    Invocation inv;
    inv.cli = *p.cli;
    EXPECT_EQ(std::string(route_for(inv).name), c.route);
  }
  const auto& routes = command_routes();
  const char* names[] = {"chat",   "sessions", "stats",  "run",  "suite", "agent",   "login",
                         "logout", "config",   "doctor", "init", "mcp",   "upgrade", "completions"};
  // The loop checks names by index, so the order of command_routes() matters.
  for (size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(std::string(routes[i].name), names[i]);
}

}  // namespace
}  // namespace kavrin::app
