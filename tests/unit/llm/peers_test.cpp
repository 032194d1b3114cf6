// Exchanges with programs nobody here wrote: an npm mock model service and a real HTTP proxy.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "llm/stream_request.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/fake_model_server.h"
#include "support/test_util.h"

namespace kavrin::llm {
namespace {

using namespace std::chrono_literals;
using E = LlmStreamEvent;

// What one streamed request produced: its result, all TextDelta pieces joined, and every event in
// order.
struct Collected {
  base::Result<void> result = base::ok();
  std::string text;
  std::vector<LlmStreamEvent> events;
};

Collected run(LlmRequest r) {
  auto [tx, rx] = base::make_channel<LlmStreamEvent>();
  r.events = std::move(tx);
  Collected c;
  // The request runs to completion here before any event is read, so the channel holds all of them
  // until the loop below drains it.
  c.result = stream_llm_request(std::move(r));
  while (auto e = rx.recv()) {
    if (auto* t = e->get_if<E::TextDelta>()) c.text += t->text;
    c.events.push_back(std::move(*e));
  }
  return c;
}

// Starts a child and waits until its output (or `probe`) says it is ready.
struct Peer {
  std::unique_ptr<platform::ChildProcess> child;
  // Guards output, which the child's output callbacks append to while the test polls it from
  // another thread.
  std::mutex mu;
  std::string output;
  bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      // A child that has already exited can never become ready, so the wait ends early with false.
      if (child && child->try_status()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string out() {
    std::lock_guard lk(mu);
    return output;
  }
};

TEST(Peers, TextExchangeWithMockLlm) {
  auto main_js = test::source_dir() / "tests/peers/node_modules/@dwmkerr/mock-llm/dist/main.js";
  // Skips rather than fails when the npm package or node is absent.
  if (!std::filesystem::exists(main_js)) GTEST_SKIP() << "run npm ci in tests/peers first";
  if (!platform::find_program("node")) GTEST_SKIP() << "node is not installed";
  test::TempDir dir;
  int port = test::unused_local_port();
  Peer peer;
  platform::ProcessSpec spec;
  spec.argv = {"node", main_js.string()};
  spec.cwd = dir.path();
  // The mock service takes its port and host from these variables, with the port found free
  // beforehand.
  spec.env = {{"PORT", std::to_string(port)}, {"HOST", "127.0.0.1"}};
  auto on_out = [&](std::string_view s) {
    std::lock_guard lk(peer.mu);
    peer.output.append(s);
  };
  // The same callback takes stdout and stderr, so the ready line is seen on either stream.
  auto child = platform::ChildProcess::spawn(spec, on_out, on_out);
  ASSERT_TRUE(child.ok()) << child.error().message();
  peer.child = std::move(*child);
  ASSERT_TRUE(
      peer.wait_for([&] { return peer.out().find("server running") != std::string::npos; }, 20s))
      << peer.out();

  LlmRequest r;
  r.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1/";
  r.model = "gpt-4";
  r.api_key = "sk-mock";
  r.messages = {Message::system("You echo."),
                Message::user("Hello from the other side, in several chunks of text")};
  auto c = run(std::move(r));
  ASSERT_TRUE(c.result.ok()) << c.result.error().message();
  // The expected text is the user message itself, sent back in pieces by the peer and joined by
  // run.
  EXPECT_EQ(c.text, "Hello from the other side, in several chunks of text");
  ASSERT_FALSE(c.events.empty());
  // The stream must end with Done, not just stop.
  EXPECT_TRUE(c.events.back().is<E::Done>());
}

TEST(Peers, RequestThroughTinyproxy) {
  auto tinyproxy = platform::find_program("tinyproxy");
  if (!tinyproxy) GTEST_SKIP() << "tinyproxy is not installed";
  test::TempDir dir;
  int port = test::unused_local_port();
  auto log = dir / "tinyproxy.log";
  // A minimal config: listen on loopback at the free port, allow only loopback, and log to a file
  // whose lines show when the proxy is ready.
  auto conf = dir.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                              "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                              "MaxClients 10\nLogLevel Info\nLogFile \"" +
                                              log.string() + "\"\n");
  Peer peer;
  platform::ProcessSpec spec;
  // -d keeps tinyproxy in the foreground, so the child stays the proxy process and wait_for
  // notices if it exits.
  spec.argv = {tinyproxy->string(), "-d", "-c", conf.string()};
  auto child = platform::ChildProcess::spawn(spec, nullptr, nullptr);
  ASSERT_TRUE(child.ok()) << child.error().message();
  peer.child = std::move(*child);
  ASSERT_TRUE(peer.wait_for(
      [&] { return test::read_file(log).find("Accepting connections") != std::string::npos; }, 10s))
      << test::read_file(log);

  test::FakeModelServer server;
  server.enqueue(test::FakeReply::sse(test::sse::chat_text_reply({"via ", "proxy"})));
  // Only the lowercase http_proxy points at the proxy. The other proxy variables and no_proxy are
  // cleared, so none of them overrides it or exempts 127.0.0.1.
  test::EnvGuard p1("http_proxy", "127.0.0.1:" + std::to_string(port));
  test::EnvGuard p2("HTTP_PROXY", std::nullopt);
  test::EnvGuard p3("no_proxy", std::nullopt);
  test::EnvGuard p4("NO_PROXY", std::nullopt);
  test::EnvGuard p5("all_proxy", std::nullopt);
  test::EnvGuard p6("ALL_PROXY", std::nullopt);
  LlmRequest r;
  r.base_url = server.base_url();
  r.model = "m";
  r.api_key = "k";
  r.messages = {Message::user("hi")};
  auto c = run(std::move(r));
  ASSERT_TRUE(c.result.ok()) << c.result.error().message();
  EXPECT_EQ(c.text, "via proxy");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // tinyproxy adds a Via header naming itself, which shows the request went through the proxy.
  EXPECT_NE(reqs[0].header("via").find("tinyproxy"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::llm
