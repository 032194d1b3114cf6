/*
 * Drives stream_llm_request end to end against a local fake model server, checking both the events
 * it pushes into its channel and the result it returns. Each test queues canned replies and builds
 * a request from the fixture's timing. It then reads the channel until it closes, so one event
 * list covers the whole stream. The fixture swaps the sleeper for a recorder, so retry backoff
 * shows up as a list of waits and takes no real time. It also resets the process-wide
 * model-parameter override before each test.
 */
#include "llm/stream_request.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "config/model_params.h"
#include "llm/http_retry.h"
#include "llm/stream_reader.h"
#include "support/fake_model_server.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace kavrin::llm {
namespace {

using namespace std::chrono_literals;
using E = LlmStreamEvent;
using test::FakeModelServer;
using test::FakeReply;
namespace sse = test::sse;

// Short limits and recorded (not slept) waits for every test here.
class StreamRequestTest : public ::testing::Test {
 protected:
  // Runs before each test, so timing and the override start fresh; tests that need other limits
  // change timing before calling request(), which copies it.
  void SetUp() override {
    LlmTiming& t = timing;
    t.stream_idle_timeout = 500ms;
    // Recording instead of sleeping lets a test assert the exact backoff, e.g. {1000ms, 2000ms}
    // after two server errors, at no cost in time.
    t.sleeper = [this](std::chrono::milliseconds ms) { waits.push_back(ms); };
    config::set_model_params_override(config::ModelParams{});
  }

  // Every request carries one system and one user message; the request bodies compared below
  // depend on exactly these two.
  LlmRequest request(const std::string& base_url) {
    LlmRequest r;
    r.timing = timing;
    r.base_url = base_url;
    r.model = "test-model";
    r.api_key = "sk-test";
    r.messages = {Message::system("sys"), Message::user("hi")};
    return r;
  }

  struct Outcome {
    base::Result<void> result = base::ok();
    std::vector<LlmStreamEvent> events;
  };
  // The request is moved in and its sender goes with it; the loop ends only once
  // stream_llm_request has dropped the sender and the channel closes, so the event list is
  // complete.
  Outcome run(LlmRequest r) {
    auto [tx, rx] = base::make_channel<LlmStreamEvent>();
    r.events = std::move(tx);
    Outcome o;
    o.result = stream_llm_request(std::move(r));
    while (auto e = rx.recv()) o.events.push_back(std::move(*e));
    return o;
  }

  std::vector<std::chrono::milliseconds> waits;
  LlmTiming timing;
};

// The stream expected from a two-piece text reply: the pair (7, 2) given to the reply builder
// reappears as the first two Usage fields, and Done ends it.
const std::vector<LlmStreamEvent> kHello = {
    {E::TextDelta{"Hel"}}, {E::TextDelta{"lo"}}, {E::Usage{7, 2, 0, 0}}, {E::Done{}}};

// The same body is served whole, then in 5-byte pieces, then with CRLF line ends cut inside lines;
// all three must yield kHello, so line assembly cannot depend on where chunks fall.
TEST_F(StreamRequestTest, SameEventsWhateverTheBodyCuts) {
  FakeModelServer server;
  std::string body = sse::chat_text_reply({"Hel", "lo"}, std::make_pair(7, 2));
  server.enqueue(FakeReply::sse(body));
  server.enqueue(FakeReply::sse(body).split_every(5).pace(2ms));
  server.enqueue(FakeReply::sse(body).crlf().split_at({7, 30, 31}).pace(5ms));
  for (int i = 0; i < 3; ++i) {
    auto o = run(request(server.base_url() + "/"));
    EXPECT_TRUE(o.result.ok()) << i;
    EXPECT_EQ(o.events, kHello) << i;
  }
  // The trailing slash on the base URL does not double the path, and the body keys come out
  // sorted, with max_tokens at 4096 and no sampling fields when no override is set.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(
      reqs[0].body,
      R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"test-model","stream":true})");
}

TEST_F(StreamRequestTest, SamplingOverrideAndAliasReachTheBody) {
  FakeModelServer server;
  server.enqueue(FakeReply::sse(sse::chat_text_reply({"x"})));
  // The override puts 100 into max_tokens, and 0.7f and 0.9f reach the body as their widened
  // double values, 0.699999988079071 and 0.8999999761581421.
  config::set_model_params_override(config::ModelParams{0.7f, 0.9f, 100});
  LlmRequest r = request(server.base_url());
  // The alias is rewritten to the resolved model name before sending, and that name also brings
  // the thinking switch, set to disabled.
  r.model = "deepseek-chat";
  // An empty but present tools list is still sent as "tools":[].
  r.tools = std::vector<base::Json>{};
  run(std::move(r));
  // Reset here because the override is process-wide and the fixture only resets it at the next
  // SetUp.
  config::set_model_params_override(config::ModelParams{});
  EXPECT_EQ(
      server.requests().at(0).body,
      R"({"max_tokens":100,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"deepseek-v4-flash","stream":true,"temperature":0.699999988079071,"thinking":{"type":"disabled"},"tools":[],"top_p":0.8999999761581421})");
}

// Any failure while reading the body ends in an Error event and a failed result, never in Done; as
// the two clean-close cases show, a close counts as a finished reply only after a finish reason.
TEST_F(StreamRequestTest, BodyFailuresAreErrorsNeverAnswers) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::vector<LlmStreamEvent> want;
  };
  // The 1,100,000-byte data line, fed in 65536-byte chunks, passes the 1048576-byte limit before
  // any newline, so the reader stops with an error and sends no delta.
  std::vector<Case> cases = {
      {"reset mid-body",
       FakeReply::sse(sse::data(sse::chat_text("a"))).then_sleep(30ms).then_reset(),
       {{E::TextDelta{"a"}}}},
      {"clean close without end",
       FakeReply::sse(sse::data(sse::chat_text("a"))),
       {{E::TextDelta{"a"}}, {E::Error{std::string(STREAM_INTERRUPTED_TEXT)}}}},
      {"clean close after finish",
       FakeReply::sse(sse::data(sse::chat_text("a")) + sse::data(sse::chat_finish("stop"))),
       {{E::TextDelta{"a"}}, {E::Done{}}}},
      {"line over the limit",
       FakeReply::sse("data: " + std::string(1100000, 'x')).split_every(65536),
       {{E::Error{"SSE line buffer exceeded 1048576 bytes (no newline)"}}}},
      {"two tool calls",
       FakeReply::sse(
           sse::chat_tool_calls_reply({{"a", "f", "{}"}, {"b", "g", "{\"x\":1}"}}, "ok")),
       {{E::TextDelta{"ok"}},
        {E::ToolCallReady{"a", "f", "{}"}},
        {E::ToolCallReady{"b", "g", "{\"x\":1}"}},
        {E::Done{}}}},
      // The connection was up: the reply stalled, which is no connection timeout.
      {"stall",
       FakeReply::sse(sse::data(sse::chat_text("a"))).then_stall(),
       {{E::TextDelta{"a"}},
        {E::Error{"模型服务的回复中途停滞：已有 1 秒没有收到新的内容，回复不完整。请稍后重试。"}}}},
  };
  for (auto& c : cases) {
    FakeModelServer server;
    server.enqueue(std::move(c.reply));
    auto o = run(request(server.base_url()));
    ASSERT_FALSE(o.events.empty()) << c.name;
    // A reset's message text comes from the transport, so only its prefix and the failed result
    // are checked.
    if (std::string(c.name) == "reset mid-body") {
      ASSERT_EQ(o.events.size(), 2u);
      EXPECT_EQ(o.events[0], c.want[0]);
      auto* err = o.events[1].get_if<E::Error>();
      ASSERT_TRUE(err) << describe_event(o.events[1]);
      EXPECT_EQ(err->message.rfind("请求异常：", 0), 0u) << err->message;
      EXPECT_FALSE(o.result.ok());
    } else {
      EXPECT_EQ(o.events, c.want) << c.name;
      // The result is ok exactly when the last expected event is Done.
      EXPECT_EQ(o.result.ok(), c.want.back().is<E::Done>()) << c.name;
    }
    EXPECT_EQ(server.request_count(), 1u) << c.name;  // a body failure is never retried
  }
}

// Statuses 500, 502 and 503 are each retried: three requests, waits of 1000 ms then 2000 ms, and
// the error text of the last status with its body trimmed of surrounding spaces.
TEST_F(StreamRequestTest, ServerErrorsAreRetriedTwice) {
  FakeModelServer server;
  server.enqueue(FakeReply::text(500, "first"));
  server.enqueue(FakeReply::text(502, "second"));
  server.enqueue(FakeReply::text(503, "  third body  "));
  kavrin::test::LogCapture cap;
  auto o = run(request(server.base_url()));
  std::string text = "模型服务暂时不可用（503），已自动重试仍失败。请稍后再试。third body";
  EXPECT_EQ(o.events, (std::vector<LlmStreamEvent>{{E::Error{text}}}));
  ASSERT_FALSE(o.result.ok());
  EXPECT_EQ(o.result.error().message(), text);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
  EXPECT_TRUE(cap.contains("retrying attempt=0 wait_ms=1000"));
  EXPECT_TRUE(cap.contains("retrying attempt=1 wait_ms=2000"));
  EXPECT_EQ(server.request_count(), 3u);
  auto reqs = server.requests();
  // A retry resends the same body byte for byte.
  EXPECT_EQ(reqs[0].body, reqs[2].body);
  // No captured log line may contain the API key.
  for (const auto& line : cap.lines()) EXPECT_EQ(line.find("sk-test"), std::string::npos) << line;
}

// Retry-After on a 429 sets the single wait before the second request. Whole seconds, including 0
// or with spaces and a plus sign, are used as given, and 100000 s is capped at 60000 ms.
// Fractions, negatives, HTTP dates and numbers too large to hold all fall back to 1000 ms, the
// same first wait a server error gets.
TEST_F(StreamRequestTest, RetryAfterDecidesTheWait) {
  struct Case {
    std::string value;
    std::chrono::milliseconds wait;
  };
  std::vector<Case> cases = {{"7", 7000ms},       {" +3 ", 3000ms},
                             {"0", 0ms},          {"1.5", 1000ms},
                             {"-1", 1000ms},      {"Wed, 21 Oct 2015 07:28:00 GMT", 1000ms},
                             {"100000", 60000ms}, {"99999999999999999999999", 1000ms}};
  for (const auto& c : cases) {
    waits.clear();
    FakeModelServer server;
    server.enqueue(FakeReply::text(429, "slow down").header("Retry-After", c.value));
    server.enqueue(FakeReply::sse(sse::chat_text_reply({"Hel", "lo"}, std::make_pair(7, 2))));
    auto o = run(request(server.base_url()));
    EXPECT_EQ(o.events, kHello) << c.value;
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{c.wait})) << c.value;
  }
}

// These statuses fail after one request with no wait. 401 and 403 share a text, and an empty or
// whitespace-only body adds nothing. A long body is cut to 60 characters: 200 three-byte
// characters make 600 bytes, of which the first 180 are kept.
TEST_F(StreamRequestTest, OtherStatusesFailAtOnce) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  std::string long_body;
  for (int i = 0; i < 200; ++i) long_body += "错";
  std::vector<Case> cases = {
      {401, "bad key", "模型密钥无效或已过期（401）。请在设置 → 模型中检查密钥是否正确。bad key"},
      {403, "", "模型密钥无效或已过期（403）。请在设置 → 模型中检查密钥是否正确。"},
      {404, "no model",
       "模型不存在或服务不支持该模型名（404）。请在设置 → 模型中更新模型名称。no model"},
      {418, "teapot", "模型服务返回异常（418）。teapot"},
      {400, long_body, "模型服务拒绝了请求（400）。" + long_body.substr(0, 60 * 3)},
      {400, " \n\t ", "模型服务拒绝了请求（400）。"},
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    server.enqueue(FakeReply::text(c.status, c.body));
    auto o = run(request(server.base_url()));
    EXPECT_EQ(o.events, (std::vector<LlmStreamEvent>{{E::Error{c.text}}})) << c.status;
    EXPECT_EQ(server.request_count(), 1u);
  }
  EXPECT_TRUE(waits.empty());
}

// Nothing listens on the port, so the connection is refused three times, with the same 1000 ms and
// 2000 ms backoff as server errors, before the connect error is sent.
TEST_F(StreamRequestTest, RefusedConnectionAfterThreeAttempts) {
  kavrin::test::LogCapture cap;
  auto o = run(request("http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/v1"));
  EXPECT_EQ(o.events,
            (std::vector<LlmStreamEvent>{{E::Error{"无法连接模型服务，请检查网络或服务地址。"}}}));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
  EXPECT_TRUE(cap.contains("retrying after network error attempt=0"));
  EXPECT_TRUE(cap.contains("retrying after network error attempt=1"));
}

// Headers held back for 3 s against a 200 ms idle limit count as a timeout, which is retried, so
// three requests reach the server.
TEST_F(StreamRequestTest, StallBeforeHeadersIsRetriedAsATimeout) {
  LlmTiming& t = timing;
  t.stream_idle_timeout = 200ms;
  FakeModelServer server;
  server.set_default(FakeReply::sse("x").delay_headers(3s));
  auto o = run(request(server.base_url()));
  EXPECT_EQ(o.events,
            (std::vector<LlmStreamEvent>{{E::Error{"连接模型服务超时，请检查网络或服务地址。"}}}));
  EXPECT_EQ(server.request_count(), 3u);
}

// A key holding CR LF fails before any request is made: no connection, no wait, and the error text
// does not repeat the key.
TEST_F(StreamRequestTest, KeyWithControlBytesIsNeverSent) {
  FakeModelServer server;
  LlmRequest r = request(server.base_url());
  r.api_key = "sk-secret\r\nX-Injected: 1";
  auto o = run(std::move(r));
  ASSERT_EQ(o.events.size(), 1u);
  auto* err = o.events[0].get_if<E::Error>();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message.rfind("请求异常：", 0), 0u);
  EXPECT_EQ(err->message.find("sk-secret"), std::string::npos);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(waits.empty());
}

// An empty key still yields the Bearer header; the fake server trims the trailing blank, so the
// check sees only the scheme.
TEST_F(StreamRequestTest, EmptyKeyStillSendsTheScheme) {
  FakeModelServer server;
  server.enqueue(FakeReply::sse(sse::chat_text_reply({"x"})));
  LlmRequest r = request(server.base_url());
  r.api_key = "";
  run(std::move(r));
  EXPECT_EQ(server.requests().at(0).header("authorization"),
            "Bearer");  // the server trims the blank
}

// The token is copied before the request moves into the thread, and the test relies on the copy
// sharing state with the request. Cancelling it after the first delta must end the stalled read
// well inside the 60 s idle limit. A cancel sends no Error, and the channel closes once the worker
// drops the sender.
TEST_F(StreamRequestTest, CancelStopsTheTransferQuickly) {
  timing.stream_idle_timeout = 60s;  // so only the cancel can end the stalled stream in time
  FakeModelServer server;
  server.enqueue(FakeReply::sse(sse::data(sse::chat_text("a"))).then_stall());
  LlmRequest r = request(server.base_url());
  net::CancelToken token = r.cancel;
  auto [tx, rx] = base::make_channel<LlmStreamEvent>();
  r.events = std::move(tx);
  std::chrono::steady_clock::time_point cancelled_at, ended_at;
  std::jthread task([&, req = std::move(r)]() mutable {
    auto res = stream_llm_request(std::move(req));
    ended_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(res.ok());
  });
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, LlmStreamEvent{E::TextDelta{"a"}});
  cancelled_at = std::chrono::steady_clock::now();
  token.cancel();
  task.join();
  EXPECT_LT(ended_at - cancelled_at, 10s);  // far below the idle limit
  EXPECT_FALSE(rx.recv().has_value());      // no Error for a cancel, and the channel closed
}

// With a real sleeper and a 10 s retry unit, the first 500 starts a long wait; cancelling once the
// first request arrives must end it within 3 s, with the cancel text, no events and no second
// request.
TEST_F(StreamRequestTest, CancelInterruptsTheRetryWait) {
  LlmTiming& t = timing;
  t.sleeper = nullptr;  // a real wait of 10 s
  t.retry_unit = 10s;
  FakeModelServer server;
  server.set_default(FakeReply::text(500, "down"));
  LlmRequest r = request(server.base_url());
  net::CancelToken token = r.cancel;
  std::jthread canceller([&] {
    server.wait_for_requests(1, 5s);
    token.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto o = run(std::move(r));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  ASSERT_FALSE(o.result.ok());
  EXPECT_EQ(o.result.error().message(), REQUEST_CANCELLED_TEXT);
  EXPECT_TRUE(o.events.empty());
  EXPECT_EQ(server.request_count(), 1u);
}

// The receiver is closed before the call, so the first delta cannot be delivered; that failed send
// must stop the transfer instead of waiting out the stall.
TEST_F(StreamRequestTest, GoneReceiverStopsTheTransfer) {
  timing.stream_idle_timeout = 60s;  // so only the gone receiver can end the stalled stream in time
  FakeModelServer server;
  server.enqueue(FakeReply::sse(sse::data(sse::chat_text("a")))
                     .then_sleep(100ms)
                     .then_write(sse::data(sse::chat_text("b")))
                     .then_stall());
  LlmRequest r = request(server.base_url());
  auto [tx, rx] = base::make_channel<LlmStreamEvent>();
  r.events = std::move(tx);
  rx.close();
  auto t0 = std::chrono::steady_clock::now();
  auto res = stream_llm_request(std::move(r));
  EXPECT_FALSE(res.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // far below the idle limit
}

TEST_F(StreamRequestTest, ResponsesEndpointForOpenAiStyleServices) {
  // A Responses service reached through a base URL naming the domain in its path.
  FakeModelServer server;
  // Even in 9-byte pieces, the Responses stream yields one ToolCallReady followed by Usage and
  // Done.
  server.enqueue(
      FakeReply::sse(sse::responses_tool_call_reply("call_1", "f", "{\"a\":1}")).split_every(9));
  auto o = run(request(server.base_url() + "/openai.com"));
  EXPECT_EQ(o.events, (std::vector<LlmStreamEvent>{{E::ToolCallReady{"call_1", "f", "{\"a\":1}"}},
                                                   {E::Usage{10, 5, 0, 10}},
                                                   {E::Done{}}}));
  auto req = server.requests().at(0);
  // The path keeps the base URL's extra segment and ends in /responses; the system message moves
  // into instructions, and the token cap is sent as max_output_tokens.
  EXPECT_EQ(req.path, "/v1/openai.com/responses");
  EXPECT_EQ(
      req.body,
      R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user","type":"message"}],"instructions":"sys","max_output_tokens":4096,"model":"test-model","stream":true})");
}

}  // namespace
}  // namespace kavrin::llm
