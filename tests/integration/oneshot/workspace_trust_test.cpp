// A work dir's own files cannot loosen the gate or run commands by themselves: its permission
// mode, hooks and status-line command apply only where it is trusted, which is asked once at a
// terminal and otherwise ignored with one warning.
#include <gmock/gmock.h>

#include "oneshot_fixture.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class WorkspaceTrustTest : public OneshotTest {
 protected:
  WorkspaceTrustTest() {
    hook_env = home_.root().path() / "hook_env.txt";
    home_.root().write("work/.kavrin/settings.json",
                       R"({"permission_mode": "bypass", "statusline": "echo status"})");
    write_hooks("env > '" + hook_env.string() + "'");
  }
  void write_hooks(const std::string& command) {
    base::Json hooks = {{"PreToolUse", {{{"matcher", "write_file"}, {"command", command}}}}};
    home_.root().write("work/.kavrin/hooks.json", hooks.dump());
  }
  std::filesystem::path hook_env;
};

TEST_F(WorkspaceTrustTest, MachineRoadsIgnoreAnUntrustedWorkDirWithOneWarning) {
  for (const char* format : {"json", "stream-json"}) {
    SCOPED_TRACE(format);
    std::filesystem::remove(work() / "a.txt");
    reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
    reply_text("done");
    auto r =
        run({"-p", "go", "--output-format", format}, {{"KAVRIN_CONFIRMATION_TIMEOUT_MS", "50"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // Asked as in the default mode, and nobody answered (stream-json: its input ended); the
    // hook did not run.
    EXPECT_THAT(server_.requests().back().body,
                HasSubstr(std::string(format) == "json" ? "The confirmation timed out unanswered"
                                                        : "User denied the operation."));
    EXPECT_FALSE(std::filesystem::exists(work() / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(hook_env));
    const std::string warning =
        "未受信任，已忽略其 .kavrin 设置中的 hooks.json（1 条命令）、"
        "permission_mode bypass、statusline";
    ASSERT_THAT(r.err, HasSubstr(warning));
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "one warning";
  }
}

TEST_F(WorkspaceTrustTest, EnvironmentTrustsTheRunAndHooksGetNoSecrets) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json"}, {{"KAVRIN_TRUST_WORKSPACE", "1"},
                                                         {"OPENAI_API_KEY", "sk-openai"},
                                                         {"KAVRIN_API_TOKEN", "tok-platform"},
                                                         {"KAVRIN_CONFIRMATION_TIMEOUT_MS", "50"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("未受信任")));
  EXPECT_EQ(read_file(work() / "a.txt"), "x");  // bypass: unasked
  std::string env = read_file(hook_env);
  EXPECT_THAT(env, HasSubstr("PATH="));
  for (const char* secret : {"KAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "KAVRIN_API_TOKEN"})
    EXPECT_THAT(env, Not(HasSubstr(secret)));
  EXPECT_FALSE(std::filesystem::exists(home_.config_dir() / "trusted_workspaces.json"));
}

// At a terminal the text run shows what the work dir asks for and asks once; the answer is
// remembered until the files change.
TEST_F(WorkspaceTrustTest, TextRunAtATerminalAsksOnceAndAgainAfterAChange) {
  auto command = [&] {
    return "cd '" + work().string() + "' && env KAVRIN_CONFIG_DIR='" + home_.config_dir().string() +
           "' KAVRIN_LOG=error NO_COLOR=1 KAVRIN_LLM_API_KEY=sk-test "
           "KAVRIN_LLM_API_BASE='" +
           server_.base_url() + "' '" + kavrin_binary().string() +
           "' run 'write a file'; echo \"[exit $?]\"; sleep 60";
  };
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("Written.");
  {
    TmuxSession tmux(command());
    ASSERT_TRUE(tmux.started());
    std::string screen = tmux.wait_for("[y/N]");
    EXPECT_THAT(screen, HasSubstr("PreToolUse: env > '" + hook_env.string() + "'"));
    EXPECT_THAT(screen, HasSubstr("权限模式 bypass"));
    EXPECT_THAT(screen, HasSubstr("状态栏命令：echo status"));
    tmux.text("y");
    screen = tmux.wait_for("[exit ");
    EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  }
  EXPECT_EQ(read_file(work() / "a.txt"), "x");  // bypass, unasked
  EXPECT_TRUE(std::filesystem::exists(hook_env));

  // Remembered: the second run asks nothing.
  std::filesystem::remove(work() / "a.txt");
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "y"}});
  reply_text("Written.");
  {
    TmuxSession tmux(command());
    std::string screen = tmux.wait_for("[exit ");
    EXPECT_THAT(screen, Not(HasSubstr("[y/N]")));
    EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  }
  EXPECT_EQ(read_file(work() / "a.txt"), "y");

  // A changed hooks file asks again; no leaves every request off.
  write_hooks("touch '" + (home_.root().path() / "changed.txt").string() + "'");
  reply_call("c1", "write_file", {{"path", "b.txt"}, {"content", "z"}});
  reply_text("Refused.");
  {
    TmuxSession tmux(command());
    std::string screen = tmux.wait_for("信任此工作目录");
    ASSERT_THAT(screen, HasSubstr("PreToolUse: touch"));
    tmux.text("n");
    // Back in the default mode the write itself is asked about.
    screen = tmux.wait_for("Allow");
    tmux.text("n");
    screen = tmux.wait_for("[exit ");
    EXPECT_THAT(screen, HasSubstr("[exit 0]"));
  }
  EXPECT_FALSE(std::filesystem::exists(work() / "b.txt"));
  EXPECT_FALSE(std::filesystem::exists(home_.root().path() / "changed.txt"));
}

}  // namespace
}  // namespace kavrin::test
