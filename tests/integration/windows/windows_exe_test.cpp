// The Windows executable under wine, driven as a user would: the version, the config
// subcommands and folders, one-shot runs in json and stream-json against the scripted model
// service, a model service over TLS, the file tools with non-ASCII names, run_command, hooks and
// the chat's ! lines through cmd /C, batch files found through PATHEXT, command trees ended whole,
// GBK output, non-ASCII arguments, the home rules, the editor, a refused confirmation, pastes
// of several lines and of one at the chat's prompt and at a question (tmux at wine's console), a
// screenshot of the desktop, the browser tool's DevTools side and the self-upgrade of the running
// executable against a local HTTPS downloads base.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "base/json.h"
#include "base/path_text.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/fake_devtools.h"
#include "support/fake_model_server.h"
#include "support/test_util.h"
#include "support/unicode_file_calls.h"
#include "tls_server.h"
#include "tmux_session.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Set by scripts/test-windows.sh, which also gives wine a prefix of the job's own.
fs::path windows_exe() {
  return platform::env_var("KAVRIN_WINDOWS_EXE").value_or("");
}

// A Linux path as wine's Z: drive shows it.
std::string z_path(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (auto& c : s)
    if (c == '/') c = '\\';
  return s;
}

struct ExeRun {
  int status = -1;
  std::string out, err;
};

class WindowsExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (windows_exe().empty() || !fs::exists(windows_exe()))
      GTEST_SKIP() << "KAVRIN_WINDOWS_EXE names no Windows build (scripts/test-windows.sh)";
    if (!platform::find_program("wine")) GTEST_SKIP() << "wine is not installed";
    fs::create_directories(work());
  }

  fs::path work() const { return root_.path() / "work"; }

  ExeRun run(const std::vector<std::string>& args,
             std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
             std::optional<std::string> stdin_data = std::nullopt, bool own_config = true,
             const fs::path& exe = windows_exe()) {
    platform::ProcessSpec spec;
    spec.argv = {"wine", exe.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = cwd_.empty() ? work() : cwd_;
    spec.env = {{"WINEDEBUG", "-all"},
                {"NO_COLOR", "1"},
                {"KAVRIN_LLM_API_KEY", "sk-test"},
                {"KAVRIN_LLM_API_BASE", server_.base_url()},
                {"KAVRIN_DOWNLOADS_BASE", "https://127.0.0.1:9/"},
                {"KAVRIN_LOG", std::nullopt},
                {"KAVRIN_CONFIG_DIR", std::nullopt}};
    if (own_config) spec.env.emplace_back("KAVRIN_CONFIG_DIR", z_path(root_.path() / "config"));
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    if (held_fd_ >= 0) return run_holding(spec);
    auto r = platform::run_capture(spec, std::chrono::seconds(120), std::move(stdin_data));
    ExeRun out;
    if (!r.ok()) {
      out.err = r.error().message();
      return out;
    }
    out.status = r->outcome.status.code_or_signal();
    out.out = r->out;
    out.err = r->err;
    return out;
  }

  // Runs `spec` as run_capture would, but with `held_fd_` inherited: every process Kavrin starts
  // inherits nothing, so a listener of this test's is owned by a wine process only when the test
  // hands it over (under wine the listener table names the owner of a socket by the wine process
  // that holds it; a Linux process's socket shows no owner, and Kavrin counts it as another
  // user's).
  ExeRun run_holding(const platform::ProcessSpec& spec) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = std::any_of(spec.env.begin(), spec.env.end(),
                                  [&](const auto& kv) { return kv.first == name; });
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : spec.env)
      if (value) env_text.push_back(name + "=" + *value);
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spec.argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out_file = root_.path() / "held-run.out",
                   err_file = root_.path() / "held-run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string cwd = spec.cwd->string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int flags = ::fcntl(held_fd_, F_GETFD);
    ::fcntl(held_fd_, F_SETFD, flags & ~FD_CLOEXEC);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::fcntl(held_fd_, F_SETFD, flags);
    posix_spawn_file_actions_destroy(&actions);
    ExeRun out;
    if (rc != 0) {
      out.err = "posix_spawnp failed";
      return out;
    }
    // The platform's reaper may collect the child first (it waits for any child once a test
    // has started one through it): then its status is unknown, and only its end counts.
    int status = -1;
    test::wait_until(
        [&] {
          pid_t r = ::waitpid(pid, &status, WNOHANG);
          if (r == -1 && errno == ECHILD) status = -1;
          return r == pid || (r == -1 && errno == ECHILD);
        },
        "kavrin.exe under wine to end", std::chrono::seconds(120));
    out.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.out = test::read_file(out_file);
    out.err = test::read_file(err_file);
    return out;
  }

  // `kavrin.exe ARGS` at a tmux terminal (wine's console reads the pane), with run()'s
  // variables; standard error goes to a file. The pane shows "[exit N]" when it ends.
  // With `log`, KAVRIN_LOG is that filter and the records go to the same file.
  std::unique_ptr<TmuxSession> start_at_terminal(const std::string& args,
                                                 const std::string& log = "") {
    std::string log_env = log.empty() ? "-u KAVRIN_LOG" : "KAVRIN_LOG='" + log + "'";
    std::string cmd = "cd '" + work().string() + "' && env " + log_env + " WINEDEBUG=-all" +
                      " NO_COLOR=1 KAVRIN_LLM_API_KEY=sk-test KAVRIN_LLM_API_BASE='" +
                      server_.base_url() + "' KAVRIN_DOWNLOADS_BASE=https://127.0.0.1:9/" +
                      " KAVRIN_CONFIG_DIR='" + z_path(root_.path() / "config") + "' wine '" +
                      windows_exe().string() + "' " + args + " 2>'" +
                      (root_.path() / "stderr.txt").string() + "'; echo \"[exit $?]\"; sleep 60";
    auto tmux = std::make_unique<TmuxSession>(cmd, 120, 40);
    EXPECT_TRUE(tmux->started());
    return tmux;
  }

  // The first line a program printed, trimmed; empty when it did not run.
  std::string run_capture_text(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env = {{"WINEDEBUG", "-all"}};
    auto r = platform::run_capture(spec, std::chrono::seconds(60));
    if (!r.ok()) return "";
    std::string out = r->out.substr(0, r->out.find('\n'));
    while (!out.empty() && (out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
  }

  void reply_call(const std::string& id, const std::string& name, const base::Json& args) {
    server_.enqueue(FakeReply::sse(sse::chat_tool_call_reply(id, name, args.dump())));
  }
  void reply_text(const std::string& text) {
    server_.enqueue(FakeReply::sse(sse::chat_text_reply({text})));
  }
  // The tool message answering call `id` in the last request, as the model received it.
  std::string tool_message(const std::string& id) const {
    auto reqs = server_.requests();
    if (reqs.empty()) return "<no request>";
    // json() gives a new value: it must outlive the loop over its members.
    const base::Json body = reqs.back().json();
    for (const auto& m : body["messages"])
      if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == id)
        return m.value("content", "");
    return "<no tool message " + id + " in " + reqs.back().body + ">";
  }

  // The error text of call `id` in the last request: a failed call reaches the model as
  // {"error": text}.
  std::string tool_error(const std::string& id) const {
    const std::string said = tool_message(id);
    return base::Json::parse(said, nullptr, false).value("error", said);
  }

  // The last user message of request `n` (0-based), as the model received it.
  std::string user_text(size_t n) const {
    auto reqs = server_.requests();
    if (n >= reqs.size()) return "<no request " + std::to_string(n) + ">";
    const base::Json body = reqs[n].json();
    std::string last = "<no user message>";
    for (const auto& m : body["messages"])
      if (m.value("role", "") == "user") last = m.value("content", "");
    return last;
  }

  // Every user message of the first request, as the model received it.
  std::string first_user_text() const {
    auto reqs = server_.requests();
    if (reqs.empty()) return "<no request>";
    const base::Json body = reqs.front().json();
    std::string out;
    for (const auto& m : body["messages"])
      if (m.value("role", "") == "user") out += m.value("content", "");
    return out;
  }

  FakeModelServer server_;
  TempDir root_;
  std::string manifest_;
  fs::path cwd_;      // where kavrin.exe starts; work() when empty
  int held_fd_ = -1;  // a descriptor kavrin.exe inherits on purpose (run_holding)
};

TEST_F(WindowsExeTest, VersionAndConfigPathUnderAppData) {
  auto v = run({"--version"});
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_THAT(v.out, HasSubstr("kavrin"));
  auto p = run({"config", "path"}, {}, std::nullopt, false);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_THAT(p.out, HasSubstr("AppData\\Roaming\\tarnwhistle\\kavrin\\config\\config.toml"));
}

TEST_F(WindowsExeTest, ConfigSetThenGet) {
  auto s = run({"config", "set", "llm_model", "w-model"});
  ASSERT_EQ(s.status, 0) << s.err << s.out;
  auto g = run({"config", "get", "llm_model"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_THAT(g.out, HasSubstr("w-model"));
}

TEST_F(WindowsExeTest, JsonRunRunsTheCommandThroughCmd) {
  reply_call("c1", "run_command", {{"command", "echo os=%OS% & echo second"}});
  reply_text("all done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(base::Json::parse(r.out)["response"], "all done");
  // cmd expanded the variable and ran both commands of the line.
  std::string tool = tool_message("c1");
  EXPECT_THAT(tool, HasSubstr("os=Windows_NT"));
  EXPECT_THAT(tool, HasSubstr("second"));
}

TEST_F(WindowsExeTest, StreamJsonRunPrintsEventLines) {
  reply_text("streamed answer");
  auto r = run({"-p", "hi", "--output-format", "stream-json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("streamed answer"));
  EXPECT_THAT(r.out, HasSubstr("\"type\""));
}

TEST_F(WindowsExeTest, FileToolsKeepNonAsciiNamesAndText) {
  const std::string name = "\xC3\xA9-\xE6\x97\xA5-\xF0\x9F\x98\x80.txt";  // é-日-😀.txt
  const std::string text = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n";
  reply_call("c1", "write_file", {{"path", name}, {"content", text}});
  reply_call("c2", "read_file", {{"path", name}});
  reply_call("c3", "list_directory", {{"path", "."}});
  reply_text("done");
  auto r = run({"-p", "files", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::ifstream in(work() / fs::u8path(name), std::ios::binary);
  std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string names;
  for (const auto& e : fs::directory_iterator(work())) names += e.path().filename().string() + "|";
  EXPECT_EQ(on_disk, text) << names;
  EXPECT_THAT(tool_message("c2"), HasSubstr("caf\xC3\xA9"));
  EXPECT_THAT(tool_message("c3"), HasSubstr(name));
}

TEST_F(WindowsExeTest, EveryFileToolKeepsNonAsciiNamesAndText) {
  for (const auto& c : unicode_files::calls()) reply_call(c.id, c.tool, c.args);
  reply_text("done");
  auto r = run({"-p", "files", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  unicode_files::expect_outcome([&](const std::string& id) { return tool_message(id); }, work());
}

// Paths that leave the work dir (by "..", another drive, a share or a device) or that the
// system reads as another file (a stream, a device name, a trailing dot or blank) are refused;
// "\\" and "/" both separate, and a name in other capitals finds the same file.
TEST_F(WindowsExeTest, WindowsPathRulesRefuseEscapesAndAliases) {
  const std::vector<std::string> refused = {"..\\outside.txt",
                                            "sub\\..\\..\\outside.txt",
                                            "D:outside.txt",
                                            "\\\\host\\share\\x.txt",
                                            "\\\\.\\NUL",
                                            "a.txt:hidden",
                                            "NUL",
                                            "sub\\con.txt",
                                            "secret.",
                                            "dir \\x.txt"};
  for (size_t i = 0; i < refused.size(); ++i)
    reply_call("r" + std::to_string(i), "write_file", {{"path", refused[i]}, {"content", "x"}});
  reply_call("m1", "write_file", {{"path", "Sub\\Dir/notes.txt"}, {"content", "kept"}});
  reply_call("m2", "read_file", {{"path", "sub/dir\\NOTES.TXT"}});
  reply_text("done");
  auto r = run({"-p", "paths", "--output-format", "json", "--permission-mode", "bypass"});
  // The refusals are tool errors, which the run's status counts.
  ASSERT_EQ(base::Json::parse(r.out).value("tool_errors", -1), 10) << r.err << r.out;
  auto error_of = [&](const std::string& id) { return tool_error(id); };
  for (size_t i = 0; i < refused.size(); ++i)
    EXPECT_THAT(error_of("r" + std::to_string(i)),
                HasSubstr("Path traversal denied: " + refused[i]));
  EXPECT_FALSE(fs::exists(root_.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(work() / "a.txt"));
  EXPECT_FALSE(fs::exists(work() / "secret"));
  EXPECT_THAT(tool_message("m2"), HasSubstr("kept"));
  EXPECT_TRUE(fs::exists(work() / "Sub" / "Dir" / "notes.txt"));

  // A guarded folder written in other capitals is still the guarded folder.
  reply_call("g1", "write_file", {{"path", ".GIT\\config"}, {"content", "[core]\n"}});
  reply_call("g2", "write_file", {{"path", ".Kavrin\\hooks.json"}, {"content", "{}"}});
  reply_text("done");
  auto g = run({"run", "--output-format", "stream-json", "--permission-mode", "accept_edits"}, {},
               std::string("guard\n"));
  ASSERT_THAT(g.out, HasSubstr("done")) << g.status << g.err;
  EXPECT_THAT(error_of("g1"), HasSubstr("User denied the operation."));
  EXPECT_THAT(error_of("g2"), HasSubstr("User denied the operation."));
  EXPECT_FALSE(fs::exists(work() / ".git" / "config"));
  EXPECT_FALSE(fs::exists(work() / ".kavrin" / "hooks.json"));
}

// A "\\?\" path holding "/" (which the system would take as part of a name) is refused before
// any folder is made, and a path ending in "." or ".." fails clearly: the run goes on to its next
// answer, and nothing is written.
TEST_F(WindowsExeTest, VerbatimPathWithASlashOrADotLastNameIsRefusedAndTheRunGoesOn) {
  fs::create_directories(work() / "sub");
  std::ofstream(work() / "a.txt") << "a\n";
  const std::string verbatim = "\\\\?\\" + z_path(work()) + "\\sub/../y.txt";
  reply_call("w1", "write_file", {{"path", verbatim}, {"content", "x"}});
  reply_call("c1", "copy_path", {{"source_path", "a.txt"}, {"destination_path", verbatim}});
  reply_call("w2", "write_file", {{"path", "sub/.."}, {"content", "x"}});
  reply_call("c2", "copy_path", {{"source_path", "a.txt"}, {"destination_path", "sub\\."}});
  reply_text("the run went on");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_THAT(r.out, HasSubstr("the run went on")) << r.status << r.err;
  EXPECT_EQ(base::Json::parse(r.out).value("tool_errors", -1), 4) << r.out;
  EXPECT_THAT(tool_error("w1"), HasSubstr("Invalid path: "));
  EXPECT_THAT(tool_error("c1"), HasSubstr("Invalid path: "));
  EXPECT_THAT(tool_error("w2"), HasSubstr("Is a directory"));
  EXPECT_THAT(tool_message("c2"), ::testing::Not(HasSubstr("Copied")));
  EXPECT_FALSE(fs::exists(work() / "y.txt"));
  EXPECT_FALSE(fs::exists(work() / "sub" / "y.txt"));
  EXPECT_TRUE(fs::is_empty(work() / "sub"));
}

// Windows names are caseless: the work dir spelled in other capitals is the work dir; a folder
// edited as a file and a file listed as a folder are said as such, as on Linux.
TEST_F(WindowsExeTest, WorkDirInOtherCapitalsAndErrorsThatSayWhatThePathIs) {
  std::string upper = z_path(work());
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, z_path(work()));
  fs::create_directories(work() / "folder");
  std::ofstream(work() / "file.txt") << "text\n";
  reply_call("c1", "write_file", {{"path", upper + "\\Written.txt"}, {"content", "kept\n"}});
  reply_call("c2", "read_file", {{"path", upper + "\\file.txt"}});
  reply_call("c3", "edit_file",
             {{"path", "folder"}, {"edits", {{{"old_text", "a"}, {"new_text", "b"}}}}});
  reply_call("c4", "list_directory", {{"path", "file.txt"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_THAT(r.out, HasSubstr("done")) << r.status << r.err;
  EXPECT_THAT(tool_message("c1"), HasSubstr("Wrote 1 lines"));
  EXPECT_EQ(test::read_file(work() / "Written.txt"), "kept\n");
  EXPECT_THAT(tool_message("c2"), HasSubstr("text"));
  EXPECT_THAT(tool_message("c3"), HasSubstr("Is a directory"));
  EXPECT_THAT(tool_message("c4"), HasSubstr("Not a directory"));
}

// A folder reached both at its own path and through a link inside the work dir is walked at
// its own path, whichever the folder lists first.
TEST_F(WindowsExeTest, WalksShowAFileAtItsOwnPathBeforeALinkToIt) {
  fs::create_directories(work() / "src");
  std::ofstream(work() / "src" / "a.txt") << "needle inside\n";
  fs::create_directories(work() / "d");
  fs::create_directory_symlink(work() / "src", work() / "d" / "inlink");
  reply_call("c1", "find_path", {{"glob", "**/*.txt"}});
  reply_call("c2", "search_code", {{"pattern", "needle"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(tool_message("c1"), HasSubstr("src/a.txt"));
  EXPECT_THAT(tool_message("c2"), HasSubstr("src/a.txt"));
}

// Names compare without case and "\" separates, as on Windows: "**/IN.TXT", "sub/*.txt" and an
// absolute glob written with "\" (the work dir in its own capitals or in others) all find
// Sub/in.txt, shown by its own name.
TEST_F(WindowsExeTest, FindPathMatchesNamesWithoutCaseAndTakesBackslashes) {
  fs::create_directories(work() / "Sub");
  std::ofstream(work() / "Sub" / "in.txt") << "x\n";
  std::string upper = z_path(work());
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> globs = {"**/IN.TXT", "sub/*.txt", "SUB\\IN.TXT",
                                          z_path(work()) + "\\Sub\\*.txt", upper + "\\SUB\\*.TXT"};
  for (size_t i = 0; i < globs.size(); ++i)
    reply_call("c" + std::to_string(i), "find_path", {{"glob", globs[i]}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  for (size_t i = 0; i < globs.size(); ++i) {
    const std::string said = tool_message("c" + std::to_string(i));
    EXPECT_EQ(base::Json::parse(said, nullptr, false).value("output", said), "Sub/in.txt")
        << globs[i];
  }
}

TEST_F(WindowsExeTest, RefusedConfirmationWritesNothing) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("gave up");
  auto r = run({"run", "--output-format", "stream-json"}, {}, std::string("make it\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(work() / "a.txt"));
  EXPECT_THAT(r.out, HasSubstr("User denied the operation."));
}

// The browser tool's DevTools side is inside kavrin.exe: the listener table names the port's
// owner, a process of this same user (under wine every process is), so the action is carried
// out over the port's WebSocket.
TEST_F(WindowsExeTest, BrowserToolTalksToThisUsersDevToolsPort) {
  FakeDevtools peer(
      [](const base::Json& cmd) { return std::vector<std::string>{devtools_reply(cmd)}; });
  reply_call("c1", "desktop_browser", {{"action", "cdp_navigate"}, {"url", "http://x/"}});
  reply_text("done");
  held_fd_ = peer.listener_fd();
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"},
               {{"KAVRIN_TEST_CDP_PORT", std::to_string(peer.port())}});
  held_fd_ = -1;
  EXPECT_THAT(r.out, HasSubstr("\"tool_errors\": 0")) << r.err;
  EXPECT_THAT(tool_message("c1"), HasSubstr("Navigated to http://x/"));
  EXPECT_THAT(peer.frames(),
              ::testing::Contains(::testing::HasSubstr("\"method\":\"Page.navigate\"")));
}

// Runs a command of the test's own (openssl, wine reg); its standard output.
std::string run_tool(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.argv = argv;
  auto r = platform::run_capture(spec, std::chrono::seconds(60));
  if (!r.ok() || !r->outcome.status.success())
    throw std::runtime_error("failed: " + argv[0] + " " + argv[1] + ": " +
                             (r.ok() ? r->err : r.error().message()));
  return r->out;
}

// The test CA as a trusted root of wine's user store (the registry entry crypt32 reads: the
// certificate under its SHA-1 thumbprint, as one serialized property), removed at the end.
class WineTrustedRoot {
 public:
  explicit WineTrustedRoot(const fs::path& ca_pem) {
    fs::path der = ca_pem.parent_path() / "ca.der";
    run_tool({"openssl", "x509", "-in", ca_pem.string(), "-outform", "der", "-out", der.string()});
    std::string fp =
        run_tool({"openssl", "x509", "-in", ca_pem.string(), "-noout", "-fingerprint", "-sha1"});
    std::string thumb;
    for (char c : fp.substr(fp.find('=') + 1))
      if (std::isxdigit(static_cast<unsigned char>(c))) thumb += c;
    std::ifstream in(der, std::ios::binary);
    std::string cert((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le32 = [](uint32_t v) {
      std::string b(4, '\0');
      for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
      return b;
    };
    const uint32_t kCertPropId = 32;
    std::string blob =
        le32(kCertPropId) + le32(1) + le32(static_cast<uint32_t>(cert.size())) + cert;
    std::string hex;
    static const char* digits = "0123456789ABCDEF";
    for (unsigned char c : blob) hex += {digits[c >> 4], digits[c & 15]};
    key_ = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumb;
    run_tool({"wine", "reg", "add", key_, "/v", "Blob", "/t", "REG_BINARY", "/d", hex, "/f"});
  }
  ~WineTrustedRoot() {
    try {
      run_tool({"wine", "reg", "delete", key_, "/f"});
    } catch (const std::exception&) {
    }
  }

 private:
  std::string key_;
};

std::string sha256_hex(const fs::path& file) {
  std::string out = run_tool({"sha256sum", file.string()});
  return out.substr(0, 64);
}

// `kavrin.exe upgrade` replacing the very executable that runs: wine, as Windows, refuses to
// replace it, so a verified download waits beside it with the swap script; a download whose
// digest differs replaces nothing and leaves nothing behind.
TEST_F(WindowsExeTest, UpgradeOfTheRunningExecutable) {
  TlsServer server;
  std::string asset = "MZ new kavrin";
  server.http().Get("/kavrin-cli-version.json",
                    [this](const httplib::Request&, httplib::Response& res) {
                      res.set_content(manifest_, "application/json");
                    });
  server.http().Get("/kavrin-x86_64-pc-windows-gnu.exe",
                    [&](const httplib::Request&, httplib::Response& res) {
                      res.set_content(asset, "application/octet-stream");
                    });
  server.start();
  WineTrustedRoot trusted(server.ca_file());
  fs::path asset_file = root_.write("asset", asset);

  struct Case {
    std::string digest;
    bool verified;
  } cases[] = {{std::string(64, 'a'), false}, {sha256_hex(asset_file), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verified ? "verified" : "digest differs");
    TempDir install;
    fs::path dir = install.path() / "Program Files & Co";
    fs::create_directories(dir);
    fs::path exe = dir / "kavrin.exe";
    fs::copy_file(windows_exe(), exe);
    manifest_ = R"({"version":"9.1.0","sha256":{"windows":")" + c.digest + R"("}})";
    auto r =
        run({"upgrade"}, {{"KAVRIN_DOWNLOADS_BASE", server.base() + "/"}}, std::nullopt, true, exe);
    std::string names;
    for (const auto& e : fs::directory_iterator(dir)) names += e.path().filename().string() + "|";
    EXPECT_THAT(r.out, HasSubstr("发现新版本 v9.1.0（当前 v0.5.5），开始下载…\n"));
    EXPECT_EQ(sha256_hex(exe), sha256_hex(windows_exe())) << "the running file was replaced";
    if (!c.verified) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("下载文件校验失败（sha256 不匹配），已中止升级。"));
      EXPECT_EQ(names, "kavrin.exe|");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out,
                HasSubstr("已下载 v9.1.0（校验通过）。退出本会话后自动完成替换，无需手动操作。\n"));
    std::ifstream in(dir / "kavrin.exe.upgrade", std::ios::binary);
    std::string waiting((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(waiting, asset) << names;
    std::ifstream bat(dir / "kavrin.exe.upgrade.bat", std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(bat)), std::istreambuf_iterator<char>());
    EXPECT_THAT(script,
                HasSubstr("move /y \"%~dp0kavrin.exe.upgrade\" \"%~dp0kavrin.exe\" >nul\r\n"));
    EXPECT_THAT(script, ::testing::EndsWith("del \"%~f0\" >nul 2>&1\r\n"));
  }
}

TEST_F(WindowsExeTest, NonAsciiArgumentsReachTheModelWhole) {
  // main() gets its arguments in the ANSI code page, which has no room for these.
  const std::string prompt = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  reply_text("ok");
  auto r = run({"-p", prompt, "--output-format", "json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(first_user_text(), HasSubstr(prompt));
}

TEST_F(WindowsExeTest, CommandOutputInGbkReachesTheModelAsUtf8) {
  // What cmd's own programs write on a Chinese system: GBK bytes, not UTF-8.
  std::ofstream(work() / "gbk.txt", std::ios::binary) << "\xD6\xD0\xCE\xC4\r\n";
  reply_call("c1", "run_command", {{"command", "type gbk.txt"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(tool_message("c1"), HasSubstr("\xE4\xB8\xAD\xE6\x96\x87"));  // 中文
}

TEST_F(WindowsExeTest, MalformedCommandOutputByteBecomesReplacementAndTheNextLineStays) {
  // A GBK lead byte before a line feed is no character: U+FFFD, and the line feed is kept.
  std::ofstream(work() / "bad.txt", std::ios::binary) << "caf\xE9\nnext line\r\n";
  reply_call("c1", "run_command", {{"command", "type bad.txt"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto result = base::Json::parse(tool_message("c1"), nullptr, false);
  EXPECT_THAT(result.value("output", tool_message("c1")), HasSubstr("caf\xEF\xBF\xBD\nnext line"));
}

// The work dir, the added dir and the included file have names beyond ASCII: the files, the
// commands, the prompt, the chat's greeting and the sessions are all in those folders, and no
// twin with a garbled name appears beside them.
TEST_F(WindowsExeTest, NonAsciiWorkDirIsWhereFilesCommandsAndSessionsGo) {
  const std::string name =
      "donn\xC3\xA9"
      "es \xE6\x97\xA5\xE6\x9C\xAC";  // données 日本
  const fs::path dir = root_.path() / base::path_from_text(name);
  const fs::path extra = root_.path() / base::path_from_text("\xE9\x99\x84\xE5\x8A\xA0 \xC3\xA9");
  const fs::path included = root_.path() / base::path_from_text("inclus \xC3\xA9.md");
  fs::create_directories(dir);
  fs::create_directories(extra);
  std::ofstream(included) << "included-mark\n";
  cwd_ = dir;
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "in place\n"}});
  reply_call("c2", "run_command", {{"command", "echo ran> b.txt"}});
  reply_call("c3", "write_file", {{"path", z_path(extra / "c.txt")}, {"content", "added\n"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass", "--add-dir",
                z_path(extra), "--include", z_path(included)});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(read_file(dir / "a.txt"), "in place\n");
  EXPECT_TRUE(fs::exists(dir / "b.txt")) << tool_message("c2");
  EXPECT_EQ(read_file(extra / "c.txt"), "added\n") << tool_message("c3");
  auto reqs = server_.requests();
  ASSERT_FALSE(reqs.empty());
  const std::string system = reqs.front().json()["messages"][0].value("content", "");
  EXPECT_THAT(system, HasSubstr(z_path(dir)));
  EXPECT_THAT(system, HasSubstr(z_path(extra)));
  EXPECT_THAT(system, HasSubstr("included-mark"));

  // The chat greets with the folder's own name and saves its session inside it.
  reply_text("seen");
  auto chat = run({}, {}, std::string("hello\n/exit\n"));
  EXPECT_EQ(chat.status, 0) << chat.err << chat.out;
  EXPECT_THAT(chat.out, HasSubstr("\xE7\x9B\xAE\xE5\xBD\x95 " + name + " \xC2\xB7"));  // 目录 … ·
  std::error_code ec;
  EXPECT_FALSE(fs::is_empty(dir / ".kavrin" / "sessions", ec)) << ec.message() << chat.err;

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root_.path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{name, "\xE9\x99\x84\xE5\x8A\xA0 \xC3\xA9",
                                          "inclus \xC3\xA9.md", "config", "work"}));
}

// The answer and the log lines reach a pipe as the bytes they are: UTF-8, LF line ends.
TEST_F(WindowsExeTest, PipedAnswerAndLogKeepLineFeedsAndUtf8) {
  reply_text("\xE7\xAC\xAC\xE4\xB8\x80 caf\xC3\xA9\n\nsecond line\n");
  auto r = run({"-p", "hi"}, {{"KAVRIN_LOG", "debug"}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(r.out, HasSubstr("\xE7\xAC\xAC\xE4\xB8\x80 caf\xC3\xA9\n"));
  EXPECT_THAT(r.out, HasSubstr("\nsecond line\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\r")));
  EXPECT_THAT(r.err, HasSubstr("\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("\r\n")));
}

// A standard error that is no console gets log lines without colour escapes, NO_COLOR unset.
TEST_F(WindowsExeTest, LogLinesToAPipeCarryNoColourEscapes) {
  reply_text("logged answer");
  auto r = run({"-p", "hi"}, {{"KAVRIN_LOG", "debug"}, {"NO_COLOR", std::nullopt}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(r.err, HasSubstr("DEBUG "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("\x1b"))) << r.err;
}

// Deleting a session removes its whole folder and says so: the folder's lock (an open file
// inside it) is let go before the folder goes, as Windows removes no folder holding one.
TEST_F(WindowsExeTest, SessionsDeleteRemovesTheWholeFolder) {
  reply_text("seen");
  auto chat = run({}, {}, std::string("hello\n/exit\n"));
  ASSERT_EQ(chat.status, 0) << chat.err << chat.out;
  const fs::path sessions = work() / ".kavrin" / "sessions";
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(sessions, ec))
    ids.push_back(e.path().filename().string());
  ASSERT_EQ(ids.size(), 1u) << ec.message() << chat.err;
  auto del = run({"sessions", "delete", ids[0]});
  EXPECT_EQ(del.status, 0) << del.err << del.out;
  EXPECT_THAT(del.out, HasSubstr(ids[0]));
  EXPECT_FALSE(fs::exists(sessions / ids[0]));
}

// What a folder holds, names and contents, as the Linux side reads it.
std::map<std::string, std::string> folder_snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] =
        e.is_regular_file() ? test::read_file(e.path()) : std::string("<dir>");
  return out;
}

// The id of the one session a work dir holds.
std::string only_session(const fs::path& work_dir) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(work_dir / ".kavrin" / "sessions", ec))
    ids.push_back(e.path().filename().string());
  return ids.size() == 1 ? ids[0] : "<" + std::to_string(ids.size()) + " sessions>";
}

// A link or a junction is an entry, never a road: a Linux link, which wine shows to Windows
// programs as a reparse point (as Windows shows a junction), planted in the work dir or a session
// folder and leading to one folder outside. Each row drives kavrin.exe as a user would; the
// outside folder stays as it was, its marker reaches no request, and each answer says what was
// done. (Wine shows a Linux link to a file as a plain file, so a linked session file is left to
// the attribute check on Windows itself.)
TEST_F(WindowsExeTest, LinksAreEntriesNeverRoads) {
  const std::string token = "OUTSIDE-MARKER-5d1c";
  const fs::path outside = root_.path() / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "marker.txt") << "needle " << token << "\n";
  std::ofstream(outside / "deep" / "kept.txt") << "needle kept " << token << "\n";
  const auto before = folder_snapshot(outside);

  // src/a.txt and src/lib, the link to the outside folder.
  auto plant_tree = [&](const fs::path& work_dir) {
    fs::create_directories(work_dir / "src");
    std::ofstream(work_dir / "src" / "a.txt") << "needle inside\n";
    fs::create_directory_symlink(outside, work_dir / "src" / "lib");
  };
  auto one_tool = [&](const std::string& name, const base::Json& args) {
    reply_call("c1", name, args);
    reply_text("done");
    return run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  };
  auto chat_once = [&](const std::vector<std::string>& args) {
    reply_text("seen");
    return run(args, {}, std::string("hello\n/exit\n"));
  };

  struct Row {
    std::string name;
    // Runs the row in a work dir of its own; checks what the answer and the work dir show.
    std::function<void(const fs::path& work_dir)> drive;
  };
  const Row rows[] = {
      {"delete_path of a folder holding a link",
       [&](const fs::path& w) {
         plant_tree(w);
         auto r = one_tool("delete_path", {{"path", "src"}});
         // Windows removes the link as an entry; wine takes a Linux link to a folder for the
         // folder and removes nothing of it, and the answer says that nothing went.
         const std::string said = tool_message("c1");
         if (said.find("Deleted directory: src") != std::string::npos) {
           EXPECT_EQ(r.status, 0) << r.err << r.out;
           EXPECT_FALSE(fs::exists(fs::symlink_status(w / "src")));
         } else {
           EXPECT_EQ(r.status, 1) << r.err << r.out;  // a run with a failed tool
           EXPECT_THAT(said, HasSubstr("Could not delete src: "));
           EXPECT_THAT(said, HasSubstr("lib"));
           EXPECT_THAT(said, HasSubstr("nothing was deleted"));
           EXPECT_EQ(test::read_file(w / "src" / "a.txt"), "needle inside\n");
         }
       }},
      {"sessions delete of a session holding a link",
       [&](const fs::path& w) {
         auto chat = chat_once({});
         ASSERT_EQ(chat.status, 0) << chat.err << chat.out;
         const std::string id = only_session(w);
         const fs::path dir = w / ".kavrin" / "sessions" / id;
         fs::create_directory_symlink(outside, dir / "linked");
         auto del = run({"sessions", "delete", id});
         // As above: wine keeps the link, and the session stays whole, the answer naming it.
         if (del.status == 0) {
           EXPECT_THAT(del.out, HasSubstr(id));
           EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
         } else {
           EXPECT_THAT(del.err, HasSubstr("linked")) << del.out;
           EXPECT_TRUE(fs::exists(dir / "manifest.json"));
         }
       }},
      {"resume with the outputs folder linked",
       [&](const fs::path& w) {
         auto chat = chat_once({});
         ASSERT_EQ(chat.status, 0) << chat.err << chat.out;
         const std::string id = only_session(w);
         const fs::path outputs = w / ".kavrin" / "sessions" / id / "outputs";
         fs::remove_all(outputs);
         fs::create_directory_symlink(outside, outputs);
         reply_text("resumed answer");
         auto r = run({"chat", "--resume", id}, {}, std::string("again\n/exit\n"));
         EXPECT_EQ(r.status, 0) << r.err << r.out;
         EXPECT_THAT(r.out, HasSubstr("resumed answer"));
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(outputs)));
       }},
      {"copy_path of a folder holding a link",
       [&](const fs::path& w) {
         plant_tree(w);
         auto r = one_tool("copy_path", {{"source_path", "src"}, {"destination_path", "copy"}});
         EXPECT_EQ(r.status, 0) << r.err << r.out;
         EXPECT_THAT(tool_message("c1"), HasSubstr("Copied directory: src -> copy"));
         EXPECT_EQ(test::read_file(w / "copy" / "a.txt"), "needle inside\n");
         EXPECT_FALSE(fs::exists(fs::symlink_status(w / "copy" / "lib")));
       }},
      {"search_code (the built-in search)",
       [&](const fs::path& w) {
         plant_tree(w);
         auto r = one_tool("search_code", {{"pattern", "needle"}});
         EXPECT_EQ(r.status, 0) << r.err << r.out;
         EXPECT_THAT(tool_message("c1"), HasSubstr("needle inside"));
       }},
      {"find_path",
       [&](const fs::path& w) {
         plant_tree(w);
         auto r = one_tool("find_path", {{"glob", "**/*.txt"}});
         EXPECT_EQ(r.status, 0) << r.err << r.out;
         const std::string found = tool_message("c1");
         EXPECT_THAT(found, HasSubstr("a.txt"));
         EXPECT_THAT(found, ::testing::Not(HasSubstr("marker")));
         EXPECT_THAT(found, ::testing::Not(HasSubstr("kept")));
       }},
      {"list_directory",
       [&](const fs::path& w) {
         plant_tree(w);
         auto r = one_tool("list_directory", {{"path", "src"}});
         EXPECT_EQ(r.status, 0) << r.err << r.out;
         const std::string listed = tool_message("c1");
         EXPECT_THAT(listed, HasSubstr("[file] a.txt"));
         EXPECT_THAT(listed, ::testing::Not(HasSubstr("lib")));
       }},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cwd_ = root_.path() / ("w" + std::to_string(++n));
    fs::create_directories(cwd_);
    row.drive(cwd_);
    EXPECT_EQ(folder_snapshot(outside), before);
    for (const auto& req : server_.requests())
      ASSERT_EQ(req.body.find(token), std::string::npos) << req.body;
  }
}

// A tree 400 characters deep (pnpm's node_modules trees pass 260 every day) is found, searched,
// edited, copied, deleted and listed as on Linux: the platform layer gives the system the long form
// of each path, and the executable says in its manifest that it is long-path aware.
TEST_F(WindowsExeTest, FileToolsWorkInATree400CharactersDeep) {
  EXPECT_NE(test::read_file(windows_exe()).find("<ws2:longPathAware>true</ws2:longPathAware>"),
            std::string::npos)
      << "the executable's manifest does not say it is long-path aware";
  std::string deep = "deep";
  while (deep.size() < 400) deep += "/" + std::string(48, 'd') + std::to_string(deep.size() % 10);
  const std::string file = deep + "/needle.txt";
  fs::create_directories(work() / deep);
  std::ofstream(work() / file) << "a long needle\n";
  ASSERT_GT(z_path(work() / file).size(), 400u);
  reply_call("c1", "find_path", {{"glob", "**/needle.txt"}});
  reply_call("c2", "search_code", {{"pattern", "long needle"}});
  reply_call(
      "c3", "edit_file",
      {{"path", file}, {"edits", {{{"old_text", "long needle"}, {"new_text", "long thread"}}}}});
  reply_call("c4", "copy_path", {{"source_path", "deep"}, {"destination_path", "copy"}});
  reply_call("c5", "delete_path", {{"path", "deep"}});
  reply_call("c6", "list_directory", {{"path", "copy" + deep.substr(4)}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  const std::string last = deep.substr(deep.rfind('/') + 1);
  EXPECT_THAT(tool_message("c1"), HasSubstr(last + "/needle.txt"));
  EXPECT_THAT(tool_message("c2"), HasSubstr("a long needle"));
  EXPECT_THAT(tool_message("c3"), ::testing::Not(HasSubstr("denied")));
  EXPECT_THAT(tool_message("c4"), HasSubstr("Copied directory: deep -> copy"));
  EXPECT_THAT(tool_message("c5"), HasSubstr("Deleted directory: deep"));
  EXPECT_THAT(tool_message("c6"), HasSubstr("[file] needle.txt"));
  EXPECT_EQ(test::read_file(work() / ("copy" + file.substr(4))), "a long thread\n");
  EXPECT_FALSE(fs::exists(work() / "deep"));
}

// A copy that meets a link it cannot make (wine makes none) keeps the file that stood at the
// link's place and says which link it left out.
TEST_F(WindowsExeTest, CopyThatCannotMakeALinkKeepsWhatWasThereAndSaysSo) {
  fs::create_directories(work() / "shared");
  fs::create_directories(work() / "src");
  std::ofstream(work() / "src" / "a.txt") << "a\n";
  fs::create_directory_symlink(work() / "shared", work() / "src" / "lib");
  fs::create_directories(work() / "copy");
  std::ofstream(work() / "copy" / "lib") << "kept\n";
  reply_call("c1", "copy_path", {{"source_path", "src"}, {"destination_path", "copy"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  const std::string said = tool_message("c1");
  EXPECT_THAT(said, HasSubstr("Copied directory: src -> copy"));
  EXPECT_EQ(test::read_file(work() / "copy" / "a.txt"), "a\n");
  if (fs::is_symlink(fs::symlink_status(work() / "copy" / "lib"))) return;  // Windows made it
  EXPECT_THAT(said, HasSubstr("Links not copied (this system cannot make links here): copy"));
  EXPECT_EQ(test::read_file(work() / "copy" / "lib"), "kept\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work() / "copy"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "lib"}));
}

// A copy onto its own file (the same path, another spelling, a hard link of it) is refused by
// the file id before anything is written; a copy over a file replaces it whole, through a
// temporary sibling that does not stay.
TEST_F(WindowsExeTest, CopyOntoItsOwnFileIsRefusedAndACopyReplacesWhole) {
  std::ofstream(work() / "e.txt") << "e text\n";
  std::ofstream(work() / "b.txt") << "b text\n";
  fs::create_hard_link(work() / "b.txt", work() / "h.txt");
  fs::create_directories(work() / "sub");
  std::ofstream(work() / "new.txt") << "new\n";
  std::ofstream(work() / "sub" / "old.txt") << "old\n";
  reply_call("c1", "copy_path", {{"source_path", "e.txt"}, {"destination_path", "e.txt"}});
  reply_call("c2", "copy_path",
             {{"source_path", "./e.txt"}, {"destination_path", "sub\\..\\e.txt"}});
  reply_call("c3", "copy_path", {{"source_path", "b.txt"}, {"destination_path", "h.txt"}});
  reply_call("c4", "copy_path", {{"source_path", "new.txt"}, {"destination_path", "sub/old.txt"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  (void)r;
  EXPECT_THAT(tool_message("c1"),
              HasSubstr("e.txt and e.txt are the same file; nothing was copied"));
  EXPECT_THAT(tool_message("c2"), HasSubstr("are the same file; nothing was copied"));
  EXPECT_THAT(tool_message("c3"),
              HasSubstr("b.txt and h.txt are the same file; nothing was copied"));
  EXPECT_THAT(tool_message("c4"), HasSubstr("Copied file: new.txt -> sub/old.txt"));
  EXPECT_EQ(test::read_file(work() / "e.txt"), "e text\n");
  EXPECT_EQ(test::read_file(work() / "b.txt"), "b text\n");
  EXPECT_EQ(test::read_file(work() / "sub" / "old.txt"), "new\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work() / "sub")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"old.txt"});
}

// A folder holding a committed git clone goes whole: git makes its object files read-only,
// which Windows deletes only once they are writable again.
TEST_F(WindowsExeTest, DeletePathRemovesAFolderHoldingAGitCloneWhole) {
  if (!platform::find_program("git")) GTEST_SKIP() << "git is not installed";
  const fs::path clone = work() / "clone";
  fs::create_directories(clone / "src");
  std::ofstream(clone / "src" / "main.c") << "int main() { return 0; }\n";
  std::ofstream(clone / "README") << "readme\n";
  for (std::vector<std::string> git :
       {std::vector<std::string>{"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "first"}}) {
    platform::ProcessSpec spec;
    spec.argv = {"git", "-C", clone.string(), "-c", "user.name=t", "-c", "user.email=t@e"};
    spec.argv.insert(spec.argv.end(), git.begin(), git.end());
    auto r = platform::run_capture(spec, std::chrono::seconds(60));
    ASSERT_TRUE(r.ok() && r->outcome.status.code_or_signal() == 0) << git[0];
  }
  bool read_only_object = false;
  for (const auto& e : fs::recursive_directory_iterator(clone / ".git" / "objects"))
    if (e.is_regular_file() &&
        (e.status().permissions() & fs::perms::owner_write) == fs::perms::none)
      read_only_object = true;
  ASSERT_TRUE(read_only_object) << "git left no read-only object file";
  reply_call("c1", "delete_path", {{"path", "clone"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(tool_message("c1"), HasSubstr("Deleted directory: clone"));
  EXPECT_FALSE(fs::exists(clone));
}

TEST_F(WindowsExeTest, CommandLineReachesCmdAsTypedWithoutSecrets) {
  // Quotes stay cmd's own; the key Kavrin was given is not in the command's environment, whatever
  // the letter case it is asked for in.
  reply_call("c1", "run_command",
             {{"command", "echo \"a  b\" [%PYTHONUTF8%] [%kavrin_llm_api_key%]"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto result = base::Json::parse(tool_message("c1"), nullptr, false);
  EXPECT_THAT(result.value("output", ""), HasSubstr("\"a  b\" [1] [%kavrin_llm_api_key%]"))
      << tool_message("c1");
}

TEST_F(WindowsExeTest, HomeRulesFromUserProfileAndTheOsLine) {
  // wine sets USERPROFILE itself: the rules go into the profile it names.
  auto profile = run_capture_text({"wine", "cmd", "/C", "echo %USERPROFILE%"});
  auto unix_profile = run_capture_text({"winepath", "-u", profile});
  ASSERT_FALSE(unix_profile.empty()) << profile;
  const fs::path rules = fs::path(unix_profile) / ".kavrinrules";
  if (fs::exists(rules)) GTEST_SKIP() << rules << " is there already";
  std::ofstream(rules) << "home-rule-mark\n";
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove(p); }
  } remove{rules};
  reply_text("ok");
  auto r = run({"-p", "hi", "--output-format", "json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto reqs = server_.requests();
  ASSERT_FALSE(reqs.empty());
  const base::Json body = reqs.front().json();
  std::string system = body["messages"][0].value("content", "");
  EXPECT_THAT(system, HasSubstr("## Global Rules\n\nhome-rule-mark"));
  EXPECT_THAT(system, HasSubstr("- OS: windows x86_64\n"));
}

// A git.cmd in `bin` that names `work`'s .git as the repository and echoes every other call
// as "SHIM <arguments>".
void write_git_shim(const fs::path& bin, const fs::path& work) {
  fs::create_directories(work / ".git");
  std::ofstream(bin / "git.cmd", std::ios::binary)
      << "@echo off\r\n:next\r\nif \"%~1\"==\"\" goto shim\r\n"
         "if \"%~1\"==\"--absolute-git-dir\" goto gitdir\r\nshift\r\ngoto next\r\n"
         ":gitdir\r\necho "
      << z_path(work / ".git") << "\r\nexit /b 0\r\n:shim\r\necho SHIM %*\r\n";
}

// A batch file found through PATHEXT for a bare program name runs, and what the model wrote
// into its arguments stays text for cmd.
TEST_F(WindowsExeTest, BatchProgramsFoundByPathextTakeArgumentsAsText) {
  fs::create_directories(root_.path() / "bin");
  write_git_shim(root_.path() / "bin", work());
  // wine builds PATH itself and puts WINEPATH in front of it.
  const std::string path_var = z_path(root_.path() / "bin");
  // The %OS% argument is refused: git does not start (the call fails saying so), and cmd never
  // expands it.
  struct Case {
    std::string path, shown;
  };
  for (const Case& c : {Case{"a&echo INJECTED", "\"a&echo INJECTED\""}, Case{"%OS%", ""}}) {
    SCOPED_TRACE(c.path);
    reply_call("c1", "git_diff", {{"path", c.path}});
    reply_text("done");
    auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"},
                 {{"WINEPATH", path_var}});
    // A git that cannot start is a failed call, which is the run's status.
    ASSERT_EQ(r.status, c.shown.empty() ? 1 : 0) << r.err << r.out;
    std::string tool =
        base::Json::parse(tool_message("c1"), nullptr, false).value("output", tool_message("c1"));
    EXPECT_THAT(tool, ::testing::Not(HasSubstr("Windows_NT")));
    if (c.shown.empty()) EXPECT_THAT(tool, HasSubstr("git could not be started: "));
    // An injected command would print its word on a line of its own.
    for (size_t at = tool.find("INJECTED"); at != std::string::npos;
         at = tool.find("INJECTED", at + 1))
      EXPECT_TRUE(at >= 7 && tool.compare(at - 7, 7, "a&echo ") == 0) << tool;
    if (!c.shown.empty()) {
      EXPECT_THAT(tool, HasSubstr("SHIM"));
      EXPECT_THAT(tool, HasSubstr(c.shown));
    }
  }
}

// A bare program name is tried with PATHEXT's extensions, never bare: npm's extension-less
// shell script beside its .cmd is not what runs. A relative PATH entry is not searched: the
// repository's tools\git.cmd never runs as Kavrin's git.
TEST_F(WindowsExeTest, ProgramSearchTakesPathextAndSkipsRelativePathEntries) {
  fs::create_directories(root_.path() / "bin");
  std::ofstream(root_.path() / "bin" / "git", std::ios::binary) << "#!/bin/sh\nexec git \"$@\"\n";
  write_git_shim(root_.path() / "bin", work());
  const fs::path mark = root_.path() / "planted-ran";
  fs::create_directories(work() / "tools");
  for (const fs::path& planted : {work() / "tools" / "git.cmd", work() / "git.cmd"})
    std::ofstream(planted, std::ios::binary) << "@echo planted> " << z_path(mark) << "\r\n";
  reply_call("c1", "git_diff", {{"path", "a.txt"}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"},
               {{"WINEPATH", "tools;.;" + z_path(root_.path() / "bin")}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_THAT(tool_message("c1"), HasSubstr("SHIM"));
}

// Whether a process whose command line holds `text` runs (wine's processes show their Windows
// command line in /proc).
bool process_with_command_line(const std::string& text) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(WindowsExeTest, TimedOutCommandEndsWithItsWholeTree) {
  // ping runs under a second cmd: a grandchild of the shell that Kavrin started.
  const std::string mark = "ping -n 4747 127.0.0.1";
  reply_call("c1", "run_command", {{"command", "cmd /C " + mark}, {"timeout_secs", 1}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  EXPECT_THAT(tool_message("c1"), HasSubstr("Command timed out after 1 seconds"));
  wait_until([&] { return !process_with_command_line(mark); }, "the grandchild ping to end",
             std::chrono::seconds(20));
}

TEST_F(WindowsExeTest, LegacyConfigBesideTheConfigFolderMovesOver) {
  auto appdata = run_capture_text({"wine", "cmd", "/C", "echo %APPDATA%"});
  auto unix_appdata = run_capture_text({"winepath", "-u", appdata});
  ASSERT_FALSE(unix_appdata.empty()) << appdata;
  const fs::path kavrin_dir = fs::path(unix_appdata) / "tarnwhistle" / "kavrin";
  if (fs::exists(kavrin_dir.parent_path()))
    GTEST_SKIP() << kavrin_dir.parent_path() << " is there already";
  struct Remove {
    fs::path p;
    ~Remove() { fs::remove_all(p.parent_path()); }
  } remove{kavrin_dir};
  fs::create_directories(kavrin_dir);
  std::ofstream(kavrin_dir / "config.toml") << "llm_model = \"legacy-model\"\n";
  auto g = run({"config", "get", "llm_model"}, {}, std::nullopt, false);
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_THAT(g.out, HasSubstr("legacy-model"));
  // Saved at the new place; the old file stays as it was.
  std::ifstream moved(kavrin_dir / "config" / "config.toml");
  std::string text((std::istreambuf_iterator<char>(moved)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("legacy-model"));
  EXPECT_TRUE(fs::exists(kavrin_dir / "config.toml"));
}

TEST_F(WindowsExeTest, HookCommandVetoesThroughCmd) {
  // The hook's line holds double quotes: cmd gets it as typed.
  base::Json hooks = {
      {"PreToolUse",
       {{{"matcher", "list_directory"},
         {"command", "echo {\"decision\":\"block\",\"reason\":\"not here\"}& exit 2"}}}}};
  fs::create_directories(root_.path() / "config");
  std::ofstream(root_.path() / "config" / "hooks.json") << hooks.dump();
  reply_call("c1", "list_directory", {{"path", "."}});
  reply_text("done");
  auto r = run({"-p", "go", "--output-format", "json", "--permission-mode", "bypass"});
  EXPECT_THAT(tool_message("c1"), HasSubstr("blocked by PreToolUse hook: not here")) << r.err;
}

TEST_F(WindowsExeTest, ChatShellLineStatusLineAndMemoryEditor) {
  reply_text("seen");
  // Without a display wine's notepad ends at once with a failure, which the chat reports.
  auto r = run({"--setting", "statusline=echo S-LINE %OS%"},
               {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
               std::string("!echo \"a b\" %OS%\n/memory create global\n/exit\n"));
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(first_user_text(), HasSubstr("\"a b\" Windows_NT"));
  EXPECT_THAT(r.out, HasSubstr("notepad"));
  // The status line's command ran through cmd for the frame after the turn.
  EXPECT_THAT(r.out, HasSubstr("S-LINE Windows_NT"));
  EXPECT_TRUE(fs::exists(root_.path() / "config" / "CLAUDE.md"));
}

// The console gives a paste as key events with no markers: keys that came in one go are a
// paste. At the prompt it waits whole, none of its lines sent or run through cmd, and Enter
// sends it as one message.
TEST_F(WindowsExeTest, PasteAtTheChatPromptWaitsWholeForEnter) {
  reply_text("seen");
  auto tmux = start_at_terminal("chat");
  tmux->wait_for("❯", 120);
  const std::string pasted = "first line\n!echo ran> f.txt\nlast line";
  tmux->paste(pasted);
  tmux->wait_for("last line");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(work() / "f.txt"));
  tmux->keys({"Enter"});
  tmux->wait_for("seen");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(first_user_text(), pasted);
  EXPECT_FALSE(fs::exists(work() / "f.txt"));
}

// Ctrl+C at wine's console reaches the console handler: a turn whose answer would stream for
// over a minute stops at once, the prompt comes back, and the next line is a turn of its own.
// (The answer comes in pieces: wine does not end a receive that waits on a silent server.)
TEST_F(WindowsExeTest, CtrlCInATurnStopsItAndTheChatGoesOn) {
  server_.enqueue(FakeReply::sse(sse::chat_text_reply({std::string(2400, 'w')}))
                      .split_every(8)
                      .pace(std::chrono::milliseconds(300)));
  reply_text("second answer");
  auto tmux = start_at_terminal("chat");
  tmux->wait_for("❯", 120);
  // Keys that reach the console in one read are a paste: the line is seen before its Enter.
  tmux->text("slow answer");
  tmux->wait_for("slow answer");
  tmux->keys({"Enter"});
  test::wait_until([&] { return server_.request_count() >= 1; }, "the turn's request");
  tmux->wait_for("Ctrl+C 中断");
  tmux->keys({"C-c"});
  tmux->wait_for("cancelled");
  tmux->text("again");
  tmux->wait_for("again");
  tmux->keys({"Enter"});
  tmux->wait_for("second answer");
  tmux->wait_for("╰─ 回合 2");
}

// Keys typed one by one while a turn runs are read as they come, not left queued for the next
// prompt to read in one go: they stay typed keys, their edit keys edit, and each Enter sends its
// line as a turn of its own; a paste made during the turn still comes in one batch and waits
// whole at the prompt, its "!" line run by nothing. Each key is sent once the chat has read the
// one before (its debug record of held keys), as a person's keys come.
TEST_F(WindowsExeTest, KeysTypedDuringATurnStayTypedAndAPasteWaits) {
  FakeReply slow = FakeReply::sse("");
  slow.steps.clear();
  for (int i = 1; i <= 30; ++i)
    slow.then_write(sse::data(sse::chat_text("Word" + std::to_string(i) + " ")));
  slow.then_write(sse::data(sse::chat_text("AnswerEnd")) + sse::data(sse::chat_finish("stop")) +
                  sse::done());
  server_.enqueue(slow.pace(std::chrono::milliseconds(500)));
  reply_text("second answer");
  reply_text("third answer");
  reply_text("fourth answer");
  auto tmux = start_at_terminal("chat", "kavrin::platform::console=debug");
  tmux->wait_for("❯", 120);
  tmux->text("slow answer");
  tmux->wait_for("slow answer");
  tmux->keys({"Enter"});
  tmux->wait_for("Word2");
  const fs::path log = root_.path() / "stderr.txt";
  auto held = [&] {
    std::string text = test::read_file(log);
    size_t n = 0;
    for (size_t at = text.find("console keys held"); at != std::string::npos;
         at = text.find("console keys held", at + 1))
      ++n;
    return n;
  };
  size_t reads = 0;
  for (const char* key :
       {"h", "e", "l", "o", "BSpace", "l", "o", "Enter", "x", "Left", "y", "Enter"}) {
    SCOPED_TRACE(key);
    tmux->keys({key});
    ++reads;
    test::wait_until([&] { return held() >= reads; }, std::string("the chat to read ") + key);
  }
  const std::string pasted = "pasted line\n!echo ran> held.txt";
  tmux->paste(pasted);
  test::wait_until([&] { return held() > reads; }, "the chat to read the paste");
  // All of it came while the first turn ran.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_THAT(tmux->screen(), Not(HasSubstr("AnswerEnd")));
  EXPECT_THAT(test::read_file(log), HasSubstr("pasted=true"));

  tmux->wait_for("third answer");
  tmux->wait_for("held.txt");
  ASSERT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(user_text(1), "hello");
  EXPECT_EQ(user_text(2), "yx");
  EXPECT_FALSE(fs::exists(work() / "held.txt"));
  tmux->keys({"Enter"});
  tmux->wait_for("fourth answer");
  ASSERT_EQ(server_.request_count(), 4u);
  EXPECT_EQ(user_text(3), pasted);
  EXPECT_FALSE(fs::exists(work() / "held.txt"));
}

// One pasted line with its line break is text too: its line break waits on the line (drawn as
// "↵", not taken as Enter) and its "!" line runs nothing until the user's own Enter.
TEST_F(WindowsExeTest, OnePastedLineAtThePromptRunsNothing) {
  reply_text("seen");
  auto tmux = start_at_terminal("chat");
  tmux->wait_for("❯", 120);
  tmux->paste("!echo ran> single.txt\n");
  tmux->wait_for("single.txt↵");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(work() / "single.txt"));
  tmux->keys({"Enter"});
  tmux->wait_for("seen");
  EXPECT_TRUE(fs::exists(work() / "single.txt"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

// A paste at a yes/no question is dropped whole, whether it holds several lines, one line with
// its line break or a word that starts with "y"; the question waits, and the key typed after
// it answers.
TEST_F(WindowsExeTest, PasteAtAQuestionIsNoAnswer) {
  for (const std::string pasted : {"y\nyes\n", "yes\n", "yarn test"}) {
    SCOPED_TRACE(testing::PrintToString(pasted));
    std::ofstream(work() / "keep.txt") << "kept\n";
    reply_call("d1", "delete_path", {{"path", "keep.txt"}});
    reply_text("left alone");
    auto tmux = start_at_terminal("chat");
    tmux->wait_for("❯", 120);
    tmux->text("delete it");
    tmux->wait_for("delete it");
    tmux->keys({"Enter"});
    tmux->wait_for("[y/N]");
    tmux->paste(pasted);
    // A key that reaches the console in the same read as the paste is part of it (a person's
    // next key comes long after; the test's comes milliseconds after): `n` is typed again every
    // 3 s until the question takes one.
    auto typed = std::chrono::steady_clock::time_point{};
    tmux->wait_until(
        [&](const std::string& shown) {
          if (shown.find("[y/N] no") != std::string::npos) return true;
          auto now = std::chrono::steady_clock::now();
          if (now - typed >= std::chrono::seconds(3)) {
            tmux->text("n");
            typed = now;
          }
          return false;
        },
        "the question to take a typed n", 15);
    std::string screen = tmux->wait_for("left alone");
    EXPECT_THAT(screen, HasSubstr("[y/N] no"));
    EXPECT_TRUE(fs::exists(work() / "keep.txt"));
    EXPECT_THAT(tool_message("d1"), HasSubstr("User denied the operation."));
  }
}

TEST_F(WindowsExeTest, IncludedFileByDriveLetterPath) {
  // A path with a drive letter is absolute: read as given, not joined to the work dir.
  std::ofstream(root_.path() / "inc.md") << "included-mark\n";
  reply_text("ok");
  auto r =
      run({"-p", "hi", "--output-format", "json", "--include", z_path(root_.path() / "inc.md")});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto reqs = server_.requests();
  ASSERT_FALSE(reqs.empty());
  const base::Json body = reqs.front().json();
  EXPECT_THAT(body["messages"][0].value("content", ""), HasSubstr("included-mark"));
}

TEST_F(WindowsExeTest, ScreenshotReachesTheModelAndRecognitionFailsClearly) {
  reply_call("c1", "desktop_screenshot", {{"ocr", true}});
  reply_text("seen");
  auto r = run({"-p", "look", "--output-format", "json", "--permission-mode", "bypass"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::string tool = tool_message("c1");
  // A success reaches the model as {"output": ...}.
  auto wrapped = base::Json::parse(tool, nullptr, false);
  if (wrapped.is_object() && wrapped.contains("output") && wrapped["output"].is_string())
    tool = wrapped["output"].get<std::string>();
  std::smatch m;
  // Wine has no Windows OCR: the screenshot still succeeds and says why there is no text.
  std::regex shape(
      R"(Screenshot saved: [A-Z]:\\.*\\(kavrin_desktop_[0-9]{8}_[0-9]{6}\.bmp)\nDimensions: )"
      R"(([0-9]+)×([0-9]+)\nSize: ([0-9]+) bytes\n\(OCR failed: OCR engine unavailable: .+\))");
  ASSERT_TRUE(std::regex_search(tool, m, shape)) << tool;
  uint64_t width = std::stoull(m[2]), height = std::stoull(m[3]);
  ASSERT_GT(width * height, 0u);
  std::ifstream in(work() / m[1].str(), std::ios::binary);
  std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bmp.size(), 54 + width * height * 4);
  EXPECT_EQ(std::to_string(bmp.size()), m[4].str());
  EXPECT_EQ(bmp.substr(0, 2), "BM");
}

// WinHTTP checks the service's certificate against the system's store: a CA the store does not
// hold is refused; once the user's Root store holds it, the same run gets its answer over TLS.
TEST_F(WindowsExeTest, TlsServiceIsTrustedThroughTheSystemStore) {
  TlsServer tls;
  std::string reply = sse::chat_text_reply({"over tls"});
  tls.http().Post(".*", [reply](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "text/event-stream");
  });
  tls.start();
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"KAVRIN_LLM_API_BASE", tls.base() + "/v1"}};
  auto refused = run({"-p", "hi", "--output-format", "json"}, env);
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_EQ(tls.requests(), 0);

  WineTrustedRoot trusted(tls.ca_file());
  auto r = run({"-p", "hi", "--output-format", "json"}, env);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(base::Json::parse(r.out)["response"], "over tls");
  EXPECT_EQ(tls.requests(), 1);
}

}  // namespace
}  // namespace kavrin::test
