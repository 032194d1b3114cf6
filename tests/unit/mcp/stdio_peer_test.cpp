// The client against real stdio servers: the reference "everything" server and the SDK-built
// fixtures (three pages of tools, a failing page, a server that never answers).
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/log.h"
#include "mcp/client.h"
#include "mcp/tool_call.h"
#include "mcp/tool_listing.h"
#include "peer_util.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::mcp {
namespace {

using namespace std::chrono_literals;
using base::Json;
using test::fixture;

// Tests that start real Node servers are skipped when the peers are not installed. Each one must
// finish with no child of this process alive, which shows that every connection reaped its server.
class McpStdioPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::peers_installed()) GTEST_SKIP() << "run `npm ci` in tests/peers first";
  }
  void TearDown() override {
    EXPECT_TRUE(test::no_children()) << "a server process was left behind";
  }
};

std::vector<std::string> names(const std::vector<McpToolInfo>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.tool_name);
  return out;
}

TEST_F(McpStdioPeer, EverythingListsItsTools) {
  // connect_mcp_server lists the tools and returns. Each tool carries the profile id and keeps its
  // schema as JSON.
  auto tools = connect_mcp_server(test::everything_stdio("ev"), test::short_options());
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  auto n = names(*tools);
  for (const char* want : {"echo", "get-env", "get-tiny-image"})
    EXPECT_NE(std::find(n.begin(), n.end(), want), n.end()) << want;
  // The position of "echo" in the name list picks the same tool from the tool list, since names
  // keeps the order of the tools.
  const auto& echo = (*tools)[std::find(n.begin(), n.end(), "echo") - n.begin()];
  EXPECT_EQ(echo.server_id, "ev");
  EXPECT_EQ(echo.description, "Echoes back the input string");
  EXPECT_EQ(echo.input_schema["properties"]["message"]["type"], "string");
  // With a zero limit, no_children looks only once, so the server must already be gone when the
  // listing returns.
  EXPECT_TRUE(test::no_children(0ms)) << "the listing returned before its server ended";
}

TEST_F(McpStdioPeer, EverythingCalls) {
  auto server = test::everything_stdio();
  // Variables in the profile env reach the server. The get-env case below checks that a variable
  // set only in this process does not.
  server.env = {{"KAVRIN_MCP_PROBE", "probe-value"}};
  auto opts = test::short_options();

  // Each call starts its own server and ends it before returning; the text content is returned as
  // a plain string.
  auto echo = call_mcp_tool(server, "echo", Json{{"message", "hi"}}, opts);
  ASSERT_TRUE(echo.ok()) << echo.error().message();
  EXPECT_EQ(*echo, "Echo: hi");
  EXPECT_TRUE(test::no_children(0ms)) << "the call returned before its server ended";

  // Content that is not text is written as a type name followed by its JSON, so the image is
  // matched by that prefix and by its mime type.
  auto image = call_mcp_tool(server, "get-tiny-image", nullptr, opts);
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_NE(image->find("Image {\"data\":\"iVBORw0KGgo"), std::string::npos) << *image;
  EXPECT_NE(image->find("\"mimeType\":\"image/png\""), std::string::npos);

  // An unknown tool fails with a message that names it.
  auto unknown = call_mcp_tool(server, "no-such-tool", Json::object(), opts);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message().find("no-such-tool"), std::string::npos);

  // Set in this process just before the call; the server's environment dump must not contain it.
  kavrin::test::EnvGuard key("KAVRIN_LLM_API_KEY", "sk-not-for-servers");
  auto env = call_mcp_tool(server, "get-env", nullptr, opts);
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_NE(env->find("\"KAVRIN_MCP_PROBE\": \"probe-value\""), std::string::npos);
  EXPECT_EQ(env->find("sk-not-for-servers"), std::string::npos);
}

TEST_F(McpStdioPeer, ThreePagesInOrder) {
  // Tools come back in server order across all three pages, and a tool with no description gets an
  // empty string.
  auto tools = connect_mcp_server(fixture("paged", "paged_server.mjs"), test::short_options());
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  EXPECT_EQ(names(*tools), (std::vector<std::string>{"echo-args", "two-texts", "error-text",
                                                     "error-empty", "empty", "hang", "spawn-child",
                                                     "exit", "server-requests", "no-description"}));
  EXPECT_EQ(tools->back().description, "");
}

TEST_F(McpStdioPeer, FailingThirdPageGivesNoTools) {
  auto tools = connect_mcp_server(fixture("paged", "paged_server.mjs", {"fail-page3"}),
                                  test::short_options());
  ASSERT_FALSE(tools.ok());
  // A broken page fails the whole listing; the tools from the pages before it are not returned.
  EXPECT_EQ(tools.error().message(),
            "tools/list 失败: MCP error -32603: MCP error -32603: page 3 is broken");
}

TEST_F(McpStdioPeer, CallAnswers) {
  auto server = fixture("paged", "paged_server.mjs");
  auto opts = test::short_options();
  struct Case {
    const char* tool;
    Json args;
    bool ok;
    std::string text;
  };
  // Null arguments reach the server as an empty object, while a value that is not an object is
  // wrapped under "value". Several text parts are joined with newlines. An error result with text
  // becomes the failure message, and one with no content gets a fixed message. Ping and roots
  // requests from the server are answered, with roots refused as -32601.
  const Case cases[] = {
      {"echo-args", nullptr, true, "{}"},
      {"echo-args", Json::array({1, "a"}), true, R"({"value":[1,"a"]})"},
      {"echo-args", "s", true, R"({"value":"s"})"},
      {"echo-args", Json{{"k", {{"n", 1}}}}, true, R"({"k":{"n":1}})"},
      {"two-texts", nullptr, true, "first\nsecond"},
      {"error-text", nullptr, false, "bad thing"},
      {"error-empty", nullptr, false, "MCP tool reported an error (no content)"},
      {"empty", nullptr, true, ""},
      {"server-requests", nullptr, true, "ping ok; roots refused -32601"},
  };
  // ok decides which text is compared: the result or the error message.
  for (const auto& c : cases) {
    auto r = call_mcp_tool(server, c.tool, c.args, opts);
    ASSERT_EQ(r.ok(), c.ok) << c.tool << ": " << (r.ok() ? *r : r.error().message());
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.text) << c.tool;
  }
}

TEST_F(McpStdioPeer, ServerExitingDuringCall) {
  // The server's exit status is reported as a closed connection instead of a timeout.
  auto r =
      call_mcp_tool(fixture("paged", "paged_server.mjs"), "exit", nullptr, test::short_options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "tools/call 失败: connection closed: the server exited with status 3");
}

TEST_F(McpStdioPeer, CallTimeoutKillsTheServerAndItsChildren) {
  // The grandchild shares the server's process group, so it ends with it.
  auto server = fixture("paged", "paged_server.mjs");
  // spawn-child returns the grandchild's pid as text, and all_gone checks that the grandchild has
  // ended once the call is over.
  auto child = call_mcp_tool(server, "spawn-child", nullptr, test::short_options());
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_TRUE(test::all_gone({std::stoi(*child)}));

  auto t0 = std::chrono::steady_clock::now();
  // A 300 ms call limit against hang; only the prefix of the message is checked, because the
  // duration follows it.
  auto r = call_mcp_tool(server, "hang", nullptr, test::short_options(20000ms, 300ms));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("tools/call 失败: request timed out after ", 0), 0u)
      << r.error().message();
  // Well inside any real limit, with room for node to start on a loaded machine.
  EXPECT_LT(took, 10s);
}

TEST_F(McpStdioPeer, CancelEndsACallAtOnce) {
  // Ctrl+C comes once the call is in the server's hands (it writes the call file then).
  kavrin::test::TempDir dir;
  auto server = fixture("paged", "paged_server.mjs");
  server.env = {{"FIXTURE_CALL_FILE", (dir / "call").string()}};
  auto opts = test::short_options(30s, 60000ms);
  std::optional<std::chrono::steady_clock::time_point> asked;
  // The call polls the cancel callback. The callback latches on the first poll after the call file
  // appears, so the time measured from that moment shows how fast cancelling ends the call, well
  // under the 60 s limit.
  opts.cancelled = [&] {
    if (!asked && std::filesystem::exists(dir / "call")) asked = std::chrono::steady_clock::now();
    return asked.has_value();
  };
  auto r = call_mcp_tool(server, "hang", nullptr, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tools/call 失败: request cancelled");
  ASSERT_TRUE(asked);
  EXPECT_LT(std::chrono::steady_clock::now() - *asked, 4s);
}

TEST_F(McpStdioPeer, OpenErrors) {
  // A 400 ms connect limit keeps the timeout cases below short.
  auto opts = test::short_options(400ms);
  config::McpServerProfile missing = test::node_server("m", "x");
  // A program that does not exist fails at process start and reports the OS error.
  missing.command = "/nonexistent/kavrin-mcp-server";
  auto r = connect_mcp_server(missing, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "启动 MCP 进程失败（检查命令、参数、环境变量与 PATH）: No such file or directory (os "
            "error 2)");

  {
    // A launcher that is not installed reads as a failed connection, as where launchers run
    // through a shell.
    kavrin::test::TempDir empty;
    kavrin::test::EnvGuard path("PATH", empty.path().string());
    config::McpServerProfile launcher = test::node_server("l", "x");
    launcher.command = " npx ";
    // The missing launcher is reported as a connection failure, unlike the missing absolute path
    // above, which fails at process start.
    EXPECT_EQ(connect_mcp_server(launcher, opts).error().message(),
              "连接 MCP(stdio) 失败: No such file or directory (os error 2)");
  }

  kavrin::test::TempDir dir;
  auto silent_server = fixture("silent", "silent_server.mjs");
  silent_server.env = {{"FIXTURE_TERM_FILE", (dir / "term").string()},
                       {"FIXTURE_PID_FILE", (dir / "pid").string()}};
  // The wait ends once the server has its SIGTERM handler in place (it writes its pid file
  // after that), however long node takes to start on a loaded machine.
  auto until_up = test::short_options(30s);
  until_up.limits.exit_grace = 2s;
  // The cancel callback returns true once the pid file exists, so the connect ends without waiting
  // out the 30 s limit. exit_grace gives the server two seconds to react before it is killed.
  until_up.cancelled = [&] { return std::filesystem::exists(dir / "pid"); };
  auto silent = connect_mcp_server(silent_server, until_up);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().message(), "连接 MCP(stdio) 失败: request cancelled");
  // A server that ignores the end of its input is asked to stop before it is killed.
  EXPECT_TRUE(std::filesystem::exists(dir / "term"));

  // A call opens its own connection: a handshake that times out gives the open error.
  auto call = call_mcp_tool(fixture("silent", "silent_server.mjs"), "echo", nullptr, opts);
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error().message().rfind("连接 MCP(stdio) 失败: request timed out after ", 0), 0u)
      << call.error().message();

  // A server that quits at once: its exit ends the wait, not the limit.
  config::McpServerProfile quits = test::node_server("q", "-e");
  // node -e runs the inline script, which writes one line to stderr and exits with status 2.
  quits.args = {"-e", "process.stderr.write('no config found\\n'); process.exit(2)"};
  // The exit ends the wait early, and the server's stderr text is added to the message in
  // parentheses.
  auto q = connect_mcp_server(quits, test::short_options(30s));
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(
      q.error().message(),
      "连接 MCP(stdio) 失败: connection closed: the server exited with status 2 (no config found)");

  // The transport must be exactly "stdio". Upper case or padding is rejected, and the message
  // repeats the value as given, whereas the import trims and lower-cases it.
  for (const char* t : {"STDIO", " stdio", "websocket"}) {
    auto s = test::everything_stdio();
    s.transport = t;
    EXPECT_EQ(connect_mcp_server(s, opts).error().message(), std::string("不支持的传输方式：") + t);
  }
  // A default profile has no command, so the resolver's message is returned.
  config::McpServerProfile no_command;
  no_command.id = "n";
  EXPECT_EQ(connect_mcp_server(no_command, opts).error().message(), "stdio 服务缺少命令");
}

TEST_F(McpStdioPeer, CollectSkipsFailingAndDisabledServers) {
  kavrin::test::LogCapture log;
  config::McpServerProfile missing = test::node_server("a-missing", "x");
  missing.command = "kavrin-no-such-program";
  auto disabled = fixture("d-disabled", "silent_server.mjs");
  disabled.enabled = false;
  kavrin::test::TempDir dir;
  disabled.env = {{"FIXTURE_PID_FILE", (dir / "pid").string()}};
  // Room for the reference server to start on a loaded machine; the silent one costs this much.
  auto opts = test::short_options(12000ms);
  auto t0 = std::chrono::steady_clock::now();
  auto tools = collect_mcp_tools({missing, test::everything_stdio("b-everything"),
                                  fixture("c-silent", "silent_server.mjs"), disabled},
                                 opts);
  // All four servers together must finish within 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  ASSERT_FALSE(tools.empty());
  for (const auto& t : tools) EXPECT_EQ(t.server_id, "b-everything");
  auto lines = log.lines();
  // Exactly two log lines, one for each failed server in list order; the disabled server is not
  // logged.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("MCP server skipped (list_tools failed)"), std::string::npos);
  EXPECT_NE(lines[0].find("a-missing"), std::string::npos);
  EXPECT_NE(lines[1].find("c-silent"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "pid")) << "a disabled server was started";

  kavrin::test::LogCapture quiet;
  // A list holding only disabled servers gives no tools and logs nothing.
  EXPECT_TRUE(collect_mcp_tools({disabled}, opts).empty());
  EXPECT_TRUE(quiet.lines().empty());
}

}  // namespace
}  // namespace kavrin::mcp

namespace kavrin::mcp {
namespace {

using namespace std::chrono_literals;

// Runs published reference servers. There is no TearDown child check here, so each test calls
// no_children itself.
class McpReferencePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::peers_installed()) GTEST_SKIP() << "run `npm ci` in tests/peers first";
  }
};

TEST_F(McpReferencePeers, MemoryServerKeepsItsGraphAcrossCalls) {
  // Each call starts the server anew; what one call stores, the next one reads back.
  kavrin::test::TempDir dir;
  auto server = test::node_server(
      "memory",
      (test::peers_dir() / "node_modules/@modelcontextprotocol/server-memory/dist/index.js")
          .string());
  // The memory server keeps its graph in this file, which outlives each server process, so the
  // second call reads what the first one wrote.
  server.env = {{"MEMORY_FILE_PATH", (dir / "memory.jsonl").string()}};
  auto opts = test::short_options();
  auto created =
      call_mcp_tool(server, "create_entities",
                    base::Json::parse(R"({"entities": [{"name": "kavrin", "entityType": "program",
                                           "observations": ["speaks MCP"]}]})"),
                    opts);
  ASSERT_TRUE(created.ok()) << created.error().message();
  auto graph = call_mcp_tool(server, "read_graph", nullptr, opts);
  ASSERT_TRUE(graph.ok()) << graph.error().message();
  EXPECT_NE(graph->find("speaks MCP"), std::string::npos) << *graph;
  EXPECT_TRUE(test::no_children());
}

TEST_F(McpReferencePeers, FilesystemServerReadsInsideItsRoot) {
  kavrin::test::TempDir dir;
  dir.write("note.txt", "hello from the root\n");
  auto server = test::node_server(
      "fs",
      (test::peers_dir() / "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js")
          .string(),
      {dir.path().string()});
  auto opts = test::short_options();
  auto text = call_mcp_tool(server, "read_text_file",
                            base::Json{{"path", (dir / "note.txt").string()}}, opts);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "hello from the root\n");
  // A path outside that root must make the call fail.
  auto outside =
      call_mcp_tool(server, "read_text_file", base::Json{{"path", "/etc/hostname"}}, opts);
  EXPECT_FALSE(outside.ok());
  EXPECT_TRUE(test::no_children());
}

}  // namespace
}  // namespace kavrin::mcp

namespace kavrin::mcp {
namespace {

TEST(McpStdioFraming, NoiseNotificationsAndCarriageReturnsAreTolerated) {
  if (!test::peers_installed()) GTEST_SKIP() << "run `npm ci` in tests/peers first";
  // A hand-written server: a banner on stdout, a notification before each answer, CRLF line
  // ends, a tool without a name and one without a schema.
  const char* script = R"(
    const rl = require('readline').createInterface({ input: process.stdin });
    const out = (m) => process.stdout.write(JSON.stringify(m) + '\r\n');
    process.stdout.write('server banner, not a message\n\n');
    rl.on('line', (line) => {
      const m = JSON.parse(line);
      if (m.id === undefined) return;
      out({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'x' } });
      if (m.method === 'initialize')
        out({ jsonrpc: '2.0', id: m.id, result: { protocolVersion: '2025-03-26', capabilities: {},
                                                   serverInfo: { name: 'raw', version: '0' } } });
      else
        out({ jsonrpc: '2.0', id: m.id, result: { tools: [{ description: 'nameless' },
                                                          { name: 'bare' }] } });
    });
  )";
  // node_server puts "-e" in the script position, and args is then replaced so that node gets
  // exactly -e and the inline script.
  config::McpServerProfile server = test::node_server("raw", "-e");
  server.args = {"-e", script};
  // Reaching tools/list requires skipping the stdout banner and blank line, the notification
  // before each reply and the carriage return before each line feed.
  auto tools = connect_mcp_server(server, test::short_options());
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  // Only "bare" survives: a tool without a name is dropped, and a missing schema becomes an empty
  // object.
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ((*tools)[0].tool_name, "bare");
  EXPECT_EQ((*tools)[0].input_schema, base::Json::object());
  EXPECT_TRUE(test::no_children());
}

}  // namespace
}  // namespace kavrin::mcp
