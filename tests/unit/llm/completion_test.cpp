/*
 * Drives complete_text, the non-streaming completion call, against a FakeModelServer that plays
 * queued replies and records each request it gets. Every test builds its request through the
 * fixture. The fixture's timing has a 300 ms attempt limit and a sleeper that records retry waits
 * instead of sleeping, so retry tests finish fast and can still check the backoff. The cases pin
 * the exact answer text and error messages, the chat request body, the Responses shape picked by
 * the base URL, the body size cap and the retry count.
 */
#include "llm/completion.h"

#include <gtest/gtest.h>

#include "config/model_params.h"
#include "llm/http_retry.h"
#include "support/fake_model_server.h"

namespace kavrin::llm {
namespace {

using namespace std::chrono_literals;
using test::FakeModelServer;
using test::FakeReply;
namespace sse = test::sse;

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LlmTiming& t = timing;
    t.completion_attempt_timeout = 300ms;
    // Retries call the sleeper between attempts, and recording the durations lets
    // SlowServerTimesOutThreeTimes check them without waiting.
    t.sleeper = [this](std::chrono::milliseconds ms) { waits.push_back(ms); };
    // Resets the process-wide model-parameter override to defaults, so a value set by one test
    // cannot reach the next.
    config::set_model_params_override(config::ModelParams{});
  }
  CompletionRequest request(std::string base) {
    CompletionRequest r;
    r.timing = timing;
    r.base_url = std::move(base);
    r.model = "m";
    r.api_key = "k";
    r.messages = {Message::system("Condense."), Message::user("long text")};
    // Tools are set on every request. The chat body carries none of them, while the Responses body
    // does, as the tests below check.
    r.tools =
        std::vector<base::Json>{base::Json{{"type", "function"}, {"function", {{"name", "f"}}}}};
    return r;
  }
  std::vector<std::chrono::milliseconds> waits;
  LlmTiming timing;
};

TEST_F(CompletionTest, AnswersAndFailures) {
  struct Case {
    FakeReply reply;
    bool ok;
    std::string text;
  };
  std::vector<Case> cases = {
      {FakeReply::json(sse::chat_completion_json("  summary \n")), true, "summary"},
      {FakeReply::json(sse::chat_completion_json(" \n\t")), false, "empty completion content"},
      {FakeReply::json(R"({"choices":[{"message":{"content":null}}]})"), false,
       "empty completion content"},
      {FakeReply::json(R"({"choices":[]})"), false, "empty completion content"},
      {FakeReply::json(R"({"error":{"message":"x"}})"), false, "empty completion content"},
      {FakeReply::text(200, "plain words"), false,
       "invalid completion JSON: expected value at line 1 column 1; body=plain words"},
      {FakeReply::text(401, "nope"), false,
       "模型密钥无效或已过期（401）。请在设置 → 模型中检查密钥是否正确。nope"},
  };
  // Each case gets its own server with one queued reply. On success the expected text is the
  // trimmed answer, e.g. "  summary \n" becomes "summary". Otherwise it is the exact error
  // message: whitespace-only text, null content, empty choices and an error object all read as
  // empty content.
  for (auto& c : cases) {
    FakeModelServer server;
    server.enqueue(std::move(c.reply));
    auto r = complete_text(request(server.base_url()));
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.text);
  }
}

// A body without end fails at the cap; a long body that is no JSON is quoted by its start only.
TEST_F(CompletionTest, HugeBodiesAreCutShort) {
  LlmTiming& t = timing;
  // Raised from 300 ms so that the size cap, not the attempt limit, ends the read.
  t.completion_attempt_timeout = 20s;
  FakeModelServer server;
  FakeReply endless = FakeReply::sse("{\"choices\":\"");
  // A type the test server does not compress: compressing megabytes at its settings takes
  // longer than the attempt limit.
  endless.content_type = "application/octet-stream";
  uint64_t state = 42;
  for (int i = 0; i < 80; ++i) {
    std::string piece(64 * 1024, ' ');
    // A linear congruential step whose top four bits pick a hex digit. 80 pieces of 64 KiB give
    // 5,242,880 bytes, past the 4,194,304-byte cap.
    for (char& c : piece) c = "0123456789abcdef"[(state = state * 6364136223846793005u + 1) >> 60];
    endless.then_write(std::move(piece));
  }
  // then_stall keeps the connection open without ending the body, so only the cap can stop the
  // read.
  server.enqueue(std::move(endless).then_stall());
  auto r = complete_text(request(server.base_url()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "completion response body exceeds 4194304 bytes");

  server.enqueue(FakeReply::text(200, "\xE4\xB8\x80" + std::string(5000, 'y')));
  r = complete_text(request(server.base_url()));
  ASSERT_FALSE(r.ok());
  const std::string head = "invalid completion JSON: expected value at line 1 column 1; body=";
  // The three-byte UTF-8 character plus 1997 letters makes 2000 bytes of body quoted before the
  // ellipsis, and the rest of the 5003 bytes is dropped.
  EXPECT_EQ(r.error().message(), head + "\xE4\xB8\x80" + std::string(1997, 'y') + "…");
}

TEST_F(CompletionTest, BodyCarriesNoToolsAndNoStream) {
  FakeModelServer server;
  server.enqueue(FakeReply::json(sse::chat_completion_json("ok")));
  // A base with trailing slashes still yields the single path /v1/chat/completions.
  ASSERT_TRUE(complete_text(request(server.base_url() + "//")).ok());
  auto req = server.requests().at(0);
  EXPECT_EQ(req.path, "/v1/chat/completions");
  // Keys come out sorted, and max_tokens is 1024 when nothing overrides it. Neither tools nor
  // temperature appear.
  EXPECT_EQ(
      req.body,
      R"({"max_tokens":1024,"messages":[{"content":"Condense.","role":"system"},{"content":"long text","role":"user"}],"model":"m","stream":false})");

  // The model-parameter override reaches the condensation request as it reaches a turn's.
  config::set_model_params_override(config::ModelParams{0.5f, std::nullopt, 64});
  server.enqueue(FakeReply::json(sse::chat_completion_json("ok")));
  ASSERT_TRUE(complete_text(request(server.base_url())).ok());
  // Reset right after the call, before the expectation below, so a failing check does not leave
  // the override set for the rest of this test.
  config::set_model_params_override(config::ModelParams{});
  EXPECT_EQ(
      server.requests().at(1).body,
      R"({"max_tokens":64,"messages":[{"content":"Condense.","role":"system"},{"content":"long text","role":"user"}],"model":"m","stream":false,"temperature":0.5})");
}

TEST_F(CompletionTest, ResponsesAnswer) {
  FakeModelServer server;
  server.enqueue(
      FakeReply::json(R"({"output_text":"top","output":[{"content":[{"text":"other"}]}]})"));
  server.enqueue(FakeReply::json(R"({"output":[{"content":[{"text":" inner "}]}]})"));
  server.enqueue(
      FakeReply::json(R"({"output":[{"type":"reasoning"},{"content":[{"text":"late"}]}]})"));
  server.enqueue(FakeReply::text(200, "<html>"));
  // With this path segment in the base, complete_text uses the Responses shape, as the error
  // prefix and the carried tools below show.
  std::string base = server.base_url() + "/openai.com";
  // output_text wins over the output items when both are present.
  EXPECT_EQ(*complete_text(request(base)), "top");
  EXPECT_EQ(*complete_text(request(base)), "inner");
  // The first output item is a reasoning item without content, so the text in the later item is
  // not taken and the answer reads as empty.
  EXPECT_EQ(complete_text(request(base)).error().message(), "empty completion content");
  EXPECT_EQ(complete_text(request(base)).error().message().rfind("invalid responses JSON: ", 0),
            0u);
  auto body = server.requests().at(0).json();
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["tools"].size(), 1u);  // Responses carries the tools
}

TEST_F(CompletionTest, SlowServerTimesOutThreeTimes) {
  FakeModelServer server;
  // Headers come 3 s late against the 300 ms attempt limit, so every attempt times out.
  server.set_default(FakeReply::json(sse::chat_completion_json("late")).delay_headers(3s));
  auto r = complete_text(request(server.base_url()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "连接模型服务超时，请检查网络或服务地址。");
  EXPECT_EQ(server.request_count(), 3u);
  // Three attempts with two waits between them, doubling from 1000 ms to 2000 ms.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
}

}  // namespace
}  // namespace kavrin::llm
