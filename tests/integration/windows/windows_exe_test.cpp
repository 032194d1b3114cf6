// The Windows executable under wine, driven as a user would: the version, the config
// subcommands, one-shot runs in json and stream-json against the scripted model service, the
// file tools with non-ASCII names, run_command through cmd /C, a refused confirmation and a
// model service over TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/fake_model_server.h"
#include "support/test_util.h"
#include "tls_server.h"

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
    for (const auto& m : reqs.back().json()["messages"])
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

TEST_F(WindowsExeTest, RefusedConfirmationWritesNothing) {
  reply_call("c1", "write_file", {{"path", "a.txt"}, {"content", "x"}});
  reply_text("gave up");
  auto r = run({"run", "--output-format", "stream-json"}, {}, std::string("make it\n"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(work() / "a.txt"));
  EXPECT_THAT(r.out, HasSubstr("User denied the operation."));
}

// Puts the CA into the wine prefix's user Root store, where WinHTTP's certificate checks look,
// as `certutil -user -addstore Root` would: the registry store's entry is named by the
// certificate's SHA-1 and holds it serialized (one property: id 32, the DER bytes).
void trust_in_wine(const fs::path& ca_pem) {
  std::string der_file = ca_pem.string() + ".der";
  auto sh = [](const std::string& cmd) {
    platform::ProcessSpec spec;
    spec.argv = {"/bin/bash", "-c", cmd};
    auto r = platform::run_capture(spec, std::chrono::seconds(60));
    if (!r.ok() || !r->outcome.status.success())
      throw std::runtime_error("command failed: " + cmd + (r.ok() ? "\n" + r->err : ""));
    return r->out;
  };
  sh("openssl x509 -in '" + ca_pem.string() + "' -outform der -out '" + der_file + "'");
  std::string sha1 = sh("openssl dgst -sha1 -r '" + der_file + "' | cut -c1-40 | tr a-f A-F");
  sha1.erase(sha1.find_last_not_of("\n") + 1);
  std::string der = read_file(der_file);
  auto le32 = [](uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return b;
  };
  std::string blob = le32(32) + le32(1) + le32(static_cast<uint32_t>(der.size())) + der;
  static const char* kHex = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : blob) hex += {kHex[c >> 4], kHex[c & 15]};
  sh("WINEDEBUG=-all wine reg add "
     "'HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
     sha1 + "' /v Blob /t REG_BINARY /d " + hex + " /f");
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

  trust_in_wine(tls.ca_file());
  auto r = run({"-p", "hi", "--output-format", "json"}, env);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(base::Json::parse(r.out)["response"], "over tls");
  EXPECT_EQ(tls.requests(), 1);
}

}  // namespace
}  // namespace kavrin::test
