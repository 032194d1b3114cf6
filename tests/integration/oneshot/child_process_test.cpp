// What the children Kavrin starts on its own inherit, and that they end with Kavrin however it
// ends; how the refused and the unreadable are reported.
#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "oneshot_fixture.h"
#include "support/local_http_server.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Credentials handed to each run. expect_no_secret_names also looks for KAVRIN_LLM_API_KEY, which
// is not in this list.
const EnvList kSecrets = {{"OPENAI_API_KEY", "sk-openai"}, {"KAVRIN_API_TOKEN", "tok-platform"}};

// Only names are searched for. `env` and get-env print NAME=value, so the name's absence rules out
// the variable being inherited.
void expect_no_secret_names(const std::string& text) {
  for (const char* secret : {"KAVRIN_LLM_API_KEY", "OPENAI_API_KEY", "KAVRIN_API_TOKEN"})
    EXPECT_THAT(text, Not(HasSubstr(secret)));
}

// The pid of the running process whose command line is exactly `argv`, or -1.
int find_process(const std::vector<std::string>& argv) {
  // /proc/<pid>/cmdline holds each argument followed by a NUL. For {"sleep", "333.7"}, `want` is
  // sleep, NUL, 333.7, NUL, so a whole-string comparison matches the exact command line.
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Entries such as `self` are skipped; only all-digit names are pids.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    if (proc_file(pid, "cmdline") == want && process_running(pid)) return pid;
  }
  return -1;
}

// Polls every 20 ms until the process is gone or the limit passes. It then checks once more, so a
// process that ends right at the deadline still counts as gone.
bool gone_within(int pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (process_running(pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  return !process_running(pid);
}

std::filesystem::path peer(const std::string& rel) {
  return source_dir() / "tests/peers" / rel;
}

TEST_F(OneshotTest, CommandsAndMcpServersGetNoSecrets) {
  // The model's first reply asks to run `env`. The tool message sent back in the last request
  // carries that listing, and PYTHONUTF8=1 shows it is an environment listing.
  reply_call("c1", "run_command", {{"command", "env"}});
  reply_text("done");
  auto r = run({"run", "-y", "go"}, kSecrets);
  ASSERT_EQ(r.status, 0) << r.err;
  auto body = server_.requests().back().json();
  std::string tool_message = body["messages"].back().dump();
  EXPECT_THAT(tool_message, HasSubstr("PYTHONUTF8=1"));
  expect_no_secret_names(tool_message);

  auto script = peer("node_modules/@modelcontextprotocol/server-everything/dist/index.js");
  // The skip comes after the command half has already run and been checked.
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "npm test peers not installed";
  base::Json config = {
      {"mcpServers",
       {{"everything", {{"command", "node"}, {"args", {script.string(), "stdio"}}}}}}};
  auto file = home_.root().write("mcp.json", config.dump());
  reply_call("c1", "mcp__everything__get-env", base::Json::object());
  reply_text("done");
  // The model calls the server's get-env tool, whose result is the environment of the MCP server
  // process kavrin started. PATH in that result shows a listing came back.
  r = run({"run", "-y", "go", "--mcp-config", file.string()}, kSecrets);
  tool_message = server_.requests().back().json()["messages"].back().dump();
  // Asserted only after `tool_message` is read, so a failure prints what the model received.
  ASSERT_EQ(r.status, 0) << r.err << tool_message;
  EXPECT_THAT(tool_message, HasSubstr("PATH"));
  expect_no_secret_names(tool_message);
}

// Libraries hold descriptors that are not close-on-exec (libcurl's wake-up pair, there once a
// request or a web_fetch has run): a command and a hook get 0, 1 and 2 and nothing else.
TEST_F(OneshotTest, CommandsAndHooksInheritOnlyTheStandardDescriptors) {
  // Serves "page" so that web_fetch really makes a request before the command runs, which is when
  // libcurl's descriptors exist.
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content("page", "text/plain");
  });
  // bash forks ls (the "; true" keeps it from exec-ing it), so ls lists the shell's own.
  const std::string list = "ls /proc/$$/fd";
  // The hook's listing goes to a file because a hook's output is not part of the tool result.
  const auto hook_fds = home_.root().path() / "hook-fds.txt";
  base::Json hooks = {
      {"PreToolUse",
       {{{"matcher", "run_command"}, {"command", list + " > '" + hook_fds.string() + "'; true"}}}}};
  home_.root().write("work/.kavrin/hooks.json", hooks.dump());
  reply_call("c1", "web_fetch", {{"url", page.origin() + "/p"}});
  reply_call("c2", "run_command", {{"command", list + "; true"}});
  reply_text("done");
  // HTTP_PROXY and http_proxy are given no value so that web_fetch goes straight to the local
  // server.
  auto r = run({"run", "-y", "go"}, {{"KAVRIN_TRUST_WORKSPACE", "1"},
                                     {"HTTP_PROXY", std::nullopt},
                                     {"http_proxy", std::nullopt}});
  ASSERT_EQ(r.status, 0) << r.err;
  // Confirms the fetch succeeded before the command ran, so the descriptor check below is
  // meaningful.
  ASSERT_THAT(tool_output("c1"), HasSubstr("page"));
  const std::vector<std::string> standard = {"0", "1", "2"};
  EXPECT_EQ(split_lines(tool_output("c2")), standard) << tool_output("c2");
  EXPECT_EQ(split_lines(read_file(hook_fds)), standard) << read_file(hook_fds);
}

TEST_F(OneshotTest, KillNineLeavesNoCommandBehind) {
  // An unusual duration makes the command line unique for find_process. The "; true" keeps bash
  // from exec-ing sleep, so sleep is a grandchild under the shell.
  reply_call("c1", "run_command", {{"command", "sleep 333.7; true"}});
  reply_text("never");
  auto live = start({"run", "-y", "go"});
  ASSERT_TRUE(live->started());
  int sleeper = -1;
  // Waits up to 500 × 20 ms, about 10 seconds, for the sleeper to appear.
  for (int i = 0; i < 500 && sleeper < 0; ++i) {
    sleeper = find_process({"sleep", "333.7"});
    if (sleeper < 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(sleeper, 0);
  ::kill(live->pid(), SIGKILL);
  // 128 + SIGKILL, that is 137, is the status for death by signal 9. Kavrin gets no chance to
  // clean up, yet the sleeper must still end within 5 seconds.
  EXPECT_EQ(live->wait(), 128 + SIGKILL);
  EXPECT_TRUE(gone_within(sleeper, 5s));
}

TEST_F(OneshotTest, KillNineLeavesNoMcpServerChildBehind) {
  auto script = peer("fixtures/paged_server.mjs");
  if (!std::filesystem::exists(peer("node_modules/@modelcontextprotocol/sdk")))
    GTEST_SKIP() << "npm test peers not installed";
  // The fixture server writes its own pid and its sleeper's pid into this file, separated by a
  // space. The loop waits for that space for up to 1000 × 20 ms, about 20 seconds.
  auto call_file = home_.root().path() / "call.txt";
  base::Json config = {{"mcpServers",
                        {{"paged",
                          {{"command", "node"},
                           {"args", {script.string()}},
                           {"env", {{"FIXTURE_CALL_FILE", call_file.string()}}}}}}}};
  auto file = home_.root().write("mcp.json", config.dump());
  reply_call("c1", "mcp__paged__hang", base::Json::object());
  reply_text("never");
  auto live = start({"run", "-y", "go", "--mcp-config", file.string()});
  std::string pids;
  for (int i = 0; i < 1000 && pids.find(' ') == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    if (std::filesystem::exists(call_file)) pids = read_file(call_file);
  }
  ASSERT_NE(pids.find(' '), std::string::npos) << live->err();
  // std::stoi reads the leading number and stops at the space. The substring after the space gives
  // the second pid.
  int server = std::stoi(pids), sleeper = std::stoi(pids.substr(pids.find(' ') + 1));
  ASSERT_TRUE(process_running(sleeper));
  ::kill(live->pid(), SIGKILL);
  EXPECT_EQ(live->wait(), 128 + SIGKILL);
  EXPECT_TRUE(gone_within(sleeper, 5s));
  EXPECT_TRUE(gone_within(server, 5s));
}

// Nobody can answer in a text run without a terminal: the call is refused with a mark of its
// own, and the model is told why.
TEST_F(OneshotTest, RefusalWithoutATerminalHasItsOwnMark) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("ok");
  // `-p` without `-y` means write_file needs a confirmation, and no terminal is there to give one.
  auto r = run({"-p", "go"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("· write_file ⊘ Cancelled: Nobody could answer the confirmation"));
  EXPECT_THAT(r.out, Not(HasSubstr("✓")));
  // The refusal's reason reaches the model in the next request. The missing file shows nothing was
  // written.
  EXPECT_THAT(server_.requests().back().body, HasSubstr("no terminal to ask at"));
  EXPECT_FALSE(std::filesystem::exists(work() / "a.txt"));
}

TEST_F(OneshotTest, ConfirmationQuestionsLoseBidiControls) {
  // U+202E is the right-to-left override. The expected message is the command with that character
  // removed.
  reply_call("c1", "run_command", {{"command", "echo \u202Egnp.exe"}});
  reply_text("ok");
  auto r = run({"-p", "go", "--output-format", "stream-json"});
  std::string confirm;
  // The last confirm_request line is kept. If there is none, parsing the empty string without
  // exceptions yields a non-object, and the assertion fails while printing the output.
  for (const auto& line : split_lines(r.out))
    if (line.find("\"confirm_request\"") != std::string::npos) confirm = line;
  auto event = base::Json::parse(confirm, nullptr, false);
  ASSERT_TRUE(event.is_object()) << r.out;
  EXPECT_EQ(event["message"], "Run command: echo gnp.exe\nAllow?");
}

// Values that cannot be read are errors that name them; nothing is sent or written.
TEST_F(OneshotTest, UnreadableWorkDirAndSettingsAreErrors) {
  // The byte 0xff makes the value invalid UTF-8, so the run ends with status 1 before anything is
  // sent.
  auto r = run({"-p", "go"}, {{"KAVRIN_LLM_API_BASE", "http://127.0.0.1:1/\xff"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("环境变量 KAVRIN_LLM_API_BASE 已设置，但其值不是有效的 UTF-8"));

  // The spec is built by hand because the working directory must be this badly named one rather
  // than the fixture's work directory.
  auto bad = home_.root().path() / "work" / "bad\xff";
  std::filesystem::create_directories(bad);
  platform::ProcessSpec spec;
  spec.argv = {kavrin_binary().string(), "-p", "write a file"};
  spec.cwd = bad;
  spec.env = env();
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  auto ran = platform::run_capture(spec, 30s);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->outcome.status.code, 1);
  EXPECT_THAT(ran->err, HasSubstr("工作目录的路径不是有效的 UTF-8"));
  // The path in the message shows the bad byte as U+FFFD.
  EXPECT_THAT(ran->err, HasSubstr("bad\uFFFD"));
  // A count of zero covers both runs: no request went out. The empty directory shows nothing was
  // written.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(bad));
}

}  // namespace
}  // namespace kavrin::test
