// The client over streamable HTTP against the reference "everything" server and an SDK-built
// fixture (event-stream and JSON answers), each on a free port of 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/utf8.h"
#include "mcp/client.h"
#include "mcp/tool_call.h"
#include "mcp/tool_listing.h"
#include "net/http.h"
#include "peer_util.h"
#include "platform/process.h"

namespace kavrin::mcp {
namespace {

using namespace std::chrono_literals;
using base::Json;

// A node server started for the test; its output is watched for a line that says it listens.
class NodeHttpServer {
 public:
  // `ready` finds the port in a line of output, or returns 0.
  bool start(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env,
             std::function<int(const std::string&)> ready) {
    // Both output streams share on_out. A partial line waits in out_ until its newline arrives,
    // and each whole line is offered to ready, where any positive answer sets the port.
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    for (auto& [k, v] : env) spec.env.emplace_back(k, v);
    auto on_out = [this, ready](std::string_view chunk) {
      std::lock_guard lk(mu_);
      out_.append(chunk);
      size_t nl;
      while ((nl = out_.find('\n')) != std::string::npos) {
        int p = ready(out_.substr(0, nl));
        out_.erase(0, nl + 1);
        if (p > 0) port_ = p;
      }
      // Notified after every chunk so the wait in start rechecks the port.
      cv_.notify_all();
    };
    auto child = platform::ChildProcess::spawn(spec, on_out, on_out);
    if (!child.ok()) return false;
    // The child lives as long as this object; start then waits up to 30 s for a port and returns
    // false if none arrives.
    child_ = std::move(*child);
    // Node can take many seconds to start on a loaded machine.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return port_ > 0; });
  }
  std::string url(const std::string& path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  // Guards out_ and port_ against the output callbacks, which run while start waits.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  int port_ = 0;
  std::unique_ptr<platform::ChildProcess> child_;
};

// Each header byte arrives as one code point below 256, so keeping the low byte of each code point
// rebuilds the bytes sent: the three UTF-8 bytes of 中 come back as those three bytes. A non-string
// value gives an empty string.
std::string latin1_bytes(const Json& text) {
  std::string out;
  if (!text.is_string()) return out;
  const std::string& s = text.get_ref<const std::string&>();
  for (size_t i = 0; i < s.size();) {
    char32_t cp = base::next_code_point(s, i);
    out.push_back(static_cast<char>(cp & 0xFF));
  }
  return out;
}

// Node binds port 0 on the loopback, prints the port it got and closes; a failed run or unreadable
// output gives 0.
int free_port() {
  auto r = platform::run_capture(
      {{"node", "-e",
        "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address()"
        ".port);s.close()})"}},
      10s);
  if (!r.ok()) return 0;
  return std::atoi(r->out.c_str());
}

config::McpServerProfile http_server(const std::string& url,
                                     const std::string& transport = "http") {
  config::McpServerProfile p;
  p.id = "remote";
  p.label = "remote";
  p.transport = transport;
  p.url = url;
  return p;
}

class McpHttpPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when the Node peers are not installed or the net module is absent.
    if (!test::peers_installed()) GTEST_SKIP() << "run `npm ci` in tests/peers first";
    if (!net::http_client().ok()) GTEST_SKIP() << "the net module is not built";
  }

  void start_fixture(NodeHttpServer& s, bool json = false) {
    std::vector<std::string> argv = {"node",
                                     (test::peers_dir() / "fixtures" / "http_server.mjs").string()};
    if (json) argv.push_back("json");
    // The fixture announces itself with a PORT n line; the json argument makes it answer with JSON
    // instead of an event stream.
    ASSERT_TRUE(s.start(argv, {}, [](const std::string& line) {
      return line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
    }));
  }
};

TEST_F(McpHttpPeer, EverythingListsAndCalls) {
  NodeHttpServer ev;
  bool up = false;
  // A port from free_port is free only when checked, so starting the server is tried up to three
  // times, each with a fresh port.
  for (int attempt = 0; attempt < 3 && !up; ++attempt) {
    int port = free_port();
    ASSERT_GT(port, 0);
    up = ev.start(
        {"node",
         (test::peers_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js")
             .string(),
         "streamableHttp"},
        {{"PORT", std::to_string(port)}}, [port](const std::string& line) {
          return line.find("listening on port") != std::string::npos ? port : 0;
        });
  }
  ASSERT_TRUE(up);
  // Spaces around the URL are not part of it.
  auto server = http_server("  " + ev.url() + " ");
  auto opts = test::short_options();

  auto tools = connect_mcp_server(server, opts);
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& t : *tools) names.push_back(t.tool_name);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "get-tiny-image"), names.end());

  // A call returns the server's content as text: an image comes back as an Image entry with its
  // data, and an unknown tool fails with its name in the message.
  auto echo = call_mcp_tool(server, "echo", Json{{"message", "hi"}}, opts);
  ASSERT_TRUE(echo.ok()) << echo.error().message();
  EXPECT_EQ(*echo, "Echo: hi");

  auto image = call_mcp_tool(server, "get-tiny-image", nullptr, opts);
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_NE(image->find("Image {\"data\":\"iVBORw0KGgo"), std::string::npos);

  auto unknown = call_mcp_tool(server, "no-such-tool", Json::object(), opts);
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message().find("no-such-tool"), std::string::npos);
}

// Each mode starts its own fixture. The configured headers, including a tab and non-ASCII bytes,
// must reach it along with the protocol version and a session id.
TEST_F(McpHttpPeer, HeadersSessionsAndServerRequests) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON answers" : "event-stream answers");
    NodeHttpServer fx;
    start_fixture(fx, json);
    auto server = http_server(fx.url());
    server.headers = {{"X-Kavrin-Test", "v\t中文"}, {"Authorization", "Bearer x"}};
    auto opts = test::short_options();

    auto headers = call_mcp_tool(server, "echo-headers", nullptr, opts);
    ASSERT_TRUE(headers.ok()) << headers.error().message();
    Json got = Json::parse(*headers);
    // Node reads header bytes as Latin-1; the bytes sent are the UTF-8 of the value.
    EXPECT_EQ(latin1_bytes(got["x-kavrin-test"]), "v\t中文");
    EXPECT_EQ(got["authorization"], "Bearer x");
    EXPECT_EQ(got["mcp-protocol-version"], kMcpProtocolVersion);
    EXPECT_TRUE(got.contains("mcp-session-id"));

    // Every earlier connection ended its session: only the asking one is open.
    auto open = call_mcp_tool(server, "sessions", nullptr, opts);
    ASSERT_TRUE(open.ok()) << open.error().message();
    EXPECT_EQ(*open, "1");

    // Requests from the server back to the client are checked only with event-stream answers.
    if (!json) {
      auto ping = call_mcp_tool(server, "server-requests", nullptr, opts);
      ASSERT_TRUE(ping.ok()) << ping.error().message();
      EXPECT_EQ(*ping, "ping ok");
    }
  }
}

TEST_F(McpHttpPeer, CallTimeoutEndsTheRequest) {
  NodeHttpServer fx;
  start_fixture(fx);
  auto t0 = std::chrono::steady_clock::now();
  // The hanging tool must fail with the timeout text in under 5 s, even though the first value
  // given to short_options is 20000 ms.
  auto r =
      call_mcp_tool(http_server(fx.url()), "hang", nullptr, test::short_options(20000ms, 300ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("tools/call 失败: request timed out after ", 0), 0u)
      << r.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(McpHttpPeer, OpenErrors) {
  auto opts = test::short_options(3000ms);
  // A blank URL is reported as missing even with a bad header name alongside, so the URL is
  // checked first; an unset URL gives the same message.
  auto blank = http_server(" \t");
  blank.headers = {{"Bad Name", "v"}};
  EXPECT_EQ(connect_mcp_server(blank, opts).error().message(), "远程服务缺少地址");
  auto absent = http_server("");
  absent.url.reset();
  EXPECT_EQ(connect_mcp_server(absent, opts).error().message(), "远程服务缺少地址");

  // A header value with a newline is rejected, and the value is left out of the message; a name
  // with a space is rejected by name.
  auto lf = http_server("http://127.0.0.1:9/mcp");
  lf.headers = {{"X-Token", "abc\ndef"}};
  auto r = connect_mcp_server(lf, opts);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("无效请求头值 X-Token: ", 0), 0u) << r.error().message();
  EXPECT_EQ(r.error().message().find("abc"), std::string::npos);
  auto name = http_server("http://127.0.0.1:9/mcp");
  name.headers = {{"Bad Name", "v"}};
  EXPECT_EQ(connect_mcp_server(name, opts).error().message().rfind("无效请求头名 Bad Name: ", 0),
            0u);

  // Nothing listens on this port, so both transports fail; the label names the transport, and the
  // message ends with the Streamable HTTP hint.
  int port = free_port();
  for (const char* t : {"http", "sse"}) {
    auto refused = connect_mcp_server(
        http_server("http://127.0.0.1:" + std::to_string(port) + "/mcp", t), opts);
    ASSERT_FALSE(refused.ok());
    std::string label = std::string(t) == "sse" ? "SSE/HTTP" : "HTTP";
    const std::string& m = refused.error().message();
    EXPECT_EQ(m.rfind("连接 MCP(" + label + ") 失败: ", 0), 0u) << m;
    EXPECT_TRUE(m.ends_with("（须为 Streamable HTTP；纯旧版 SSE 端点可能不兼容）")) << m;
  }
  // A ws URL is rejected under the HTTP label.
  auto scheme = connect_mcp_server(http_server("ws://127.0.0.1:9/mcp"), opts);
  EXPECT_EQ(scheme.error().message().rfind("连接 MCP(HTTP) 失败: ", 0), 0u);
}

// A server that opens every answer to a call as an event stream, gives an event id and closes
// it, and does the same on every GET that resumes it: the call resumes a bounded number of times,
// each GET after the one before, then fails.
TEST(McpHttpResume, ResumesAreBoundedAndFollowTheLastEventId) {
  httplib::Server svr;
  // Counts every stream handed out, so the POST's stream carries e0 and each later GET stream the
  // next id.
  std::atomic<int> events{0};
  std::mutex mu;
  std::vector<std::string> resumed_after;
  // One empty event with an id and a 20 ms retry, then the answer ends, so the client must resume
  // again to get a reply.
  auto stream_and_close = [&](httplib::Response& res) {
    std::string ev = "id: e" + std::to_string(events++) + "\nretry: 20\ndata: \n\n";
    res.set_content(ev, "text/event-stream");
  };
  svr.Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    Json msg = Json::parse(req.body);
    std::string method = msg.value("method", "");
    // initialize gets a plain JSON answer, and notifications get 202 with no body. Every other
    // request, here the tool call, gets the closing stream.
    if (method == "initialize") {
      Json answer = {{"jsonrpc", "2.0"},
                     {"id", msg["id"]},
                     {"result",
                      {{"protocolVersion", "2025-11-25"},
                       {"capabilities", Json::object()},
                       {"serverInfo", {{"name", "closing"}, {"version", "1"}}}}}};
      res.set_content(answer.dump(), "application/json");
    } else if (!msg.contains("id")) {
      res.status = 202;
    } else {
      stream_and_close(res);
    }
  });
  svr.Get("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(mu);
      resumed_after.push_back(req.get_header_value("Last-Event-ID"));
    }
    stream_and_close(res);
  });
  svr.set_keep_alive_max_count(1);  // no idle connection for stop() to wait out
  // Binding first yields the port at once, so the client can start while listen_after_bind runs on
  // its own thread.
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { svr.listen_after_bind(); });
  auto r = call_mcp_tool(http_server("http://127.0.0.1:" + std::to_string(port) + "/mcp"), "t",
                         nullptr, test::short_options(20000ms, 20000ms));
  // Stopped and joined before the checks, so no handler still writes resumed_after while it is
  // read.
  svr.stop();
  serving.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "tools/call 失败: the server ended its answer without a response");
  // Each GET carries the id of the stream before it, and after five resumes the call fails.
  EXPECT_EQ(resumed_after, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
}

}  // namespace
}  // namespace kavrin::mcp
