// The DevTools client against fake peers on 127.0.0.1: an HTTP server for /json and the fake
// DevTools peer that records every frame and answers as each test scripts it.
#include <gmock/gmock.h>

#include <boost/asio/ip/tcp.hpp>

#include "desktop/browser_tool.h"
#include "desktop/cdp_connection.h"
#include "desktop/cdp_page.h"
#include "desktop/cdp_pipe.h"
#include "platform/process.h"
#include "support/fake_devtools.h"
#include "support/local_http_server.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using namespace std::chrono_literals;
using base::Json;
using tcp = boost::asio::ip::tcp;

// A browser's /json/version, and a /json listing what `body` says.
std::unique_ptr<LocalHttpServer> list_server(std::string body) {
  return std::make_unique<LocalHttpServer>(
      [body](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.path == "/json/version" ? R"({"Browser":"Fake/1"})" : body,
                        "application/json");
      });
}

class CdpPeers : public ::testing::Test {
 protected:
  desktop::CdpModule& module() {
    auto m = desktop::cdp_module();
    EXPECT_TRUE(m.ok()) << m.error().message();
    return **m;
  }
  desktop::CdpSettings settings(int port) {
    desktop::CdpSettings s;
    s.port = static_cast<uint16_t>(port);
    s.command_limit = 1500ms;
    s.navigate_settle = 0ms;
    s.locate_browser = [] { return std::optional<std::filesystem::path>(); };
    // No browser of ours to find again: the profile does not exist.
    s.profile_dir = profiles_.path() / "none";
    return s;
  }
  TempDir profiles_;
  // Through the run's host, which starts a browser when none of this user answers.
  std::string connect_error(const desktop::CdpSettings& s) {
    desktop::CdpHost host;
    std::lock_guard lk(host.mutex());
    auto r = host.page([this]() -> base::Result<desktop::CdpModule*> { return &module(); }, s);
    return r.ok() ? "connected" : r.error().full_text();
  }
};

TEST_F(CdpPeers, ConnectFailuresNameTheirCause) {
  // Nothing listens and no browser can be found.
  int unused;
  {
    LocalHttpServer probe([](const httplib::Request&, httplib::Response&) {});
    unused = probe.port();
  }
  EXPECT_EQ(connect_error(settings(unused)),
            "Chrome not found. Install Chrome or set --remote-debugging-port=" +
                std::to_string(unused) + " manually.");

  auto html = list_server("<html>not json</html>");
  EXPECT_THAT(connect_error(settings(html->port())),
              ::testing::StartsWith("Failed to parse /json response: "));

  auto empty = list_server("[]");
  EXPECT_EQ(connect_error(settings(empty->port())),
            "No debuggable page found. Open a page in Chrome first. Targets: []");

  // A port that accepts and never answers is no browser: it is not used, and a browser of our
  // own is wanted (none is found here).
  boost::asio::io_context ioc;
  tcp::acceptor silent(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  auto quiet = settings(silent.local_endpoint().port());
  quiet.connect_limit = 300ms;
  std::string port = std::to_string(quiet.port);
  EXPECT_THAT(connect_error(quiet), ::testing::StartsWith("Chrome not found."));
  auto direct = desktop::cdp_connect_browser(module(), quiet);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message(), "No browser of this user answers on DevTools port " + port);

  // A launched program that ends without answering on its pipe, in a profile directory made
  // private.
  TempDir cache;
  auto launch = settings(unused);
  launch.locate_browser = [] { return std::optional<std::filesystem::path>("/bin/true"); };
  launch.profile_dir = cache.path() / "kavrin" / "chrome-cdp";
  launch.launch_attempts = 2;
  launch.launch_poll = 20ms;
  EXPECT_EQ(connect_error(launch),
            "Chrome did not answer on its DevTools pipe: The browser Kavrin started has ended "
            "(exit status 0)");
  EXPECT_EQ(std::filesystem::status(launch.profile_dir).permissions(),
            std::filesystem::perms::owner_all);
  // A profile directory that is a link is never launched into.
  launch.profile_dir = cache.path() / "link";
  std::filesystem::create_directory_symlink(cache.path() / "kavrin", launch.profile_dir);
  EXPECT_EQ(connect_error(launch), "Refusing browser profile directory " +
                                       launch.profile_dir.string() + ": is a symbolic link");

  // A list naming a WebSocket elsewhere (another host, another port) is not followed.
  auto elsewhere = list_server(devtools_page_list("ws://127.0.0.2:9333/devtools/page/1"));
  EXPECT_EQ(connect_error(settings(elsewhere->port())),
            "Refusing DevTools WebSocket address ws://127.0.0.2:9333/devtools/page/1: only "
            "127.0.0.1 at port " +
                std::to_string(elsewhere->port()) + " is used");
  // A list naming its own port, which speaks no WebSocket.
  auto body = std::make_shared<std::string>();
  LocalHttpServer plain([body](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.path == "/json/version" ? R"({"Browser":"Fake/1"})" : *body,
                    "application/json");
  });
  *body = devtools_page_list("ws://127.0.0.1:" + std::to_string(plain.port()) + "/x");
  EXPECT_THAT(connect_error(settings(plain.port())),
              ::testing::StartsWith("CDP WebSocket handshake failed: "));
}

TEST_F(CdpPeers, FramesAreCompactAndSortedAndRepliesMatchTheirId) {
  FakeDevtools peer([](const Json& cmd) -> std::vector<std::string> {
    std::string method = cmd["method"];
    if (method == "Page.enable") return {Json{{"id", cmd["id"]}, {"error", {{"code", -1}}}}.dump()};
    if (method == "Runtime.evaluate")
      return {
          R"({"method":"Runtime.consoleAPICalled","params":{}})", R"({"id":999,"result":{}})",
          devtools_reply(
              cmd, {{"result", {{"value", {{"b", 1}, {"a", {1, 2}}, {"c", Json::object()}}}}}})};
    if (method == "m") return {Json{{"id", cmd["id"]}, {"error", {{"message", "msg"}}}}.dump()};
    return {devtools_reply(cmd)};
  });
  auto s = settings(peer.port());
  auto session = desktop::cdp_connect_browser(module(), s);
  ASSERT_TRUE(session.ok()) << session.error().full_text();
  EXPECT_EQ((*session)->next_id(), 2u);  // a refused enable still gives a session

  auto value = desktop::cdp_evaluate_js(**session, "({b:1})");
  ASSERT_TRUE(value.ok()) << value.error().message();
  EXPECT_EQ(*value, "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1,\n  \"c\": {}\n}");

  auto refused = (*session)->send("m", Json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "CDP m: msg");

  auto frames = peer.frames();
  ASSERT_EQ(frames.size(), 3u);
  // Only Page is enabled, whose events a dialog and the load are: the page's console (Runtime)
  // and its DOM changes would be read by nothing.
  EXPECT_EQ(frames[0], R"({"id":1,"method":"Page.enable","params":{}})");
  EXPECT_EQ(
      frames[1],
      R"j({"id":2,"method":"Runtime.evaluate","params":{"expression":"({b:1})","returnByValue":true}})j");
}

TEST_F(CdpPeers, ASilentBrowserEndsTheCommandAtItsDeadline) {
  FakeDevtools peer([](const Json& cmd) -> std::vector<std::string> {
    if (cmd["id"].get<int>() <= 1) return {devtools_reply(cmd)};
    return {};  // never answers the caller's commands
  });
  auto s = settings(peer.port());
  auto session = desktop::cdp_connect_browser(module(), s);
  ASSERT_TRUE(session.ok()) << session.error().full_text();
  auto start = std::chrono::steady_clock::now();
  auto r = (*session)->send("Runtime.evaluate", Json::object());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "CDP command timed out: Runtime.evaluate");
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 10s);
  // The page's script is stopped, so a looping one does not block every later command; a
  // script of our own follows, which a stop that waited for the next script falls on.
  auto frames = peer.frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_THAT(frames[frames.size() - 2],
              ::testing::HasSubstr("\"method\":\"Runtime.terminateExecution\""));
  EXPECT_THAT(frames.back(),
              ::testing::HasSubstr(R"("method":"Runtime.evaluate","params":{"expression":"0"})"));
}

TEST_F(CdpPeers, ActionsOverTheFakePage) {
  // The load event comes before the navigate reply: the kept event ends the wait at once.
  FakeDevtools peer([](const Json& cmd) -> std::vector<std::string> {
    std::string method = cmd["method"];
    if (method == "Page.navigate")
      return {R"({"method":"Page.loadEventFired","params":{}})",
              devtools_reply(cmd, {{"loaderId", "L"}})};
    if (method == "Runtime.evaluate") {
      std::string e = cmd["params"]["expression"];
      if (e == "document.title") return {devtools_reply(cmd, {{"result", {{"value", "Fake"}}}})};
      // After the keys: the field holds the focus and the text.
      if (e.find("here:") != std::string::npos) {
        Json after = {{"gone", false}, {"here", true}, {"text", "a b"}};
        return {devtools_reply(cmd, {{"result", {{"value", after}}}})};
      }
      bool found = e.find("\"#none\"") == std::string::npos;
      Json focus = {{"state", found ? "focused" : "missing"}, {"tag", "<input type=text>"}};
      return {devtools_reply(cmd, {{"result", {{"value", focus}}}})};
    }
    if (method == "DOM.getDocument") return {devtools_reply(cmd, {{"root", {{"nodeId", 1}}}})};
    if (method == "DOM.querySelector") return {devtools_reply(cmd, {{"nodeId", 7}})};
    if (method == "DOM.describeNode")
      return {devtools_reply(cmd, {{"node", {{"nodeName", "DIV"}}}})};
    if (method == "DOM.getBoxModel")  // a short quad
      return {devtools_reply(cmd, {{"model", {{"content", {10, 20, 110, 20}}}}})};
    return {devtools_reply(cmd)};
  });
  desktop::BrowserDeps deps;
  deps.cdp = settings(peer.port());
  deps.cdp.navigate_load_limit = 20s;

  auto start = std::chrono::steady_clock::now();
  auto nav = desktop::desktop_browser(deps, {{"action", "cdp_navigate"}, {"url", "http://x/"}});
  ASSERT_TRUE(nav.ok()) << nav.error().full_text();
  EXPECT_EQ(nav->output, "Navigated to http://x/ — title: \"Fake\"");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  auto click = desktop::desktop_browser(deps, {{"action", "cdp_click"}, {"selector", "div"}});
  ASSERT_TRUE(click.ok()) << click.error().full_text();
  EXPECT_THAT(click->output,
              ::testing::StartsWith(
                  "Clicked <<div>> via JS click() (box-model unavailable), selector=\"div\" ("));

  size_t before = peer.frames().size();
  auto typed = desktop::desktop_browser(
      deps, {{"action", "cdp_type"}, {"selector", "#in"}, {"text", "a b\n"}});
  ASSERT_TRUE(typed.ok()) << typed.error().full_text();
  EXPECT_EQ(typed->output, "Typed \"a b\n\" into \"#in\"");
  std::vector<std::string> keys;
  auto frames = peer.frames();
  for (size_t i = before; i < frames.size(); ++i) {
    Json f = Json::parse(frames[i]);
    if (f["method"] == "Input.dispatchKeyEvent") keys.push_back(f["params"].dump());
  }
  EXPECT_THAT(keys,
              ::testing::ElementsAre(
                  R"({"key":"a","text":"a","type":"keyDown"})", R"({"key":"a","type":"keyUp"})",
                  R"({"key":" ","text":" ","type":"keyDown"})", R"({"key":" ","type":"keyUp"})",
                  R"({"key":"b","text":"b","type":"keyDown"})", R"({"key":"b","type":"keyUp"})",
                  R"({"key":"Enter","text":"\r","type":"keyDown","windowsVirtualKeyCode":13})",
                  R"({"key":"Enter","type":"keyUp","windowsVirtualKeyCode":13})"));

  before = peer.frames().size();
  auto none = desktop::desktop_browser(
      deps, {{"action", "cdp_type"}, {"selector", "#none"}, {"text", "x"}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "No element matching selector: #none");
  for (size_t i = before; i < peer.frames().size(); ++i)
    EXPECT_THAT(peer.frames()[i], ::testing::Not(::testing::HasSubstr("dispatchKeyEvent")));
}

TEST_F(CdpPeers, APageThatNeverAnsweredFailsAtOnceLaterInTheRun) {
  // A dialog opened before Kavrin connected blocks the page: it answers nothing.
  FakeDevtools peer([](const Json&) -> std::vector<std::string> { return {}; });
  auto s = settings(peer.port());
  desktop::CdpHost host;
  std::lock_guard lk(host.mutex());
  auto network = [this]() -> base::Result<desktop::CdpModule*> { return &module(); };
  auto first = host.page(network, s);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(),
            "CDP command timed out: Page.enable (the page does not answer: it may show a "
            "JavaScript dialog opened before Kavrin connected, to be answered in the browser)");
  size_t before = peer.frames().size();
  // The next action on that page gives it one short look, then fails with the same text.
  auto second = host.page(network, s);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), first.error().message());
  auto frames = peer.frames();
  ASSERT_EQ(frames.size(), before + 1);
  EXPECT_THAT(frames.back(), ::testing::HasSubstr("\"method\":\"Page.enable\""));
}

// A message over the pipe's cap is skipped as it arrives: the command it answers fails saying
// so, and the pipe, the browser and the page stay for the next command.
TEST(CdpPipe, AnOversizedReplyIsSkippedAndThePipeGoesOn) {
  // A browser stand-in on the DevTools pipe: it reads the commands and writes a reply to the
  // first over the cap, then an ordinary one to the second.
  platform::ProcessSpec spec;
  spec.argv = {"python3", "-c",
               "import os, sys\n"
               "out = os.fdopen(4, 'wb')\n"
               "out.write(b'{\"id\":7,\"result\":{\"result\":{\"value\":\"' + b'x' * " +
                   std::to_string(desktop::kMaxPipeMessage) +
                   " + b'\"}}}\\0')\n"
                   "out.write(b'{\"id\":8,\"result\":{\"result\":{\"value\":9}}}\\0')\n"
                   "out.flush()\n"
                   "os.fdopen(3, 'rb').read()\n"};
  spec.message_pipes = true;
  auto child = platform::ChildProcess::spawn(spec, nullptr, nullptr);
  ASSERT_TRUE(child.ok()) << child.error().message();
  std::shared_ptr<desktop::WebSocketConnection> pipe =
      desktop::pipe_connection((*child)->take_message_pipe(), [] { return std::string(); });
  desktop::CdpSettings s;
  s.command_limit = 60s;
  auto owned = std::make_unique<desktop::CdpSession>(std::move(pipe), s);
  desktop::CdpSession& session = *owned;
  session.set_next_id(7);
  auto big = session.send_to_page("Runtime.evaluate", Json::object(), 60s);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(),
            "The browser's reply was larger than 256 MiB, more than Kavrin reads; it was skipped "
            "(the browser and its page are still there). Ask for less: a part of the value, or "
            "its length.");
  EXPECT_FALSE(session.lost().has_value());
  auto next = session.send_to_page("Runtime.evaluate", Json::object(), 60s);
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ((*next)["result"]["result"]["value"], 9);
  owned.reset();  // the browser's input ends: it ends too
  EXPECT_TRUE((*child)->wait_for(10s).has_value());
}

}  // namespace
}  // namespace kavrin::test
