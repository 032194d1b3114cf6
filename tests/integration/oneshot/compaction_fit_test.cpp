// A long run against a 32k-window model through the built binary: large tool results pile up,
// the conversation is compacted again and again, and no request ever goes out that the window
// cannot hold together with the answer it asks for; a later summary is made from a draft that
// carries the earlier summary whole. One result larger than the whole window is cut to the
// room left, and the run goes on to the model's answer with the user's task intact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "llm/model_facts.h"
#include "oneshot_fixture.h"
#include "support/local_http_server.h"
#include "support/test_util.h"

namespace kavrin::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kSummaryHead = "[Earlier conversation — condensed]";
constexpr uint64_t kWindow = 32000;
constexpr int kFiles = 30;

// The product's own estimate of what a request body sends.
uint64_t body_estimate(const base::Json& body) {
  uint64_t total = 0;
  for (const auto& m : body["messages"]) {
    if (m.contains("content") && m["content"].is_string())
      total += llm::estimate_text_tokens(m["content"].get<std::string>());
    if (m.contains("tool_calls")) {
      for (const auto& c : m["tool_calls"]) {
        total += llm::estimate_text_tokens(c["function"]["name"].get<std::string>());
        total += llm::estimate_text_tokens(c["function"]["arguments"].get<std::string>());
      }
    }
  }
  return total;
}

// 2,500 CJK characters in 25 lines.
std::string cjk_text(int n) {
  std::string line;
  for (int i = 0; i < 100; ++i) line += "文";
  std::string out = "文件" + std::to_string(n) + "\n";
  for (int i = 0; i < 25; ++i) out += line + "\n";
  return out;
}

TEST(CompactionFit, LongRunStaysInsideTheWindowAndKeepsTheEarlierSummary) {
  FakeModelServer server;
  KavrinHome home;
  for (int i = 1; i <= kFiles; ++i)
    std::ofstream(home.work_dir() / ("f" + std::to_string(i) + ".txt")) << cjk_text(i);

  // Turn requests (streamed) read the files one by one; condensation requests get a summary of
  // more than 200 characters whose end marks it.
  std::mutex mu;
  int turns = 0;
  int summaries = 0;
  server.set_responder([&](const RecordedRequest& r) -> std::optional<FakeReply> {
    auto body = r.json();
    std::lock_guard lk(mu);
    if (body.value("stream", false)) {
      ++turns;
      if (turns <= kFiles) {
        std::string args = base::Json{{"path", "f" + std::to_string(turns) + ".txt"}}.dump();
        // A model takes its time: the background condensation started with a request is
        // ready when the next iteration looks for it.
        return FakeReply::sse(
                   sse::chat_tool_call_reply("c" + std::to_string(turns), "read_file", args))
            .delay_headers(std::chrono::milliseconds(150));
      }
      return FakeReply::sse(sse::chat_text_reply({"all read"}));
    }
    ++summaries;
    std::string text = "GOAL-" + std::to_string(summaries) + ": 用户要求逐个读取全部文件。";
    while (text.size() < 600) text += " progress noted;";
    text += " END-" + std::to_string(summaries);
    return FakeReply::json(sse::chat_completion_json(text));
  });

  EnvList env = {{"KAVRIN_LLM_API_KEY", "sk-test"},
                 {"KAVRIN_LLM_API_BASE", server.base_url()},
                 {"KAVRIN_LLM_MODEL", "test-model-32k"}};
  auto r =
      home.run({"--max-turns", "40", "run", "--output-format", "stream-json", "read all"}, env);
  ASSERT_EQ(r.status, 0) << r.err << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);

  // Every usage event stays inside the window.
  int usage_events = 0;
  bool compacted = false;
  for (const auto& line : split_lines(r.out)) {
    auto j = base::Json::parse(line, nullptr, false);
    if (!j.is_object() || j.value("type", "") != "usage") continue;
    ++usage_events;
    EXPECT_LE(j["context_tokens"].get<uint64_t>(), kWindow) << line;
    EXPECT_EQ(j["context_limit"].get<uint64_t>(), kWindow);
    compacted = compacted || j.value("compacted", false);
  }
  EXPECT_GT(usage_events, kFiles);
  EXPECT_TRUE(compacted);

  // No turn request exceeds the window; collect the summaries it carried, in order.
  std::vector<std::string> applied;
  std::vector<std::string> drafts;
  for (const auto& req : server.requests()) {
    auto body = req.json();
    if (!body.value("stream", false)) {
      drafts.push_back(req.body);
      continue;
    }
    EXPECT_LE(body_estimate(body) + body["max_tokens"].get<uint64_t>(), kWindow);
    if (std::getenv("KAVRIN_TEST_TRACE"))
      std::fprintf(stderr, "turn: %zu messages, %llu tokens\n", body["messages"].size(),
                   static_cast<unsigned long long>(body_estimate(body)));
    for (const auto& m : body["messages"]) {
      if (m["role"] != "user" || !m["content"].is_string()) continue;
      std::string text = m["content"].get<std::string>();
      if (text.starts_with(kSummaryHead) && (applied.empty() || applied.back() != text))
        applied.push_back(text);
    }
  }
  ASSERT_GE(applied.size(), 2u) << "summaries applied: " << applied.size()
                                << ", condensation requests: " << drafts.size();
  // The first applied summary went whole into the draft of a later condensation.
  std::string first = applied[0].substr(applied[0].find("GOAL-"));
  bool carried = false;
  for (const auto& d : drafts) {
    auto j = base::Json::parse(d, nullptr, false);
    std::string draft = j.is_object() ? j["messages"].back()["content"].get<std::string>() : "";
    if (draft.find(first) != std::string::npos) carried = true;
  }
  EXPECT_TRUE(carried) << first;
}

class WindowFit : public OneshotTest {};

TEST_F(WindowFit, AResultLargerThanTheWindowIsCutAndTheRunGoesOnToTheAnswer) {
  constexpr uint64_t kDefaultWindow = 64000;
  LocalHttpServer page([](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(400'000, 'x'), "text/plain");
  });
  struct Case {
    const char* tool;
    base::Json args;
    bool chat;
  } cases[] = {
      // Each NUL is six characters in the request's JSON text.
      {"run_command", {{"command", "head -c 150000 /dev/zero"}}, false},
      {"run_command",
       {{"command", "head -c 100000 /dev/zero; head -c 100000 /dev/zero >&2"}},
       false},
      {"web_fetch", {{"url", page.origin() + "/big"}}, false},
      // The chat's turns run the same loop.
      {"run_command", {{"command", "head -c 150000 /dev/zero"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    size_t before = server_.request_count();
    reply_call("c1", c.tool, c.args);
    reply_text("the answer");
    auto r = c.chat ? run({"chat", "--permission-mode", "bypass"}, {}, std::string("dump it\n"))
                    : run({"run", "-y", "dump it"}, {{"NO_PROXY", "127.0.0.1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("the answer"));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size() - before, 2u) << r.err;
    base::Json body = requests.back().json();
    EXPECT_LE(body_estimate(body) + body["max_tokens"].get<uint64_t>(), kDefaultWindow);
    // The task is still there, and the result says what was cut and why.
    ASSERT_GE(body["messages"].size(), 4u);
    EXPECT_EQ(body["messages"][1]["content"], "dump it");
    const base::Json& result = body["messages"].back();
    EXPECT_EQ(result["role"], "tool");
    EXPECT_THAT(result["content"].get<std::string>(),
                HasSubstr("bytes cut here: the tool result did not fit the room left in the "
                          "model's context window"));
    // What fits is kept: the result still fills most of the room.
    EXPECT_GT(llm::estimate_text_tokens(result["content"].get<std::string>()), kDefaultWindow / 2);
  }
}

}  // namespace
}  // namespace kavrin::test
