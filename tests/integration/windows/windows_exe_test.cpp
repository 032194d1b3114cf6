// The Windows executable under wine, driven as a user would: the version, the config
// subcommands, one-shot runs in json and stream-json against the scripted model service, the
// file tools with non-ASCII names, run_command through cmd /C and a refused confirmation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/fake_model_server.h"
#include "support/test_util.h"
#include "support/unicode_file_calls.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;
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
             std::optional<std::string> stdin_data = std::nullopt, bool own_config = true) {
    platform::ProcessSpec spec;
    spec.argv = {"wine", windows_exe().string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = work();
    spec.env = {{"WINEDEBUG", "-all"},
                {"NO_COLOR", "1"},
                {"KAVRIN_LLM_API_KEY", "sk-test"},
                {"KAVRIN_LLM_API_BASE", server_.base_url()},
                {"KAVRIN_DOWNLOADS_BASE", "https://127.0.0.1:9/"},
                {"KAVRIN_LOG", std::nullopt},
                {"KAVRIN_CONFIG_DIR", std::nullopt}};
    if (own_config) spec.env.emplace_back("KAVRIN_CONFIG_DIR", z_path(root_.path() / "config"));
    spec.env.insert(spec.env.end(), env.begin(), env.end());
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
    // The parsed body is held here: a loop over a part of a temporary reads freed memory.
    const base::Json body = reqs.back().json();
    for (const auto& m : body["messages"])
      if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == id)
        return m.value("content", "");
    return "<no tool message " + id + " in " + reqs.back().body + ">";
  }

  FakeModelServer server_;
  TempDir root_;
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
  // A failed call reaches the model as {"error": text}.
  auto error_of = [&](const std::string& id) {
    return base::Json::parse(tool_message(id), nullptr, false).value("error", tool_message(id));
  };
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

TEST_F(WindowsExeTest, RefusedConfirmationWritesNothing) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("gave up");
  auto r = run({"run", "--output-format", "stream-json"}, {}, std::string("make it\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(work() / "a.txt"));
  EXPECT_THAT(r.out, HasSubstr("User denied the operation."));
}

}  // namespace
}  // namespace kavrin::test
